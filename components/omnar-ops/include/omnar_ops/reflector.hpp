// Householder reflectors: the primitive under the QR, Hessenberg and bidiagonal reductions.
//
// A reflector H = I − beta·v·vᵀ maps a vector x onto (alpha, 0, …, 0), with alpha of the sign
// opposite to x[0] so that v[0] = x[0] − alpha never cancels. Any nonzero finite x gets a
// reflector whatever its scale: a vector too small or too large for a plain sum of squares is
// scaled by a power of two first (H does not change; v and beta carry the scale). `apply_left`
// multiplies a block of consecutive rows of a row-major matrix by H in two passes of row-wise
// SIMD axpys; it allocates nothing once the caller's scratch array has grown to the widest block.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace omnar_ops {

struct Reflector {
    // As long as x: v[0] = x[0] − alpha, v[i] = x[i] after that; for an x whose largest
    // magnitude lies outside [2^-63, 2^52) all of it times the 2^k that brings |v[0]| to [1, 2).
    std::vector<float> v;
    float beta = 0.0f;  // 2 / (vᵀ·v)
};

namespace householder {

struct ReflectorAndAlpha {
    Reflector reflector;
    float alpha = 0.0f;  // the first entry of H·x
};

// Nothing for an empty or exactly zero x (no reflection is needed there).
std::optional<ReflectorAndAlpha> reflector(std::span<const float> x);

// A ← H·A on rows r0 .. r0 + len(v) − 1 and columns [c0, c1) of the row-major matrix `a` with
// row stride `stride`. `scratch` is the caller's, reused between calls. A block reaching past
// `a` is a fatal assertion.
void apply_left(const Reflector& h, std::span<float> a, std::size_t stride, std::size_t r0,
                std::size_t c0, std::size_t c1, std::vector<float>& scratch);

}  // namespace householder
}  // namespace omnar_ops
