#include "tarvex_python/binding/classes.hpp"

#include <array>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tarvex_python::binding {

namespace {

// Copies `rows` and ends them with the sentinel row that CPython expects. Leaked on purpose: the
// type points into these rows for the rest of the process.
template <class Row, class Source>
Row* terminated(std::span<const Source> rows) {
    auto* copy = new std::vector<Row>(rows.begin(), rows.end());
    copy->push_back(Row{});
    return copy->data();
}

PyResult<PyTypeObject*> build_type(const ClassDefinition& def) {
    std::vector<PyType_Slot> slots = {
        {Py_tp_doc, const_cast<char*>(def.constructor.doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)},
        {Py_tp_methods, terminated<PyMethodDef>(def.methods)},
        {Py_tp_getset, terminated<PyGetSetDef>(def.properties)},
    };
    const bool has_constructor = def.constructor.entry != nullptr;
    if (has_constructor)
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.constructor.entry)});
    slots.insert(slots.end(), def.operators.begin(), def.operators.end());
    slots.push_back({0, nullptr});

    PyType_Spec spec = {
        def.type_name,
        static_cast<int>(def.basic_size),
        0,
        // Not a base type and no garbage-collector participation; a class without a
        // constructor refuses instantiation with "cannot create '<type name>' instances".
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT |
                                  (has_constructor ? 0UL : Py_TPFLAGS_DISALLOW_INSTANTIATION)),
        slots.data(),
    };
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return raised();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyResult<PyTypeObject*> class_type(ClassId id) {
    // Never released: a type lives as long as the process.
    static std::array<PyTypeObject*, 3> types{};
    PyTypeObject*& type = types[static_cast<std::size_t>(id)];
    if (type == nullptr) type = TRY(build_type(class_definition(id)));
    return type;
}

std::string_view class_name(ClassId id) {
    switch (id) {
        case ClassId::Device: return "Device";
        case ClassId::Array: return "Array";
        case ClassId::SparseMatrix: return "SparseMatrix";
    }
    base::fatal("unknown class id");
}

std::unexpected<Raised> raise_not_instance(PyObject* object, std::string_view class_name) {
    if (object == Py_None) {
        return raise(PyExc_TypeError,
                     base::cat("'None' is not an instance of '", class_name, '\''));
    }
    PyRef qualified = PyRef::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    const char* type_name = qualified ? PyUnicode_AsUTF8(qualified.get()) : nullptr;
    if (type_name == nullptr) return raised();
    return raise(PyExc_TypeError, base::cat('\'', std::string_view(type_name),
                                            "' object is not an instance of '", class_name, '\''));
}

}  // namespace tarvex_python::binding
