// The one-sided Jacobi SVD and the pseudo-inverse as they were before the column pairs ran in
// waves across vector lanes: kept verbatim so that tests can check that the faster routines
// compute the same bits.
// Included by one test file only: its helpers are plain, not inline, functions.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "bidiagonal_qr_input.hpp"
#include "eigen_order.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops_test::previous_svd {

using namespace omnar_ops;
using namespace omnar_ops::svd;
using omnar_ops::svd::jacobi::permute_columns;

inline namespace internal {

constexpr int max_sweeps = 60;
constexpr float eps = std::numeric_limits<float>::epsilon();
// Beyond this |zeta|, sqrt(zeta² + 1) rounds to |zeta| and t to 1/(2·zeta): formed directly,
// since zeta² would overflow for the largest.
constexpr float large_zeta = 8192.0f;

// The tangent of the rotation that makes columns p and q orthogonal.
float rotation_tangent(float app, float aqq, float apq) {
    const float zeta = (aqq - app) / (apq + apq);
    if (std::abs(zeta) > large_zeta) return 0.5f / zeta;
    const float sgn = zeta < 0.0f ? -1.0f : 1.0f;
    return sgn / (std::abs(zeta) + std::sqrt(zeta * zeta + 1.0f));
}

// Orthogonalises the k columns of W in place, each stored contiguously (column j at
// w[j·rows ..]), so the three inner products of a pair and its rotation run along memory;
// V (k × k, columns stored the same way) collects the same rotations.
// Returns the number of sweeps run.
int one_sided_jacobi(std::span<float> w, std::size_t rows, std::size_t k, std::span<float> v,
                     float tol) {
    // x_p ← c·x_p − s·x_q and x_q ← c·x_q + s·x_p, written as corrections with tau = tan(θ/2)
    // (c = 1 − s·tau): a small rotation whose c rounds to 1 would otherwise lengthen both
    // columns by s² every time, a bias that sums over the sweeps into every singular value.
    const auto rotate = [](float* xp, float* xq, std::size_t count, float s, float tau) {
        for (std::size_t i = 0; i < count; ++i) {
            const float a = xp[i], b = xq[i];
            xp[i] = a - s * (b + tau * a);
            xq[i] = b + s * (a - tau * b);
        }
    };
    // Columns whose cosine is below sqrt(rows)·eps are orthogonal as far as float32 can tell:
    // an inner product summed over the rows in float32 is itself about that uncertain, so a
    // smaller bound would keep rotating on rounding noise until the sweep limit. A larger `tol`
    // from the caller still applies.
    const float relative_tol = std::max(tol, eps * std::sqrt(static_cast<float>(rows)));
    int sweep = 0;
    while (sweep < max_sweeps) {
        ++sweep;
        bool rotated = false;
        for (std::size_t p = 0; p + 1 < k; ++p)
            for (std::size_t q = p + 1; q < k; ++q) {
                float* const wp = &w[p * rows];
                float* const wq = &w[q * rows];
                float app = 0.0f, aqq = 0.0f, apq = 0.0f;
                for (std::size_t i = 0; i < rows; ++i) {
                    app += wp[i] * wp[i];
                    aqq += wq[i] * wq[i];
                    apq += wp[i] * wq[i];
                }
                // A NaN does not skip; the norms' square roots are taken apart, so their product
                // can neither overflow nor underflow.
                if (std::sqrt(app) * std::sqrt(aqq) * relative_tol >= std::abs(apq)) continue;
                const float t = rotation_tangent(app, aqq, apq);
                const float c = 1.0f / std::sqrt(t * t + 1.0f);
                const float s = t * c;
                const float tau = s / (1.0f + c);
                rotate(wp, wq, rows, s, tau);
                rotate(&v[p * k], &v[q * k], k, s, tau);
                rotated = true;
            }
        if (!rotated) break;
    }
    return sweep;
}

}  // namespace

