// The three classes of the module.
//
// Each class is one heap type, built on first use from its definition in the module's table
// (table.cpp): name, doc and constructor, payload size, deallocation, and its methods, properties
// and operators, each a row. The built types live until the process ends.
//
// An instance is a CPython object header, a counter of shared borrows and the payload, a C++
// object constructed in place. No method changes its receiver or arguments, so a shared borrow
// never fails and any number of threads may use one object at once.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "tarvex_python/binding/error.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

enum class ClassId : std::uint8_t { Device, Array, SparseMatrix };

// The class's doc, and its constructor if it has one (a row built by `constructor`, rows.hpp).
struct Constructor {
    const char* doc;  // opens with the constructor's text signature, if there is a constructor
    newfunc entry = nullptr;
};

// A row of a class's method table (built by `method` or `static_method`, rows.hpp): a type of its
// own, and no aggregate, so that a module function's row cannot stand in a class's table.
struct MethodRow : PyMethodDef {
    explicit MethodRow(const PyMethodDef& row) : PyMethodDef(row) {}
};

// A class as the module's table defines it; its rows are in the order of the class's attributes.
struct ClassDefinition {
    const char* type_name;  // "builtins.Array"
    Constructor constructor;
    Py_ssize_t basic_size;
    destructor dealloc;
    std::span<const MethodRow> methods;
    std::span<const PyGetSetDef> properties;
    std::span<const PyType_Slot> operators;  // number slots
};

// The class's definition: the module's table (table.cpp) holds it.
const ClassDefinition& class_definition(ClassId id);

// The class's type, built on the first call; null with an exception set when building fails.
PyResult<PyTypeObject*> class_type(ClassId id);
// The class name alone ("Array"), as error messages name it.
std::string_view class_name(ClassId id);

template <class Payload>
struct Instance {
    PyObject_HEAD std::atomic<std::uint32_t> shared_borrows;
    Payload payload;
};

// A payload type names its class: `static constexpr ClassId class_id = ClassId::Array;`.
template <class Payload>
concept ClassPayload = requires {
    { Payload::class_id } -> std::convertible_to<ClassId>;
};

template <ClassPayload Payload>
Instance<Payload>* instance_cast(PyObject* object) {
    return reinterpret_cast<Instance<Payload>*>(object);
}

// A shared borrow of an instance for the duration of a call. The object itself is kept alive by
// the call's own references (its receiver or argument), not by the borrow.
template <ClassPayload Payload>
class Shared {
public:
    explicit Shared(PyObject* object) : instance_(instance_cast<Payload>(object)) {
        instance_->shared_borrows.fetch_add(1, std::memory_order_relaxed);
    }
    Shared(Shared&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
        if (instance_ != nullptr) instance_->shared_borrows.fetch_sub(1, std::memory_order_relaxed);
    }

    const Payload& operator*() const { return instance_->payload; }
    const Payload* operator->() const { return &instance_->payload; }
    PyObject* object() const { return reinterpret_cast<PyObject*>(instance_); }

private:
    Instance<Payload>* instance_;
};

// Whether `object` is an instance of the class (exactly: the classes cannot be subclassed).
template <ClassPayload Payload>
bool is_instance(PyObject* object) {
    PyResult<PyTypeObject*> type = class_type(Payload::class_id);
    if (!type) {
        PyErr_Clear();
        return false;
    }
    return Py_TYPE(object) == *type;
}

std::unexpected<Raised> raise_not_instance(PyObject* object, std::string_view class_name);

// The instance conversion of an argument: "'float' object is not an instance of 'Array'".
template <ClassPayload Payload>
PyResult<Shared<Payload>> to_instance(PyObject* object) {
    if (!is_instance<Payload>(object))
        return raise_not_instance(object, class_name(Payload::class_id));
    return Shared<Payload>(object);
}

// A new object of the payload's class owning `payload`.
template <ClassPayload Payload>
PyResult<PyRef> wrap(Payload payload) {
    static_assert(std::is_nothrow_move_constructible_v<Payload>);
    PyTypeObject* type = TRY(class_type(Payload::class_id));
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    if (!object) return raised();
    Instance<Payload>* instance = instance_cast<Payload>(object.get());
    new (&instance->shared_borrows) std::atomic<std::uint32_t>(0);
    new (&instance->payload) Payload(std::move(payload));
    return object;
}

// The `tp_dealloc` of a payload's class: destroys the payload, frees the object and lets go of
// the reference that every instance of a heap type holds to its type.
template <ClassPayload Payload>
void dealloc_instance(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    instance_cast<Payload>(object)->payload.~Payload();
    type->tp_free(object);
    Py_DECREF(type);
}

template <ClassPayload Payload>
constexpr Py_ssize_t instance_size() {
    return static_cast<Py_ssize_t>(sizeof(Instance<Payload>));
}

}  // namespace tarvex_python::binding
