// Reductions of an Array: sum, minimum, maximum and mean of all elements, the same four along an
// axis of a matrix, and the L1, L2 and maximum norms; the methods and the seven module functions
// that call them.
//
// The checks and layouts are made with the interpreter lock held; the reductions are recorded
// and submitted with it released, on clones of the handles. Nothing waits for the GPU.
#include "tarvex_webgpu/application/reduction/prepared.hpp"

#include <string_view>

#include "base/expected.hpp"
#include "callables.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

namespace ops = tarvex_core::ops;
using BufferResult = tarvex_core::Result<WebGpuBuffer<float>>;

constexpr std::uint32_t kWidth = 256;

using callables::Norm;
using callables::Reduction;

// The mean is the sum times the float32 reciprocal of the count. Nothing refuses an empty array:
// the factor is then +inf, and 0 * inf gives NaN on IEEE-conforming devices.
BufferResult mean_step(const WebGpuDevice& device, const WebGpuBuffer<float>& input) {
    auto sum =
        TRY(tarvex_webgpu::reduction::reduction_with_width<ops::SumOp>(device, input, kWidth));
    const float factor = 1.0F / static_cast<float>(input.len);
    return tarvex_webgpu::elementwise::scalar_elementwise<ops::MulOp>(device, sum, factor);
}

// sum, min, max and mean reduce every element whatever the shape; the result has shape [1].
template <Reduction Kind>
PyResult<PyRef> reduce_all(const PyArray& a) {
    return compute_array(
        a.device, {1}, [buffer = a.buffer](const WebGpuDevice& device) -> BufferResult {
            const WebGpuBuffer<float>* input = buffer.webgpu();
            if (input == nullptr)
                return tarvex_core::dispatch_error(std::string(kBufferOfOtherBackend));
            namespace reduction = tarvex_webgpu::reduction;
            if constexpr (Kind == Reduction::Sum)
                return reduction::reduction_with_width<ops::SumOp>(device, *input, kWidth);
            if constexpr (Kind == Reduction::Min)
                return reduction::reduction_with_width<ops::MinOp>(device, *input, kWidth);
            if constexpr (Kind == Reduction::Max)
                return reduction::reduction_with_width<ops::MaxOp>(device, *input, kWidth);
            if constexpr (Kind == Reduction::Mean) return mean_step(device, *input);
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
template <Reduction Kind>
PyResult<PyRef> axis_reduce(const PyArray& a, std::uint64_t axis, std::string_view name) {
    auto extents = TRY(require_axis_2d(a.shape, name, axis));
    auto layout = TRY(row_major_layout<2>(a.shape));
    const std::size_t kept = extents[1 - axis];
    return compute_from(
        a, layout, {kept},
        [axis, name](const WebGpuDevice& device, DeviceView<2> input) -> BufferResult {
            namespace reduction = tarvex_webgpu::reduction;
            if constexpr (Kind == Reduction::Sum) {
                return reduction::reduce_axis<ops::SumOp>(device, input, axis, kWidth);
            }
            if constexpr (Kind == Reduction::Min) {
                return reduce_nonempty_axis<ops::MinOp>(device, input, axis, name);
            }
            if constexpr (Kind == Reduction::Max) {
                return reduce_nonempty_axis<ops::MaxOp>(device, input, axis, name);
            }
            if constexpr (Kind == Reduction::Mean) return mean_axis_step(device, input, axis);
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

// The name of an axis member, as its errors name it.
constexpr std::string_view axis_name(Reduction kind) {
    switch (kind) {
        case Reduction::Sum: return "sum_axis";
        case Reduction::Min: return "min_axis";
        case Reduction::Max: return "max_axis";
        case Reduction::Mean: return "mean_axis";
    }
    return {};
}

}  // namespace

namespace callables {

template <Reduction Kind>
PyResult<PyRef> WholeReduction<Kind>::method(PyObject* self) {
    return reduce_all<Kind>(*Shared<PyArray>(self));
}

template <Reduction Kind>
PyResult<PyRef> WholeReduction<Kind>::function(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return reduce_all<Kind>(*a);
}

template <Reduction Kind>
PyResult<PyRef> AxisReduction<Kind>::method(PyObject* self, const Arguments<1>& args) {
    const Shared<PyArray> a(self);
    auto axis = TRY(args.convert(0, to_u64));
    return axis_reduce<Kind>(*a, axis, axis_name(Kind));
}

template <Norm Kind>
PyResult<PyRef> NormOf<Kind>::method(PyObject* self) {
    return norm<Kind>(*Shared<PyArray>(self));
}

template <Norm Kind>
PyResult<PyRef> NormOf<Kind>::function(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return norm<Kind>(*a);
}

template struct WholeReduction<Reduction::Sum>;
template struct WholeReduction<Reduction::Min>;
template struct WholeReduction<Reduction::Max>;
template struct WholeReduction<Reduction::Mean>;
template struct AxisReduction<Reduction::Sum>;
template struct AxisReduction<Reduction::Min>;
template struct AxisReduction<Reduction::Max>;
template struct AxisReduction<Reduction::Mean>;
template struct NormOf<Norm::L1>;
template struct NormOf<Norm::L2>;
template struct NormOf<Norm::Max>;

}  // namespace callables

}  // namespace tarvex_python