inline omnar::Result<SvdDecomposition> svd_rank_revealing_with_tolerance(const omnar::ArrayView& view,
                                                                  float tol, int* sweeps = nullptr) {
    TRY(validate_input(view, tol));
    const auto [m, n] = view.shape();
    const bool tall = m >= n;
    const std::size_t k = std::min(m, n), rows = std::max(m, n);

    // W = A, or Aᵀ for a wide A, held by columns: its transpose row-major.
    auto read = TRY(read_matrix(view, tall));
    std::vector<float> w = std::move(read);
    // The rotation test is relative, but `tol` also zeroes left vectors by absolute size: that
    // threshold follows the matrix onto its scaled copy.
    const int exponent = scaling::scale_into_range(w, scaling::products_of_squares_range(m, n));
    const float zero_threshold = std::ldexp(tol, exponent);
    std::vector<float> vt = bidiagonal::reduce::identity(k);
    const int swept = one_sided_jacobi(w, rows, k, vt, tol);
    if (sweeps != nullptr) *sweeps = swept;

    std::vector<float> s(k, 0.0f);
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < rows; ++i) s[j] += w[j * rows + i] * w[j * rows + i];
        s[j] = std::sqrt(s[j]);
    }
    std::vector<float> uw(rows * k, 0.0f);
    for (std::size_t j = 0; j < k; ++j)
        if (s[j] > zero_threshold)
            for (std::size_t i = 0; i < rows; ++i) uw[i * k + j] = w[j * rows + i] / s[j];
    const std::vector<float> v = bidiagonal_qr::transpose_square(vt, k);

    const auto idx =
        stable_index_order(k, [&](std::size_t x, std::size_t y) { return s[x] > s[y]; });
    std::vector<float> sorted(k);
    for (std::size_t j = 0; j < k; ++j) sorted[j] = std::ldexp(s[idx[j]], -exponent);
    std::vector<float> left = permute_columns(uw, rows, k, idx);
    std::vector<float> right = permute_columns(v, k, k, idx);
    // For a wide A the rotations diagonalised Aᵀ: the factors swap roles.
    if (!tall) std::swap(left, right);
    return SvdDecomposition{
        std::move(sorted),
        matrix_from_vec(m, k, std::move(left), "left singular vector shape matches storage"),
        matrix_from_vec(n, k, std::move(right), "right singular vector shape matches storage")};
}

inline namespace internal {

constexpr float svd_tolerance = 0.0f;

}  // namespace

inline omnar::Result<omnar::Array<2>> pinv(const omnar::ArrayView& view) {
    // A·2^k has the pseudo-inverse P·2^−k: the reciprocals stay inside the float range.
    TRY(validate_input(view, svd_tolerance));
    const auto [rows, cols] = view.shape();
    if (const auto scaled =
            scaling::scaled_copy(view, scaling::products_of_squares_range(rows, cols))) {
        auto result = pinv(scaled->matrix.view());
        if (result) scaling::scale(result->storage(), scaled->exponent);
        return result;
    }
    auto svd = TRY(svd_rank_revealing_with_tolerance(view, svd_tolerance));
    const auto [m, n] = view.shape();
    const std::size_t k = svd.s.size();

    float smax = 0.0f;
    for (const float x : svd.s)
        if (x > smax) smax = x;  // a NaN is passed over
    const float cutoff = static_cast<float>(std::max(m, n)) * eps * smax;
    std::array<float, 128> inline_inverse;
    std::vector<float> heap_inverse;
    std::span<float> inverse =
        std::span<float>(inline_inverse).first(std::min(k, inline_inverse.size()));
    if (k > inline_inverse.size()) {
        heap_inverse.resize(k);
        inverse = heap_inverse;
    }
    for (std::size_t l = 0; l < k; ++l) inverse[l] = svd.s[l] > cutoff ? 1.0f / svd.s[l] : 0.0f;

    const auto u = svd.u.storage();  // [m, k]
    const auto v = svd.v.storage();  // [n, k]
    std::vector<float> p(n * m, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            float acc = 0.0f;
            for (std::size_t l = 0; l < k; ++l) acc += (inverse[l] * v[i * k + l]) * u[j * k + l];
            p[i * m + j] = acc;
        }
    return matrix_from_vec(n, m, std::move(p), "pseudoinverse shape [cols, rows] matches storage");
}

}  // namespace omnar_ops_test::previous_svd
