// Seeded fills: the host samplers into a fresh row-major array, then one upload.
#include "tarvex_webgpu/application/random/random.hpp"

#include <string_view>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar/array.hpp"
#include "omnar_ops/random.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/result_size.hpp"

namespace tarvex_webgpu::random {

namespace {

// The host array of a shape is made by a routine that stops the process when its layout cannot
// be built or its memory runs out, so a shape without a row-major layout, or whose upload the
// device would refuse anyway, is refused here first.
template <std::size_t D>
Result<void> check_shape(const WebGpuDevice& device, const omnar::Shape<D>& shape) {
    auto count = TRY_MAP(omnar::kernels::shape_size(shape), tarvex_core::planning::map_layout_err);
    // An empty shape may still name an extent beyond the signed range that strides live in.
    TRY_MAP(omnar::Layout<D>::c_contiguous(shape), tarvex_core::planning::map_layout_err);
    TRY(WebGpuDevice::byte_size<float>(count));
    return require_results_fit(device, {{1, count}});
}

// Draws into a zero-filled row-major array of `shape` with `fill`, then uploads its elements.
template <std::size_t D, class Fill>
Result<WebGpuBuffer<float>> fill_and_upload(const WebGpuDevice& device,
                                            const omnar::Shape<D>& shape, std::string_view name,
                                            Fill&& fill) {
    TRY(check_shape(device, shape));
    omnar::Array<D> host = omnar::Array<D>::from_elem(shape, 0.0F);
    if (auto drawn = fill(host); !drawn) {
        return tarvex_core::dispatch_error(
            base::cat("RNG ", name, " failed: ", omnar::to_string(drawn.error())));
    }
    return device.upload_with_hint<float>(host.storage(), PlacementHint::none());
}

}  // namespace

template <std::size_t D>
Result<WebGpuBuffer<float>> uniform_with_seed(const WebGpuDevice& device,
                                              const omnar::Shape<D>& shape, std::uint64_t seed,
                                              float low, float high) {
    return fill_and_upload(device, shape, "uniform", [&](omnar::Array<D>& host) {
        return omnar_ops::random::fill_uniform(host, seed, low, high);
    });
}

template <std::size_t D>
Result<WebGpuBuffer<float>> normal_with_seed(const WebGpuDevice& device,
                                             const omnar::Shape<D>& shape, std::uint64_t seed,
                                             float mean, float std) {
    return fill_and_upload(device, shape, "normal", [&](omnar::Array<D>& host) {
        return omnar_ops::random::fill_normal(host, seed, mean, std);
    });
}

#define TARVEX_RANDOM(D)                                                           \
    template Result<WebGpuBuffer<float>> uniform_with_seed<D>(                     \
        const WebGpuDevice&, const omnar::Shape<D>&, std::uint64_t, float, float); \
    template Result<WebGpuBuffer<float>> normal_with_seed<D>(                      \
        const WebGpuDevice&, const omnar::Shape<D>&, std::uint64_t, float, float);
TARVEX_RANDOM(1)
TARVEX_RANDOM(2)
#undef TARVEX_RANDOM

}  // namespace tarvex_webgpu::random
