// Householder reflectors and their left application, all in float.
#include "omnar_ops/reflector.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "omnar/fatal.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::householder {

using S = Scalar<float>;

std::optional<ReflectorAndAlpha> reflector(std::span<const float> x) {
    if (x.empty()) return std::nullopt;
    float s = 0.0f;
    for (const float xi : x) s += xi * xi;
    // A sum of squares below the smallest normal float (0.0 included) cannot give a reliable
    // norm, and 2 / (vᵀ·v) would overflow to infinity: such a part is zero for our purposes.
    // (A NaN sum goes on.)
    if (s < std::numeric_limits<float>::min()) return std::nullopt;
    const float norm = std::sqrt(s);
    // +0.0, −0.0 and NaN in x[0] all take −norm.
    const float alpha = x[0] < 0.0f ? norm : -norm;
    std::vector<float> v(x.begin(), x.end());
    v[0] = x[0] - alpha;
    float w = 0.0f;
    for (const float vi : v) w += vi * vi;
    if (w <= 0.0f) return std::nullopt;
    return ReflectorAndAlpha{Reflector{std::move(v), 2.0f / w}, alpha};
}

void apply_left(const Reflector& h, std::span<float> a, std::size_t stride, std::size_t r0, std::size_t c0,
                std::size_t c1, std::vector<float>& scratch) {
    if (c0 >= c1) return;
    const std::size_t rows = h.v.size();
    if (c1 > stride || (rows > 0 && (r0 + rows - 1) * stride + c1 > a.size())) [[unlikely]]
        omnar::fatal("reflector block lies inside the matrix",
                     omnar::cat("rows ", r0, "..", r0 + rows, ", columns ", c0, "..", c1, ", stride ", stride,
                                ", length ", a.size()));
    const std::size_t width = c1 - c0;
    const auto row = [&](std::size_t i) { return a.subspan((r0 + i) * stride + c0, width); };
    scratch.assign(width, 0.0f);
    for (std::size_t i = 0; i < rows; ++i) S::axpy_slice(h.v[i], row(i), scratch);  // vᵀ·A
    for (float& t : scratch) t *= h.beta;
    for (std::size_t i = 0; i < rows; ++i) S::axpy_slice(-h.v[i], scratch, row(i));
}

}  // namespace omnar_ops::householder
