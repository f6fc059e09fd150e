// Array arithmetic: the operators + - * / ** (array with array, array with number, number with
// array), the unary methods exp, log, sin, cos, sqrt, abs and neg, and the twelve module
// functions that call them.
//
// Everything Python-facing (operand conversion, the shape and device tests) happens with the
// interpreter lock held; the kernels are recorded and submitted with it released, on clones of
// the handles. Nothing waits for the GPU.
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"

#include <string_view>
#include <type_traits>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "callables.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"

namespace tarvex_python {

namespace {

using namespace binding;
namespace ops = tarvex_core::ops;
namespace kernels = tarvex_webgpu::elementwise;
using BufferResult = tarvex_core::Result<WebGpuBuffer<float>>;

// ---- backend steps (lock released; C++ values only) ------------------------------------------

template <ops::UnaryOp Op>
BufferResult unary_step(const WebGpuDevice& device, const BackendBuffer& input) {
    const WebGpuBuffer<float>* x = input.webgpu();
    if (x == nullptr) return tarvex_core::dispatch_error(std::string(kOperandsOfOtherBackend));
    return kernels::unary_elementwise<Op>(device, *x);
}

template <ops::BinaryOp Op>
BufferResult binary_step(const WebGpuDevice& device, const BackendBuffer& lhs,
                         const BackendBuffer& rhs) {
    const WebGpuBuffer<float>* a = lhs.webgpu();
    const WebGpuBuffer<float>* b = rhs.webgpu();
    if (a == nullptr || b == nullptr)
        return tarvex_core::dispatch_error(std::string(kOperandsOfOtherBackend));
    return kernels::binary_elementwise<Op>(device, *a, *b);
}

template <ops::BinaryOp Op>
BufferResult scalar_step(const WebGpuDevice& device, const BackendBuffer& input, float scalar) {
    const WebGpuBuffer<float>* a = input.webgpu();
    if (a == nullptr) return tarvex_core::dispatch_error(std::string(kBufferOfOtherBackend));
    return kernels::scalar_elementwise<Op>(device, *a, scalar);
}

// s - a as (-a[i]) + s.
BufferResult subtract_from_step(const WebGpuDevice& device, const BackendBuffer& input, float s) {
    auto negated = TRY(unary_step<ops::NegOp>(device, input));
    return kernels::scalar_elementwise<ops::AddOp>(device, negated, s);
}

// s / a and s ** a: one kernel with the number on the left, so each element is the forward
// operation's result with the operands swapped (one rounded quotient; C's powf special values).
template <ops::BinaryOp Op>
BufferResult number_on_left_step(const WebGpuDevice& device, const BackendBuffer& input, float s) {
    const WebGpuBuffer<float>* a = input.webgpu();
    if (a == nullptr) {
        constexpr bool division = std::is_same_v<Op, ops::ReflectedDivOp>;
        return tarvex_core::dispatch_error(
            std::string(division ? kOperandsOfOtherBackend : kBufferOfOtherBackend));
    }
    return kernels::scalar_elementwise<Op>(device, *a, s);
}

// ---- Python-facing steps (lock held) --------------------------------------------------------

// Runs `step(device, args...)` with the lock released, and wraps the result as a new Array of
// a's shape. The arguments arrive by value: buffer handles are cloned here, with the lock held,
// so the step touches nothing that belongs to a Python object.
template <class Step, class... Args>
PyResult<PyRef> run_on(const PyArray& a, Step step, Args... args) {
    const BackendDevice device = a.device;
    BufferResult result = without_interpreter_lock([&] { return step(device.webgpu(), args...); });
    return wrap_array(a.device, a.shape, std::move(result));
}

// An operand that is no number raises the member's TypeError (the conversion's own message is
// not shown); an interrupt or any other failure of the operand's own code passes unchanged.
PyResult<float> operand_number(PyObject* operand, std::string_view unsupported) {
    PyResult<float> s = to_f32(operand);
    if (!s && conversion_refused()) {
        PyErr_Clear();
        return raise(PyExc_TypeError, unsupported);
    }
    return s;
}

struct Member {
    std::string_view unsupported;  // the TypeError text of an operand of the wrong type
};
template <class Op>
constexpr Member member{};
template <>
constexpr Member member<ops::AddOp>{"unsupported operand type(s) for +"};
template <>
constexpr Member member<ops::SubOp>{"unsupported operand type(s) for -"};
template <>
constexpr Member member<ops::MulOp>{"unsupported operand type(s) for *"};
template <>
constexpr Member member<ops::DivOp>{"unsupported operand type(s) for /"};
template <>
constexpr Member member<ops::PowOp>{"unsupported operand type(s) for **"};

// a <op> b, with a an Array and b an Array of the same shape or a number.
template <ops::BinaryOp Op>
PyResult<PyRef> forward(PyObject* receiver, PyObject* operand) {
    const Shared<PyArray> a(receiver);
    if (is_instance<PyArray>(operand)) {
        const Shared<PyArray> b(operand);
        if (a->shape != b->shape) {
            return raise(PyExc_ValueError, base::cat("shape mismatch: ", omnar::list_form(a->shape),
                                                     " vs ", omnar::list_form(b->shape)));
        }
        TRY(require_same_device(*a, *b));
        return run_on(*a, binary_step<Op>, a->buffer, b->buffer);
    }
    const float s = TRY(operand_number(operand, member<Op>.unsupported));
    return run_on(*a, scalar_step<Op>, a->buffer, s);
}

// s <op> a for a number s on the left: + and * commute; s - a composes two exact kernels, s / a
// and s ** a run one kernel with the number on the left.
template <ops::BinaryOp Op>
PyResult<PyRef> reflected(PyObject* receiver, PyObject* number) {
    if constexpr (std::is_same_v<Op, ops::AddOp> || std::is_same_v<Op, ops::MulOp>) {
        return forward<Op>(receiver, number);
    } else {
        const Shared<PyArray> a(receiver);
        const float s = TRY(operand_number(number, member<Op>.unsupported));
        if constexpr (std::is_same_v<Op, ops::SubOp>) {
            return run_on(*a, subtract_from_step, a->buffer, s);
        } else if constexpr (std::is_same_v<Op, ops::DivOp>) {
            return run_on(*a, number_on_left_step<ops::ReflectedDivOp>, a->buffer, s);
        } else {
            return run_on(*a, number_on_left_step<ops::ReflectedPowOp>, a->buffer, s);
        }
    }
}

}  // namespace

namespace callables {

// The number slot: forward when the left operand is an Array, reflected when only the right
// one is, NotImplemented otherwise. Errors of either are raised as they are, so an unsupported
// right operand of an Array is a TypeError rather than a hand-over to the other operand.
template <ops::BinaryOp Op>
PyResult<PyRef> Binary<Op>::operator_slot(PyObject* left, PyObject* right) {
    if (is_instance<PyArray>(left)) return forward<Op>(left, right);
    if (is_instance<PyArray>(right)) return reflected<Op>(right, left);
    return PyRef::borrow(Py_NotImplemented);
}

template <ops::BinaryOp Op>
PyResult<PyRef> Binary<Op>::function(PyObject* /*module*/, const Arguments<2>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return forward<Op>(a.object(), args[1]);
}

// `pow(a, b, m)`: a modulus has no meaning for float32 arrays, so it is refused rather than
// silently dropped.
PyResult<PyRef> power_slot(PyObject* left, PyObject* right, PyObject* modulus) {
    if (modulus != Py_None)
        return raise(PyExc_TypeError, "pow() with a modulus is not supported for Array");
    return Binary<ops::PowOp>::operator_slot(left, right);
}

template <ops::UnaryOp Op>
PyResult<PyRef> Unary<Op>::method(PyObject* self) {
    const Shared<PyArray> a(self);
    return run_on(*a, unary_step<Op>, a->buffer);
}

template <ops::UnaryOp Op>
PyResult<PyRef> Unary<Op>::function(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return method(a.object());
}

template struct Binary<ops::AddOp>;
template struct Binary<ops::SubOp>;
template struct Binary<ops::MulOp>;
template struct Binary<ops::DivOp>;
template struct Binary<ops::PowOp>;
template struct Unary<ops::ExpOp>;
template struct Unary<ops::LnOp>;
template struct Unary<ops::SinOp>;
template struct Unary<ops::CosOp>;
template struct Unary<ops::SqrtOp>;
template struct Unary<ops::AbsOp>;
template struct Unary<ops::NegOp>;

}  // namespace callables

}  // namespace tarvex_python
