#include "tarvex_python/binding/error.hpp"

#include <string>

#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

namespace {

// Swapped in for a fatal assertion that carries no text of its own.
constexpr std::string_view generic_fatal_message = "an internal assertion stopped the operation";

PyRef text_object(std::string_view text) {
    return PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

std::unexpected<Raised> raise(PyObject* exception_type, std::string_view message) {
    if (PyRef text = text_object(message)) PyErr_SetObject(exception_type, text.get());
    return raised();
}

std::unexpected<Raised> raise(const omnar::OmnarError& error) {
    return raise(PyExc_ValueError, omnar::to_string(error));
}

std::unexpected<Raised> raise(const tarvex_core::TarvexError& error) {
    return raise(PyExc_RuntimeError, tarvex_core::to_string(error));
}

bool conversion_refused() {
    return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
           PyErr_ExceptionMatches(PyExc_OverflowError);
}

PyObject* fatal_assertion_type() {
    // Deliberately never released: the class outlives every module object, and a static owner's
    // destructor would run after the interpreter has been finalised.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "pytarvex.FatalAssertion",
            "An internal assertion stopped the operation; the process and other objects go on.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

std::unexpected<Raised> raise_fatal_assertion(std::string_view message) {
    PyObject* type = fatal_assertion_type();
    if (type == nullptr) return raised();  // creating the class failed: that error is pending
    return raise(type, message.empty() ? generic_fatal_message : message);
}

namespace {

// Calls `exception.add_note(note)`; whatever goes wrong is dropped, the exception itself stays.
void call_add_note(PyObject* exception, std::string_view note) {
    PyRef text = text_object(note);
    PyRef result =
        text ? PyRef::steal(PyObject_CallMethod(exception, "add_note", "O", text.get())) : PyRef();
    if (!result) PyErr_Clear();
}

}  // namespace

void add_note(std::string_view note) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr) return;
    call_add_note(exception, note);
    PyErr_SetRaisedException(exception);
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) call_add_note(value, note);
    PyErr_Restore(type, value, traceback);
#endif
}

}  // namespace tarvex_python::binding
