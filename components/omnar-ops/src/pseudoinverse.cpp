// The pseudo-inverse from the rank-revealing Jacobi SVD.
//
// A singular value counts as zero at or below max(m, n)·eps·s_max (eps of float32): the
// rounding noise that float32 leaves in place of an exact zero. A smaller cut-off would invert
// that noise into huge entries; an absolute one would change meaning with the matrix's scale.
// The SVD itself runs with no tolerance, so every kept value has its left vector.
#include "omnar_ops/pseudoinverse.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "lanewise.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::svd::pseudoinverse {

namespace {

constexpr float svd_tolerance = 0.0f;
constexpr float eps = std::numeric_limits<float>::epsilon();

// P = V·diag(s⁺)·Uᵀ for V [n, k] and U [m, k]: P[i][j] = Σ_l (s⁺[l]·V[i][l])·U[j][l], summed
// in increasing l from 0.0. Row i of P is built as a sum of the rows of Uᵀ scaled by
// s⁺[l]·V[i][l], l in order, which adds the same products in the same order to every entry,
// in vector lanes across j.
std::vector<float> product(std::span<const float> v, std::span<const float> inverse,
                           std::span<const float> u, std::size_t n, std::size_t m,
                           std::size_t k) {
    std::vector<float> ut(k * m);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t l = 0; l < k; ++l) ut[l * m + j] = u[j * k + l];
    std::vector<float> p(n * m, 0.0f);
    detail::lanewise([&] {
        for (std::size_t i = 0; i < n; ++i) {
            float* __restrict row = &p[i * m];
            for (std::size_t l = 0; l < k; ++l) {
                const float scale = inverse[l] * v[i * k + l];
                const float* __restrict from = &ut[l * m];
                for (std::size_t j = 0; j < m; ++j) row[j] = row[j] + scale * from[j];
            }
        }
    });
    return p;
}

}  // namespace

omnar::Result<omnar::Array<2>> pinv(const omnar::ArrayView& view) {
    // A·2^k has the pseudo-inverse P·2^−k: the reciprocals stay inside the float range.
    TRY(validate_input(view, svd_tolerance));
    const auto [rows, cols] = view.shape();
    if (const auto scaled =
            scaling::scaled_copy(view, scaling::products_of_squares_range(rows, cols))) {
        auto result = pinv(scaled->matrix.view());
        if (result) scaling::scale(result->storage(), scaled->exponent);
        return result;
    }
    auto svd = TRY(jacobi::svd_rank_revealing_with_tolerance(view, svd_tolerance));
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

    return matrix_from_vec(n, m, product(svd.v.storage(), inverse, svd.u.storage(), n, m, k),
                           "pseudoinverse shape [cols, rows] matches storage");
}

}  // namespace omnar_ops::svd::pseudoinverse
