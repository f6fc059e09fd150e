// The standard form of a 2 × 2 Schur block, after the classic stable scheme: decide real or
// complex from a scaled discriminant; a clearly real pair is split by one rotation built from
// the larger root (no cancellation); otherwise one rotation makes the diagonal entries equal,
// after which the signs of b and c decide, and a real pair found that way is split with square
// roots of |b| and |c|.
#include "schur_block.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace omnar_ops::schur::standardize {

namespace {

constexpr float eps = std::numeric_limits<float>::epsilon();
// A discriminant within a few eps of zero is too uncertain to call the pair real here; the
// equal-diagonal route decides it from the signs of b and c instead.
constexpr float real_pair_margin = 4.0f * eps;
// Bounds that keep the equal-diagonal rotation's inputs away from overflow and underflow:
// 2^±51, half the exponent distance from the smallest normal to eps.
constexpr float small_scale = 0x1p-51f;
constexpr float large_scale = 0x1p51f;

float sign_of(float x) { return std::copysign(1.0f, x); }

struct Rotation {
    float cs, sn;
};

// The rotation that makes the diagonal entries equal, from a − d and b + c; the pair is first
// brought into [small_scale, large_scale] by exact powers of two (at most 20 steps).
Rotation equalizing_rotation(float temp, float sigma) {
    for (int count = 1;; ++count) {
        const float scale = std::max(std::abs(temp), std::abs(sigma));
        if (count > 20) break;
        if (scale >= large_scale) {
            sigma *= small_scale;
            temp *= small_scale;
        } else if (scale <= small_scale) {
            sigma *= large_scale;
            temp *= large_scale;
        } else {
            break;
        }
    }
    const float p = 0.5f * temp;
    const float tau = std::hypot(sigma, temp);
    const float cs = std::sqrt(0.5f * (1.0f + std::abs(sigma) / tau));
    return {cs, -(p / (tau * cs)) * sign_of(sigma)};
}

// A complex pair, or a real one too close to call: one rotation equalises the diagonal
// entries, after which the signs of b and c decide. A real pair found that way is split with
// the square roots of |b| and |c|, without forming b·c.
StandardBlock equal_diagonal_form(float a, float b, float c, float d) {
    const auto [cs, sn] = equalizing_rotation(a - d, b + c);
    // [[aa, bb], [cc, dd]] = block·R, then the block ← Rᵀ·that.
    const float aa = a * cs + b * sn, bb = -a * sn + b * cs;
    const float cc = c * cs + d * sn, dd = -c * sn + d * cs;
    const float ra = aa * cs + cc * sn, rd = -bb * sn + dd * cs;
    b = bb * cs + dd * sn;
    c = -aa * sn + cc * cs;
    const float mean = 0.5f * (ra + rd);
    if (c == 0.0f) return {mean, b, c, mean, cs, sn};
    if (b == 0.0f) {  // lower triangular: one more quarter turn
        return {mean, -c, 0.0f, mean, -sn, cs};
    }
    if (sign_of(b) != sign_of(c)) return {mean, b, c, mean, cs, sn};  // complex
    const float sab = std::sqrt(std::abs(b)), sac = std::sqrt(std::abs(c));
    const float root = std::copysign(sab * sac, c);
    const float tau = 1.0f / std::sqrt(std::abs(b + c));
    const float cs1 = sab * tau, sn1 = sac * tau;
    return {mean + root, b - c, 0.0f, mean - root, cs * cs1 - sn * sn1, cs * sn1 + sn * cs1};
}

}  // namespace

pellor::Complex<float> StandardBlock::first() const {
    if (c == 0.0f) return {a, 0.0f};
    return {a, std::sqrt(std::abs(b)) * std::sqrt(std::abs(c))};
}

pellor::Complex<float> StandardBlock::second() const {
    if (c == 0.0f) return {d, 0.0f};
    return {d, -(std::sqrt(std::abs(b)) * std::sqrt(std::abs(c)))};
}

StandardBlock standard_block(float a, float b, float c, float d) {
    if (c == 0.0f) return {a, b, c, d, 1.0f, 0.0f};
    if (b == 0.0f) {  // lower triangular: swap the rows and the columns
        return {d, -c, 0.0f, a, 0.0f, 1.0f};
    }
    if (a - d == 0.0f && sign_of(b) != sign_of(c))
        return {a, b, c, d, 1.0f, 0.0f};  // already standard

    const float p = 0.5f * (a - d);
    const float bcmax = std::max(std::abs(b), std::abs(c));
    const float bcmis = std::min(std::abs(b), std::abs(c)) * sign_of(b) * sign_of(c);
    const float scale = std::max(std::abs(p), bcmax);
    const float z = (p / scale) * p + (bcmax / scale) * bcmis;  // the discriminant / scale
    if (!(z >= real_pair_margin)) return equal_diagonal_form(a, b, c, d);
    // A clearly real pair: a takes the root on p's side, d the other from the product, and the
    // rotation is built from the larger root (no cancellation).
    const float root = p + std::copysign(std::sqrt(scale) * std::sqrt(z), p);
    const float tau = std::hypot(c, root);
    return {d + root, b - c, 0.0f, d - (bcmax / root) * bcmis, root / tau, c / tau};
}

}  // namespace omnar_ops::schur::standardize
