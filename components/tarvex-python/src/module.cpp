// The module body: the classes, then the functions, as the module's table (table.cpp) lists them.
//
// Importing the module creates the three classes (once per process) and the function objects,
// and nothing else: no device is acquired, no thread is started and NumPy is not imported.
#include "tarvex_python/module.hpp"

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

// Appends `name` to `__all__` (made on the first addition), then sets the attribute.
PyResult<void> add_name(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* namespace_dict = PyModule_GetDict(module);              // borrowed
    PyObject* all = PyDict_GetItemString(namespace_dict, "__all__");  // borrowed
    if (all == nullptr) {
        PyRef fresh = PyRef::steal(PyList_New(0));
        if (!fresh || PyDict_SetItemString(namespace_dict, "__all__", fresh.get()) < 0)
            return raised();
        all = fresh.get();  // the module's dict now holds it
    }
    if (!PyList_Check(all) || PyList_Append(all, name) < 0)
        base::fatal("could not append __name__ to __all__");
    if (PyObject_SetAttr(module, name, value) < 0) return raised();
    return {};
}

PyResult<void> add_class(PyObject* module, ClassId id) {
    PyTypeObject* type = TRY(class_type(id));
    const std::string_view class_name_text = class_name(id);
    PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(
        class_name_text.data(), static_cast<Py_ssize_t>(class_name_text.size())));
    if (!name) return raised();
    return add_name(module, name.get(), reinterpret_cast<PyObject*>(type));
}

PyResult<void> add_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
    PyRef function = PyRef::steal(PyCMethod_New(&definition, module, module_name, nullptr));
    if (!function) return raised();
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return raised();
    return add_name(module, name.get(), function.get());
}

PyResult<PyRef> run_body(PyObject* module) {
    if (!PyModule_Check(module)) {
        return raise(PyExc_TypeError, "the module body runs only on a module object");
    }
    for (ClassId id : {ClassId::Device, ClassId::Array, ClassId::SparseMatrix}) {
        TRY(add_class(module, id));
    }
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return raised();
    for (PyMethodDef& definition : module_functions()) {
        TRY(add_function(module, module_name.get(), definition));
    }
    return PyRef::borrow(Py_None);
}

}  // namespace

int exec_module(PyObject* module) noexcept {
    PyObject* done = guarded([&] { return run_body(module); });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

}  // namespace tarvex_python
