// The ziggurat tables and the normal draw, and the element fills.
//
// Table construction and sampling are double precision with the platform's exp, log and sqrt;
// the fills round each draw to float before one float multiply and one float add, never fused.
#include "omnar_ops/random.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/expected.hpp"

namespace omnar_ops::random {

namespace {

constexpr double R = 3.442619855899;       // right edge of the base layer
constexpr double V = 9.91256303526217e-3;  // area of every layer
constexpr double M = 2147483648.0;         // 2^31, the scale of the 32-bit draw

// Truncation toward zero into unsigned 64 bits, saturating (a negative value gives 0).
std::uint64_t saturating_u64(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

ZigguratNormal ZigguratNormal::build() {
    ZigguratNormal z;
    const double q = V / std::exp(-0.5 * R * R);
    z.kn[0] = saturating_u64(R / q * M);
    z.kn[1] = 0;
    z.wn[0] = q / M;
    z.wn[127] = R / M;
    z.fn[0] = 1.0;
    z.fn[127] = std::exp(-0.5 * R * R);
    double d = R;
    double t = R;
    for (std::size_t i = 126; i >= 1; --i) {
        d = std::sqrt(-2.0 * std::log(V / d + std::exp(-0.5 * d * d)));
        z.kn[i + 1] = saturating_u64(d / t * M);
        t = d;
        z.fn[i] = std::exp(-0.5 * d * d);
        z.wn[i] = d * 0x1.0p-31;
    }
    return z;
}

const ZigguratNormal& ZigguratNormalOnce::force() const {
    static const ZigguratNormal tables = ZigguratNormal::build();  // one-time, thread-safe
    return tables;
}

double ZigguratNormal::sample(std::uint64_t& state) {
    const ZigguratNormal& z = ZIGGURAT_NORMAL.force();
    for (;;) {
        const auto hz = static_cast<std::int32_t>(static_cast<std::uint32_t>(step(state)));
        const std::size_t i = static_cast<std::size_t>(hz & 127);
        // The magnitude as unsigned 32 bits: that of -2^31 is 2^31.
        const std::uint32_t magnitude =
            hz < 0 ? 0u - static_cast<std::uint32_t>(hz) : static_cast<std::uint32_t>(hz);
        if (std::uint64_t{magnitude} < z.kn[i]) return hz * z.wn[i];
        if (i == 0) {
            // The tail beyond R, sampled by Marsaglia's exponential method.
            double x = 0.0;
            double y = 0.0;
            do {
                x = std::log(uniform(state)) / -R;
                y = std::log(uniform(state));
            } while (!(-2.0 * y >= x * x));
            return hz > 0 ? R + x : -R - x;
        }
        const double x = hz * z.wn[i];
        const double u = uniform(state);
        if (std::exp(-0.5 * x * x) > (z.fn[i - 1] - z.fn[i]) * u + z.fn[i]) return x;
    }
}

namespace {

// Visits every element of a validated, alias-free array in row-major order.
template <std::size_t D, class Draw>
omnar::Result<void> fill(omnar::Array<D>& array, Draw draw) {
    const auto& layout = array.layout();
    auto storage = array.storage();
    TRY(layout.validate(storage.size()));
    if (layout.has_zero_stride_aliasing())
        return omnar::storage_error("random output layout must not contain zero-stride aliasing");
    auto size = TRY(layout.size());
    if (size == 0) return {};
    if (layout.is_c_contiguous()) {
        for (float& x : storage.subspan(layout.offset, size)) x = draw();
        return {};
    }
    // Row by row from the physical offset of each row's first element; validation above
    // guarantees every offset reached lies in the storage.
    const std::size_t cols = layout.shape[D - 1];
    const std::size_t rows = size / cols;
    std::array<std::size_t, D> index{};
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t rest = r;
        for (std::size_t axis = D - 1; axis-- > 0;) {
            index[axis] = rest % layout.shape[axis];
            rest /= layout.shape[axis];
        }
        index[D - 1] = 0;
        auto first = TRY(
            omnar::kernels::physical_offset(layout.shape, layout.strides, layout.offset, index));
        std::uint64_t at = first;
        for (std::size_t c = 0; c < cols;
             ++c, at += static_cast<std::uint64_t>(layout.strides[D - 1]))
            storage[at] = draw();
    }
    return {};
}

}  // namespace

template <std::size_t D>
omnar::Result<void> fill_uniform(omnar::Array<D>& array, std::uint64_t seed, float low,
                                 float high) {
    std::uint64_t state = seed_state(seed);
    const float width = high - low;
    if (std::isfinite(width) || !std::isfinite(low) || !std::isfinite(high)) {
        return fill(array, [&] { return static_cast<float>(uniform(state)) * width + low; });
    }
    // Two finite bounds whose span overflows: draw at half scale, where the span and every value
    // fit (halving such bounds is exact), and double back. Rounding may step a value past a bound,
    // so it is held between them.
    const float half_width = high / 2 - low / 2;
    const float half_low = low / 2;
    const float least = std::min(low, high);
    const float most = std::max(low, high);
    return fill(array, [&] {
        const float value = (static_cast<float>(uniform(state)) * half_width + half_low) * 2;
        return std::clamp(value, least, most);
    });
}

template <std::size_t D>
omnar::Result<void> fill_normal(omnar::Array<D>& array, std::uint64_t seed, float mean, float sd) {
    std::uint64_t state = seed_state(seed);
    return fill(array,
                [&] { return static_cast<float>(ZigguratNormal::sample(state)) * sd + mean; });
}

template omnar::Result<void> fill_uniform<1>(omnar::Array<1>&, std::uint64_t, float, float);
template omnar::Result<void> fill_uniform<2>(omnar::Array<2>&, std::uint64_t, float, float);
template omnar::Result<void> fill_normal<1>(omnar::Array<1>&, std::uint64_t, float, float);
template omnar::Result<void> fill_normal<2>(omnar::Array<2>&, std::uint64_t, float, float);

}  // namespace omnar_ops::random
