// Full-pivot LU: Gaussian elimination choosing the largest entry of the trailing block at
// every step. The stop test uses a threshold relative to the largest entry of A, so no
// division by a negligible pivot ever happens.
#include "omnar_ops/full_piv_lu.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/expected.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::full_piv_lu::decompose {

omnar::Result<FullPivLuDecomposition> factor(const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "FullPivLU input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);
    float amax = 0.0f;
    for (float x : a) amax = std::max(amax, std::abs(x));
    const float threshold = 1e-12f * amax;

    FullPivLuDecomposition d;
    d.n = n;
    d.row_perm.resize(n);
    d.col_perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) d.row_perm[i] = d.col_perm[i] = i;
    d.rank = n;

    for (std::size_t k = 0; k < n; ++k) {
        // Row-major search; only a strictly greater magnitude replaces the best, so a[k][k]
        // wins every tie and otherwise the first maximum does.
        float best = std::abs(a[k * n + k]);
        std::size_t p = k, q = k;
        for (std::size_t i = k; i < n; ++i)
            for (std::size_t j = k; j < n; ++j)
                if (std::abs(a[i * n + j]) > best) {
                    best = std::abs(a[i * n + j]);
                    p = i;
                    q = j;
                }
        if (best <= threshold) {
            d.rank = k;
            break;
        }
        if (p != k) {
            std::swap_ranges(a.begin() + k * n, a.begin() + (k + 1) * n, a.begin() + p * n);
            std::swap(d.row_perm[k], d.row_perm[p]);
            d.sign = static_cast<std::int8_t>(-d.sign);
        }
        if (q != k) {
            for (std::size_t i = 0; i < n; ++i) std::swap(a[i * n + k], a[i * n + q]);
            std::swap(d.col_perm[k], d.col_perm[q]);
            d.sign = static_cast<std::int8_t>(-d.sign);
        }
        const float pivot = a[k * n + k];
        for (std::size_t i = k + 1; i < n; ++i) {
            const float l = a[i * n + k] / pivot;
            a[i * n + k] = l;
            const float* pivot_row = &a[k * n];
            float* row = &a[i * n];
            for (std::size_t c = k + 1; c < n; ++c) row[c] = row[c] - pivot_row[c] * l;
        }
    }
    d.lu = std::move(a);
    return d;
}

}  // namespace omnar_ops::full_piv_lu::decompose
