// Reductions of an Array: sum, minimum, maximum and mean of all elements, the same four along an
// axis of a matrix, and the L1, L2 and maximum norms; the methods and the seven module functions
// that call them.
//
// The checks and layouts are made with the interpreter lock held; the reductions are recorded
// and submitted with it released, on clones of the handles. Nothing waits for the GPU.
#include "tarvex_webgpu/application/reduction.hpp"

#include <string_view>

#include "base/expected.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/rows.hpp"
#include "tarvex_python/module.hpp"
#include "tarvex_webgpu/application/axis_reduction.hpp"
#include "tarvex_webgpu/application/elementwise.hpp"
#include "tarvex_webgpu/application/map_reduction.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

namespace ops = tarvex_core::ops;
using BufferResult = tarvex_core::Result<WebGpuBuffer<float>>;

constexpr std::uint32_t kWidth = 256;

enum class Whole { Sum, Min, Max, Mean };
enum class Norm { L1, L2, Max };

// The mean is the sum times the float32 reciprocal of the count. Nothing refuses an empty array:
// the factor is then +inf, and 0 * inf gives NaN on IEEE-conforming devices.
BufferResult mean_step(const WebGpuDevice& device, const WebGpuBuffer<float>& input) {
    auto sum =
        TRY(tarvex_webgpu::reduction::reduction_with_width<ops::SumOp>(device, input, kWidth));
    const float factor = 1.0F / static_cast<float>(input.len);
    return tarvex_webgpu::elementwise::scalar_elementwise<ops::MulOp>(device, sum, factor);
}

// sum, min, max and mean reduce every element whatever the shape; the result has shape [1].
template <Whole Kind>
PyResult<PyRef> reduce_all(const PyArray& a) {
    return compute_array(
        a.device, {1}, [buffer = a.buffer](const WebGpuDevice& device) -> BufferResult {
            const WebGpuBuffer<float>* input = buffer.webgpu();
            if (input == nullptr)
                return tarvex_core::dispatch_error(std::string(kBufferOfOtherBackend));
            namespace reduction = tarvex_webgpu::reduction;
            if constexpr (Kind == Whole::Sum)
                return reduction::reduction_with_width<ops::SumOp>(device, *input, kWidth);
            if constexpr (Kind == Whole::Min)
                return reduction::reduction_with_width<ops::MinOp>(device, *input, kWidth);
            if constexpr (Kind == Whole::Max)
                return reduction::reduction_with_width<ops::MaxOp>(device, *input, kWidth);
            if constexpr (Kind == Whole::Mean) return mean_step(device, *input);
        });
}

// mean_axis writes into an output of the input's shape with the reduced extent set to 1.
BufferResult mean_axis_step(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis) {
    namespace reduction = tarvex_webgpu::reduction;
    TRY(reduction::reject_empty_axis(input.layout.shape[axis], "mean_axis", axis));
    auto output = TRY(reduction::alloc_axis_output(device, input.layout, axis));
    TRY(reduction::mean_axis_into(device, input, axis, output.view(), kWidth));
    return std::move(output.buffer);
}

enum class AxisKind { Sum, Mean, Min, Max };

template <ops::ReductionOp Op>
BufferResult reduce_nonempty_axis(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis,
                                  std::string_view name) {
    namespace reduction = tarvex_webgpu::reduction;
    TRY(reduction::reject_empty_axis(input.layout.shape[axis], name, axis));
    return reduction::reduce_axis<Op>(device, input, axis, kWidth);
}

// The four axis members share this body; the reduced axis is removed from the result's shape
// (the device buffer holds [1, columns] or [rows, 1], the same elements). An empty reduced axis
// sums to zeros, and has no minimum, maximum or mean.
template <AxisKind Kind>
PyResult<PyRef> axis_reduce(const PyArray& a, std::uint64_t axis, std::string_view name) {
    auto extents = TRY(require_axis_2d(a.shape, name, axis));
    auto layout = TRY(row_major_layout<2>(a.shape));
    const std::size_t kept = extents[1 - axis];
    return compute_from(
        a, layout, {kept},
        [axis, name](const WebGpuDevice& device, DeviceView<2> input) -> BufferResult {
            namespace reduction = tarvex_webgpu::reduction;
            if constexpr (Kind == AxisKind::Sum) {
                return reduction::reduce_axis<ops::SumOp>(device, input, axis, kWidth);
            }
            if constexpr (Kind == AxisKind::Min) {
                return reduce_nonempty_axis<ops::MinOp>(device, input, axis, name);
            }
            if constexpr (Kind == AxisKind::Max) {
                return reduce_nonempty_axis<ops::MaxOp>(device, input, axis, name);
            }
            if constexpr (Kind == AxisKind::Mean) return mean_axis_step(device, input, axis);
        });
}

