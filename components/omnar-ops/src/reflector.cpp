// Householder reflectors and their left application, all in float.
//
// The GPU decompositions' QR panels (tarvex-core) keep a Householder step of their own, since
// the arithmetic differs: there a zero leading entry takes alpha = +norm (here −norm), a zero
// column fails the panel (here it needs no reflector), and the column products are summed in
// row order (here apply_left's fused SIMD kernels, whose bits follow the processor).
#include "omnar_ops/reflector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::householder {

using S = Scalar<float>;

namespace {

// Blue's thresholds for float: with the largest magnitude in [2^-63, 2^52) a plain sum of up to
// 2^22 squares neither overflows nor falls below the normal range (what smaller entries lose
// there lies under the sum's own rounding); LAPACK's nrm2 sums such vectors the plain way too.
// Outside it the vector is scaled by a power of two first.
constexpr float plain_min = 0x1p-63f;
constexpr float plain_max = 0x1p52f;

// The largest finite magnitude, and whether a non-finite value was seen.
struct Largest {
    float magnitude = 0.0f;
    bool non_finite = false;
};

Largest largest_magnitude(std::span<const float> x) {
    Largest l;
    for (const float xi : x) {
        if (!std::isfinite(xi))
            l.non_finite = true;
        else
            l.magnitude = std::max(l.magnitude, std::abs(xi));
    }
    return l;
}

// The reflector of a vector whose squares stay inside the normal range.
std::optional<ReflectorAndAlpha> plain_reflector(std::vector<float> v) {
    float s = 0.0f;
    for (const float vi : v) s += vi * vi;
    // A sum of squares below the smallest normal float (0.0 included) cannot give a reliable
    // norm, and 2 / (vᵀ·v) would overflow to infinity: such a part is zero for our purposes.
    // (A NaN sum goes on.)
    if (s < std::numeric_limits<float>::min()) return std::nullopt;
    const float norm = std::sqrt(s);
    // +0.0, −0.0 and NaN in x[0] all take −norm.
    const float alpha = v[0] < 0.0f ? norm : -norm;
    v[0] -= alpha;
    float w = 0.0f;
    for (const float vi : v) w += vi * vi;
    if (w <= 0.0f) return std::nullopt;
    return ReflectorAndAlpha{Reflector{std::move(v), 2.0f / w}, alpha};
}

// Rescales v by a power of two to |v[0]| ∈ [1, 2), near LAPACK's unit head: since
// |v[0]| >= ‖v[1..]‖, ‖v‖ < 2√2, so applying H forms no product above a few times the column it
// reflects, whatever the scale of the matrix.
void normalise(Reflector& h) {
    const int f = std::ilogb(h.v[0]);
    float w = 0.0f;
    for (float& vi : h.v) {
        vi = std::ldexp(vi, -f);
        w += vi * vi;
    }
    h.beta = 2.0f / w;
}

}  // namespace

std::optional<ReflectorAndAlpha> reflector(std::span<const float> x) {
    if (x.empty()) return std::nullopt;
    const Largest largest = largest_magnitude(x);
    if (largest.magnitude == 0.0f && !largest.non_finite) return std::nullopt;
    std::vector<float> v(x.begin(), x.end());
    if (largest.non_finite || (largest.magnitude >= plain_min && largest.magnitude < plain_max))
        return plain_reflector(std::move(v));
    // Out of range: reflect x·2^k, whose largest magnitude lies in [1, 2); only alpha is scaled
    // back. The reflector of the scaled vector is the same H.
    const int e = std::ilogb(largest.magnitude);
    for (float& vi : v) vi = std::ldexp(vi, -e);
    auto scaled = plain_reflector(std::move(v));  // its sum of squares is at least 1
    scaled->alpha = std::ldexp(scaled->alpha, e);
    normalise(scaled->reflector);
    return scaled;
}

void apply_left(const Reflector& h, std::span<float> a, std::size_t stride, std::size_t r0,
                std::size_t c0, std::size_t c1, std::vector<float>& scratch) {
    if (c0 >= c1) return;
    const std::size_t rows = h.v.size();
    if (c1 > stride || (rows > 0 && (r0 + rows - 1) * stride + c1 > a.size())) [[unlikely]]
        base::fatal("reflector block lies inside the matrix",
                    base::cat("rows ", r0, "..", r0 + rows, ", columns ", c0, "..", c1, ", stride ",
                              stride, ", length ", a.size()));
    const std::size_t width = c1 - c0;
    const auto row = [&](std::size_t i) { return a.subspan((r0 + i) * stride + c0, width); };
    scratch.assign(width, 0.0f);
    for (std::size_t i = 0; i < rows; ++i) S::axpy_slice(h.v[i], row(i), scratch);  // vᵀ·A
    for (float& t : scratch) t *= h.beta;
    for (std::size_t i = 0; i < rows; ++i) S::axpy_slice(-h.v[i], scratch, row(i));
}

}  // namespace omnar_ops::householder
