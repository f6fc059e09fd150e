/*
 * Matches the arguments of a Python call to a signature's parameters, one slot per parameter, and
 * words its errors as CPython does. Both entry points place positional arguments, then keywords,
 * then check that the required ones arrived; they differ only in how the call hands over its
 * values. A null slot means "not given", so the slots must start out null. Filled slots are
 * borrowed pointers, usable only while the caller's arguments live.
 */
#include "tarvex_python/binding/args.hpp"

#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

namespace {

// 'a' / 'a' and 'b' / 'a', 'b', and 'c': how CPython lists missing parameters.
std::string quoted_names(std::span<const Name> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += base::cat('\'', names[i].view(), '\'');
    }
    return out;
}

// Optional parameters turn the fixed count into a range: with 1 required of 2 and 3 given, the
// text reads "takes from 1 to 2 positional arguments but 3 were given".
std::unexpected<Raised> too_many_positional(const SignatureView& signature, std::size_t given) {
    const char* verb = given == 1 ? "was" : "were";
    const std::size_t most = signature.params.size();
    std::string text =
        signature.required == most
            ? base::cat(signature.callable, "() takes ", most, " positional arguments but ", given,
                        ' ', verb, " given")
            : base::cat(signature.callable, "() takes from ", signature.required, " to ", most,
                        " positional arguments but ", given, ' ', verb, " given");
    return raise(PyExc_TypeError, text);
}

// Places one keyword argument, or fails as CPython does for an unknown or repeated name.
PyResult<void> bind_keyword(const SignatureView& signature, std::span<PyObject*> slots,
                            PyObject* key, PyObject* value) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &length) : nullptr;
    if (utf8 == nullptr) {
        // A str that has no UTF-8 form, such as a lone surrogate, has already set its own error,
        // which is passed on. A key that is no str has set none, so the TypeError is raised here.
        if (PyErr_Occurred()) return raised();
        return raise(PyExc_TypeError, base::cat(signature.callable, "() keywords must be strings"));
    }
    const std::string_view name(utf8, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < signature.params.size(); ++i) {
        if (signature.params[i].view() != name) continue;
        // Filled already, by position or by an earlier keyword: f(1, a=2) when a comes first.
        if (slots[i] != nullptr) {
            return raise(
                PyExc_TypeError,
                base::cat(signature.callable, "() got multiple values for argument '", name, '\''));
        }
        slots[i] = value;
        return {};
    }
    return raise(PyExc_TypeError, base::cat(signature.callable,
                                            "() got an unexpected keyword argument '", name, '\''));
}

PyResult<void> bind_positional(const SignatureView& signature, std::span<PyObject*> slots,
                               PyObject* const* args, std::size_t count) {
    // This must precede the loop, which writes one slot per argument without a bounds check.
    if (count > signature.params.size()) return too_many_positional(signature, count);
    for (std::size_t i = 0; i < count; ++i) slots[i] = args[i];
    return {};
}

PyResult<void> require_all(const SignatureView& signature, std::span<PyObject*> slots) {
    std::vector<Name> missing;
    // Relies on the required parameters standing first. With a, b and c, 2 required and only c
    // given, both a and b are reported in one message.
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] == nullptr) missing.push_back(signature.params[i]);
    }
    if (missing.empty()) return {};
    return raise(
        PyExc_TypeError,
        base::cat(signature.callable, "() missing ", missing.size(), " required positional ",
                  missing.size() == 1 ? "argument" : "arguments", ": ", quoted_names(missing)));
}

}  // namespace

std::string processing_note(std::string_view param) {
    return base::cat("while processing '", param, '\'');
}

PyResult<void> bind_fastcall(const SignatureView& signature, std::span<PyObject*> slots,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The count may carry a vectorcall flag bit, which the macro strips.
    const auto positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
    TRY(bind_positional(signature, slots, args, positional));
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        // Keyword values follow the positional ones in the same array: in f(1, 2, c=3), the value
        // of c is args[2].
        PyObject* value = args[positional + static_cast<std::size_t>(k)];
        TRY(bind_keyword(signature, slots, PyTuple_GET_ITEM(kwnames, k), value));
    }
    // Checked last, because a keyword may fill a required parameter.
    return require_all(signature, slots);
}

PyResult<void> bind_tuple(const SignatureView& signature, std::span<PyObject*> slots,
                          PyObject* args, PyObject* kwargs) {
    const auto positional = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    TRY(bind_positional(signature, slots, &PyTuple_GET_ITEM(args, 0), positional));
    if (kwargs != nullptr) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t position = 0;
        // Key and value are borrowed from the dict, which must not change size during this walk;
        // bind_keyword only reads them.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            TRY(bind_keyword(signature, slots, key, value));
        }
    }
    return require_all(signature, slots);
}

}  // namespace tarvex_python::binding
