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
    float cs = 1.0f, sn = 0.0f;
    if (c == 0.0f) return {a, b, c, d, cs, sn};
    if (b == 0.0f) {  // lower triangular: swap the rows and the columns
        return {d, -c, 0.0f, a, 0.0f, 1.0f};
    }
    if (a - d == 0.0f && sign_of(b) != sign_of(c)) return {a, b, c, d, cs, sn};  // already standard

    float temp = a - d;
    float p = 0.5f * temp;
    const float bcmax = std::max(std::abs(b), std::abs(c));
    const float bcmis = std::min(std::abs(b), std::abs(c)) * sign_of(b) * sign_of(c);
    float scale = std::max(std::abs(p), bcmax);
    float z = (p / scale) * p + (bcmax / scale) * bcmis;  // the discriminant / scale
    if (z >= real_pair_margin) {
        // A clearly real pair: a takes the root on p's side, d the other from the product.
        z = p + std::copysign(std::sqrt(scale) * std::sqrt(z), p);
        a = d + z;
        d = d - (bcmax / z) * bcmis;
        const float tau = std::hypot(c, z);
        return {a, b - c, 0.0f, d, z / tau, c / tau};
    }

    // A complex pair, or a real one too close to call: equalise the diagonal entries.
    float sigma = b + c;
    for (int count = 1;; ++count) {
        scale = std::max(std::abs(temp), std::abs(sigma));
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
    p = 0.5f * temp;
    float tau = std::hypot(sigma, temp);
    cs = std::sqrt(0.5f * (1.0f + std::abs(sigma) / tau));
    sn = -(p / (tau * cs)) * sign_of(sigma);
    // [[aa, bb], [cc, dd]] = block·R, then the block ← Rᵀ·that.
    const float aa = a * cs + b * sn, bb = -a * sn + b * cs;
    const float cc = c * cs + d * sn, dd = -c * sn + d * cs;
    a = aa * cs + cc * sn;
    b = bb * cs + dd * sn;
    c = -aa * sn + cc * cs;
    d = -bb * sn + dd * cs;
    temp = 0.5f * (a + d);
    a = temp;
    d = temp;
    if (c == 0.0f) return {a, b, c, d, cs, sn};
    if (b == 0.0f) {  // lower triangular: one more quarter turn
        return {a, -c, 0.0f, d, -sn, cs};
    }
    if (sign_of(b) != sign_of(c)) return {a, b, c, d, cs, sn};  // complex
    // Real after all: split the pair a ± sqrt(b·c) without forming b·c.
    const float sab = std::sqrt(std::abs(b)), sac = std::sqrt(std::abs(c));
    p = std::copysign(sab * sac, c);
    tau = 1.0f / std::sqrt(std::abs(b + c));
    const float cs1 = sab * tau, sn1 = sac * tau;
    return {temp + p, b - c, 0.0f, temp - p, cs * cs1 - sn * sn1, cs * sn1 + sn * cs1};
}

}  // namespace omnar_ops::schur::standardize
