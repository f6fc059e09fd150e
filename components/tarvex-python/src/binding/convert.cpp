/*
 * Turns Python objects into C++ numbers, lists and optional text, and C++ vectors back into Python
 * lists. The list readers pass each item through a scalar converter inside one shared sequence
 * walk. A failure leaves a Python exception pending and returns the Raised marker. Conversions may
 * run Python code such as `__float__` or an iterator, so they need the interpreter lock and no
 * exception pending on entry.
 */
#include "tarvex_python/binding/convert.hpp"

#include <cmath>
#include <limits>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

namespace {

// Halfway between the largest float32 and 2^128: from here on, round-to-nearest gives infinity.
constexpr double f32_overflow_threshold = 0x1.ffffffp127;

PyResult<std::uint64_t> long_to_u64(PyObject* integer) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // The error value is also a legal result, 2^64 - 1, so only a pending exception tells them
    // apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
    return static_cast<std::uint64_t>(value);
}

// Items of a non-text sequence, each through `convert`; the first failing item stops.
template <class T, class Convert>
PyResult<std::vector<T>> sequence_items(PyObject* object, Convert convert) {
    // A str would pass the sequence test below, so it is turned away first with its own message.
    if (PyUnicode_Check(object)) {
        return raise(PyExc_TypeError, "a str is not accepted as a sequence of numbers");
    }
    if (!PySequence_Check(object)) return raise_not_instance(object, "Sequence");
    std::vector<T> items;
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
        if (!conversion_refused()) return raised();  // an interrupt, not a missing length
        PyErr_Clear();                               // only a size hint
    } else {
        items.reserve(static_cast<std::size_t>(length));
    }
    PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) return raised();
    // A null item means either the end or an error, which the check after the loop separates. The
    // iterator, not the length, decides how many items are read.
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        items.push_back(TRY(convert(item.get())));
    }
    if (PyErr_Occurred()) return raised();
    return items;
}

}  // namespace

float narrow_to_f32(double value) {
    // Casting a double beyond the float range is undefined in C++, so both overflow cases are
    // settled by hand: 3.5e38 becomes infinity, while 3.4028235e38 lies just above the largest
    // float and is clamped to it. NaN fails both comparisons and reaches the cast.
    const double magnitude = std::fabs(value);
    if (magnitude >= f32_overflow_threshold) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return std::signbit(value) ? -inf : inf;
    }
    if (magnitude > static_cast<double>(std::numeric_limits<float>::max())) {
        constexpr float max = std::numeric_limits<float>::max();  // below the halfway point
        return std::signbit(value) ? -max : max;
    }
    return static_cast<float>(value);  // in range, or NaN
}

PyResult<float> to_f32(PyObject* object) {
    const double value =
        PyFloat_CheckExact(object) ? PyFloat_AS_DOUBLE(object) : PyFloat_AsDouble(object);
    // -1.0 is also an ordinary value, so it counts as failure only with an exception pending.
    if (value == -1.0 && PyErr_Occurred()) return raised();
    return narrow_to_f32(value);
}

PyResult<std::uint64_t> to_u64(PyObject* object) {
    if (PyLong_Check(object)) return long_to_u64(object);
    // Other types must offer `__index__`, so a float such as 2.0 is refused rather than truncated.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return raised();
    return long_to_u64(index.get());
}

PyResult<std::uint32_t> to_u32(PyObject* object) {
    PyRef index =
        PyLong_Check(object) ? PyRef::borrow(object) : PyRef::steal(PyNumber_Index(object));
    if (!index) return raised();
    const long value = PyLong_AsLong(index.get());
    if (value == -1 && PyErr_Occurred()) return raised();
    // Needs a long of 64 bits to hold the limit: 4294967295 passes and 4294967296 does not. A
    // genuine -1 gets through the check above and is stopped here.
    if (value < 0 || value > static_cast<long>(std::numeric_limits<std::uint32_t>::max())) {
        return raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint32_t>(value);
}

PyResult<std::vector<float>> to_f32_list(PyObject* object) {
    return sequence_items<float>(object, to_f32);
}

PyResult<omnar::Dims> to_u64_list(PyObject* object) {
    // Keeps the cast below from dropping high bits of a dimension.
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
    return sequence_items<std::size_t>(object, [](PyObject* item) -> PyResult<std::size_t> {
        return static_cast<std::size_t>(TRY(to_u64(item)));
    });
}

PyResult<std::optional<std::string>> to_optional_text(PyObject* object) {
    // Null stands for an argument not given and is treated like None.
    if (object == nullptr || object == Py_None) return std::optional<std::string>();
    if (!PyUnicode_Check(object)) return raise_not_instance(object, "str");
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
    if (utf8 == nullptr) return raised();
    // The explicit length keeps any NUL characters inside the text.
    return std::optional<std::string>(std::in_place, utf8, static_cast<std::size_t>(length));
}

PyResult<PyRef> to_float_list(const std::vector<float>& values) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return raised();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Widening is exact, so Python shows the float32 value itself: 0.1f comes back as
        // 0.10000000149011612.
        PyObject* item = PyFloat_FromDouble(static_cast<double>(values[i]));
        if (item == nullptr) return raised();
        // The list takes over the item's reference, so it is not released here. If a later item
        // fails, dropping the list frees those already stored.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyResult<PyRef> to_int_list(const omnar::Dims& values) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return raised();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The unsigned constructor keeps dimensions of 2^63 and above positive.
        PyObject* item = PyLong_FromUnsignedLongLong(values[i]);
        if (item == nullptr) return raised();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace tarvex_python::binding
