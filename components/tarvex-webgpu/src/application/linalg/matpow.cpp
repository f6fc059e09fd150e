// The matrix power: square-and-multiply over the exponent's bits, least significant first, on
// four contiguous n x n buffers whose roles rotate instead of new buffers per product.
#include <utility>
#include <vector>

#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"

namespace tarvex_webgpu::linalg {

Result<WebGpuBuffer<float>> matpow(const WebGpuDevice& device, DeviceView<2> a,
                                   std::uint32_t exponent) {
    if (a.layout.shape[0] != a.layout.shape[1]) {
        return tarvex_core::dispatch_error(base::cat("matpow requires a square matrix, got shape ",
                                                     detail::shape_text(a.layout.shape)));
    }
    TRY(a.validate());
    const std::size_t n = a.layout.shape[0];
    auto square =
        TRY_MAP(omnar::Layout<2>::c_contiguous({n, n}), tarvex_core::planning::map_layout_err);
    auto count = TRY_MAP(square.size(), tarvex_core::planning::map_layout_err);

    if (exponent == 0) {
        std::vector<float> identity(count, 0.0F);
        for (std::size_t i = 0; i < n; ++i) identity[i * (n + 1)] = 1.0F;
        return device.upload_with_hint<float>(identity, PlacementHint::none());
    }

    // The base as a contiguous matrix, whatever A's layout: the squarings then read it densely.
    auto base = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    TRY(strided::unary_elementwise_strided_into(device, a, {base, square}, 256));
    auto result = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    auto product = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    auto square_scratch = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));

    WebGpuBuffer<float>& r = result;
    WebGpuBuffer<float>& p = base;
    WebGpuBuffer<float>& t1 = product;
    WebGpuBuffer<float>& t2 = square_scratch;
    bool started = false;
    for (std::uint32_t e = exponent;;) {
        if (e & 1U) {
            // The result starts as the first power it needs, never as I P: 0 * inf would turn the
            // identity's zeros into NaN. For finite entries I P equals P (a -0 came out +0), so the
            // values are unchanged.
            TRY(started ? matmul_into(device, {r, square}, {p, square}, {t1, square})
                        : strided::unary_elementwise_strided_into(device, {p, square}, {t1, square},
                                                                  256));
            std::swap(r, t1);
            started = true;
        }
        e >>= 1;
        if (e == 0) return std::move(r);
        TRY(matmul_into(device, {p, square}, {p, square}, {t2, square}));
        std::swap(p, t2);
    }
}

}  // namespace tarvex_webgpu::linalg
