// Array.cumsum: the cumulative sum along an axis of a matrix, keeping the matrix's shape.
//
// The check and layout are made with the interpreter lock held; the scan is recorded and
// submitted with it released. Nothing waits for the GPU.
#include "tarvex_webgpu/application/scan/scan.hpp"

#include "base/expected.hpp"
#include "callables.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"

namespace tarvex_python {

namespace callables {

using namespace binding;

PyResult<PyRef> array_cumsum(PyObject* self, const Arguments<1>& args) {
    const Shared<PyArray> a(self);
    auto axis = TRY(args.convert(0, to_u64));
    auto extents = TRY(require_axis_2d(a->shape, "cumsum", axis));
    auto layout = TRY(row_major_layout<2>(a->shape));
    return compute_from(*a, layout, {extents[0], extents[1]},
                        [axis](const WebGpuDevice& device, DeviceView<2> input) {
                            return tarvex_webgpu::scan::scan_axis<tarvex_core::ops::CumSumOp>(
                                device, input, axis, /*reverse=*/false, 256);
                        });
}

}  // namespace callables

}  // namespace tarvex_python