template <Norm Kind, std::size_t D>
BufferResult norm_step(const WebGpuDevice& device, DeviceView<D> x) {
    namespace map_reduction = tarvex_webgpu::map_reduction;
    // The L1 and maximum norms pass the operand as both sides of the map-reduction.
    if constexpr (Kind == Norm::L1) {
        return map_reduction::map_reduction<map_reduction::NormL1Op, D>(device, x, x);
    }
    if constexpr (Kind == Norm::L2) return map_reduction::norm_l2<D>(device, x);
    if constexpr (Kind == Norm::Max) {
        return map_reduction::map_reduction<map_reduction::NormMaxOp, D>(device, x, x);
    }
}

template <Norm Kind, std::size_t D>
PyResult<PyRef> norm_of_rank(const PyArray& a) {
    auto layout = TRY(row_major_layout<D>(a.shape));
    return compute_from(a, layout, {1}, norm_step<Kind, D>);
}

// The norms of a vector or a matrix (the Frobenius norm for L2); the result has shape [1].
template <Norm Kind>
PyResult<PyRef> norm(const PyArray& a) {
    if (a.shape.size() == 1) return norm_of_rank<Kind, 1>(a);
    if (a.shape.size() == 2) return norm_of_rank<Kind, 2>(a);
    return raise(PyExc_ValueError, "norm only supports 1D or 2D arrays");
}

// ---- methods ---------------------------------------------------------------------------------

template <Whole Kind>
PyResult<PyRef> whole_method(PyObject* self) {
    return reduce_all<Kind>(*Shared<PyArray>(self));
}

template <Norm Kind>
PyResult<PyRef> norm_method(PyObject* self) {
    return norm<Kind>(*Shared<PyArray>(self));
}

template <AxisKind Kind, const std::string_view& Name>
PyResult<PyRef> axis_method(PyObject* self, const Arguments<1>& args) {
    const Shared<PyArray> a(self);
    auto axis = TRY(args.convert(0, to_u64));
    return axis_reduce<Kind>(*a, axis, Name);
}

constexpr std::string_view kSumAxis = "sum_axis";
constexpr std::string_view kMeanAxis = "mean_axis";
constexpr std::string_view kMinAxis = "min_axis";
constexpr std::string_view kMaxAxis = "max_axis";

const PyMethodDef methods[] = {
    method<Signature{"Array.sum"}, whole_method<Whole::Sum>>(),
    method<Signature{"Array.min"}, whole_method<Whole::Min>>(),
    method<Signature{"Array.max"}, whole_method<Whole::Max>>(),
    method<Signature{"Array.mean"}, whole_method<Whole::Mean>>(),
    method<Signature{"Array.sum_axis", {"axis"}}, axis_method<AxisKind::Sum, kSumAxis>,
           "Sum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.mean_axis", {"axis"}}, axis_method<AxisKind::Mean, kMeanAxis>,
           "Mean along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.min_axis", {"axis"}}, axis_method<AxisKind::Min, kMinAxis>,
           "Minimum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.max_axis", {"axis"}}, axis_method<AxisKind::Max, kMaxAxis>,
           "Maximum along `axis` (0 or 1); the reduced axis is removed (1-D result).">(),
    method<Signature{"Array.norm_l1"}, norm_method<Norm::L1>>(),
    method<Signature{"Array.norm_l2"}, norm_method<Norm::L2>>(),
    method<Signature{"Array.norm_max"}, norm_method<Norm::Max>>(),
};
const RegisterMethodTable reduction_table(ClassId::Array,
                                          {.methods = methods, .properties = {}, .slots = {}});

// ---- module functions ------------------------------------------------------------------------

template <Whole Kind>
PyResult<PyRef> whole_function(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return reduce_all<Kind>(*a);
}

template <Norm Kind>
PyResult<PyRef> norm_function(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return norm<Kind>(*a);
}

// In `__all__` the whole-array reductions follow the element-wise functions, the norms follow
// trace.
const RegisterFunctions whole_functions(
    12, {
            function<Signature{"sum", {"a"}}, whole_function<Whole::Sum>>(),
            function<Signature{"min", {"a"}}, whole_function<Whole::Min>>(),
            function<Signature{"max", {"a"}}, whole_function<Whole::Max>>(),
            function<Signature{"mean", {"a"}}, whole_function<Whole::Mean>>(),
        });
const RegisterFunctions norm_functions(
    19, {
            function<Signature{"norm_l1", {"a"}}, norm_function<Norm::L1>>(),
            function<Signature{"norm_l2", {"a"}}, norm_function<Norm::L2>>(),
            function<Signature{"norm_max", {"a"}}, norm_function<Norm::Max>>(),
        });

}  // namespace

}  // namespace tarvex_python
