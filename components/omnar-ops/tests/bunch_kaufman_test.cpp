// Bunch–Kaufman: pivot choices and D against reference LAPACK's ssytrf (the same pivot rule),
// the reconstruction P·A·Pᵀ = L·D·Lᵀ, the exact small cases and the error texts.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bunch_kaufman.hpp"

namespace {

using namespace omnar_ops_test;
namespace ldl = omnar_ops::bunch_kaufman::decompose;
using Perm = std::vector<std::size_t>;

// Checks the factors alone, without LAPACK. L must be unit lower triangular to the bit, and L·D·Lᵀ
// must give A with its rows and columns reordered by `perm`. Both matrices are read as full n×n
// row-major arrays, so the cost is n⁴ and the orders must stay small.
void expect_reconstructs(const std::vector<float>& a,
                         const omnar_ops::BunchKaufmanDecomposition& f) {
    const std::size_t n = f.n;
    const auto l = values_of(f.l()), d = values_of(f.d());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j >= i) {
                EXPECT_EQ(l[i * n + j], j == i ? 1.0f : 0.0f);
            }
            // The sum runs over all pairs (p, q), not just p = q, because a 2×2 block puts entries
            // of D off the diagonal. It is kept in double so that the check's own rounding stays
            // far below the 1e-4 bound.
            double s = 0;
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t q = 0; q < n; ++q)
                    s += double(l[i * n + p]) * d[p * n + q] * l[j * n + q];
            // `perm[i]` is the original index of the row now at position i. With A = [[1, 2], [2,
            // 4]] and perm = {1, 0}, position (0, 0) is compared with a[1·2 + 1] = 4.
            const double expected = a[f.perm[i] * n + f.perm[j]];
            EXPECT_NEAR(s, expected, 1e-4 * (1.0 + std::abs(expected))) << i << "," << j;
        }
}

// LAPACK's ssytrf (lower, column-major) on `values` against our factorization: the same
// interchanges, the same block structure and D within `rel` of LAPACK's times `d_scale`. Returns
// the number of 2×2 blocks. ipiv[k] > 0 is a 1×1 block with rows k and ipiv[k] swapped;
// ipiv[k] = ipiv[k+1] < 0 a 2×2 block with rows k+1 and -ipiv[k] swapped.
std::size_t expect_matches_ssytrf(const std::vector<float>& values,
                                  const omnar_ops::BunchKaufmanDecomposition& f, double rel,
                                  double d_scale = 1.0) {
    const std::size_t n = f.n;
    // ssytrf overwrites its input with L and D, so it works on a copy. `values` is symmetric, so
    // the row-major array can be passed as column-major unchanged.
    std::vector<float> ref = values;
    std::vector<lapack_int> ipiv(n);
    // Only a negative return means a bad argument. A positive one reports an exactly zero pivot in
    // D, with the factorization still completed, so it is accepted.
    EXPECT_GE(LAPACKE_ssytrf(LAPACK_COL_MAJOR, 'L', n, ref.data(), n, ipiv.data()), 0);
    // The largest diagonal entry of D sets an absolute floor for the tolerance. Without it, an
    // entry that is small through cancellation would be held to a relative error that float cannot
    // deliver.
    float dmax = 0.0f;
    for (std::size_t k = 0; k < n; ++k) dmax = std::max(dmax, std::abs(ref[k * n + k]));
    Perm perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    std::vector<bool> blocks(n, false);
    std::size_t count = 0;
    const auto expect_d = [&](std::size_t i, std::size_t j) {
        const double expected = ref[j * n + i] * d_scale;  // column-major (i, j)
        // `expected` already carries `d_scale`, while `dmax` is still in LAPACK's scale and has to
        // be multiplied here.
        EXPECT_NEAR(f.d_values[i * n + j], expected, rel * (dmax * d_scale + std::abs(expected)))
            << i << "," << j;
    };
    // Replays LAPACK's interchanges in order on an identity permutation. k moves on by the size of
    // each block, so the second ipiv entry of a 2×2 block is never read as a block of its own.
    for (std::size_t k = 0; k < n;) {
        if (ipiv[k] > 0) {
            // ipiv counts from 1, hence the -1. An entry equal to k + 1 swaps the row with itself,
            // which means no interchange.
            std::swap(perm[k], perm[static_cast<std::size_t>(ipiv[k] - 1)]);
            expect_d(k, k);
            k += 1;
        } else {
            // Row k stays in place and only row k + 1 moves. For ipiv = {-2, -2} at k = 0 the
            // partner is 2 - 1 = 1, so nothing changes.
            std::swap(perm[k + 1], perm[static_cast<std::size_t>(-ipiv[k] - 1)]);
            // Only the first index of a block is marked. A single 2×2 block of order 2 gives
            // {true, false}.
            blocks[k] = true;
            ++count;
            // ssytrf with 'L' leaves the upper triangle alone, so only the three lower entries of
            // the block can be compared.
            for (auto [i, j] : {std::pair{k, k}, std::pair{k + 1, k}, std::pair{k + 1, k + 1}})
                expect_d(i, j);
            k += 2;
        }
    }
    EXPECT_EQ(f.perm, perm);
    EXPECT_EQ(f.is_2x2, blocks);
    return count;
}

TEST(BunchKaufman, PivotsAndBlocksMatchSsytrf) {
    std::size_t blocks_seen = 0;  // the table must reach the 2×2 path
    for (std::size_t n : {2u, 3u, 8u, 21u}) {
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            // The seed mixes in the order, so each size and round draws its own matrix.
            const auto values =
                symmetrized(uniform_24bit(n * n, seed * 31 + static_cast<std::uint32_t>(n)), n);
            // The temporary matrix lives until the end of this full expression, long enough for
            // `factor` to read the view.
            const auto result = ldl::factor(make_matrix(n, n, values, Order::ColumnMajor).view());
            ASSERT_TRUE(result) << error_text(result);
            expect_reconstructs(values, *result);
            blocks_seen += expect_matches_ssytrf(values, *result, 1e-4);
        }
    }
    EXPECT_GT(blocks_seen, 3u);
}

// A symmetric matrix with a weak diagonal, so that 2×2 pivots are common, times `scale`.
std::vector<float> weak_diagonal_values(std::size_t n, std::uint32_t seed, float scale) {
    auto a = symmetrized(uniform_24bit(n * n, seed), n);
    // Shrinking the diagonal twentyfold makes most diagonal entries lose the pivot test against
    // their column. The scaling below treats mirrored entries alike, so the matrix stays exactly
    // symmetric even where products round to subnormals.
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] *= 0.05f;
    for (float& x : a) x *= scale;
    return a;
}

// ‖L·D·Lᵀ − P·A·Pᵀ‖ / ‖A‖ (Frobenius), after checking that L and D are finite.
double relative_reconstruction_error(const std::vector<float>& a,
                                     const omnar_ops::BunchKaufmanDecomposition& f) {
    const std::size_t n = f.n;
    const auto l = values_of(f.l()), d = values_of(f.d());
    // The squares are summed in double: at 1e30 they reach 1e60, which float cannot hold. `a` must
    // have a nonzero entry, since the result is divided by its norm.
    double norm = 0.0, err = 0.0;
    for (const float x : a) norm += double(x) * x;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_TRUE(std::isfinite(l[i * n + j]) && std::isfinite(d[i * n + j]))
                << i << "," << j;
            double s = 0;
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t q = 0; q < n; ++q)
                    s += double(l[i * n + p]) * d[p * n + q] * l[j * n + q];
            const double diff = s - a[f.perm[i] * n + f.perm[j]];
            err += diff * diff;
        }
    return std::sqrt(err / norm);
}

class BunchKaufmanScale : public ::testing::TestWithParam<float> {};

// At every scale of float the factorization is finite, reconstructs P·A·Pᵀ within a few
// n·eps·‖A‖ and makes ssytrf's pivot choices.
TEST_P(BunchKaufmanScale, FactorsAtEveryScale) {
    const float scale = GetParam();
    std::size_t blocks_seen = 0;
    for (const std::size_t n : {2u, 3u, 9u, 16u}) {
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            // The seed does not depend on the scale, so each parameter factors the same draws and
            // only the magnitude changes.
            const auto a =
                weak_diagonal_values(n, seed + 500 * static_cast<std::uint32_t>(n), scale);
            const auto f = ldl::factor(make_matrix(n, n, a).view());
            ASSERT_TRUE(f) << error_text(f);
            EXPECT_LT(relative_reconstruction_error(a, *f),
                      10.0 * n * std::numeric_limits<float>::epsilon())
                << n << " seed " << seed;
            blocks_seen += expect_matches_ssytrf(a, *f, 1e-4);
        }
    }
    EXPECT_GT(blocks_seen, 5u);
}

// A matrix whose entries are all subnormal (where ssytrf itself breaks down) factors as its
// normal multiple 2^127·A does in ssytrf: the same pivots and blocks, D scaled down, L finite.
TEST(BunchKaufman, SubnormalMatricesFactorLikeTheirNormalMultiples) {
    std::size_t blocks_seen = 0;
    for (const float scale : {5e-39f, 1e-39f})
        for (const std::size_t n : {2u, 3u, 9u, 16u})
            for (std::uint32_t seed = 0; seed < 3; ++seed) {
                const auto a =
                    weak_diagonal_values(n, seed + 500 * static_cast<std::uint32_t>(n), scale);
                const auto f = ldl::factor(make_matrix(n, n, a).view());
                ASSERT_TRUE(f) << error_text(f);
                // D's entries round to the subnormal spacing 2^-149.
                const double quantum = n * std::ldexp(1.0, -149) / (scale * n);
                // The factors n in `quantum` cancel, leaving 2^-149 / scale. That is about 1.4e-6
                // at 1e-39, added to the usual rounding bound of 1.9e-5 at n = 16.
                EXPECT_LT(relative_reconstruction_error(a, *f),
                          10.0 * n * std::numeric_limits<float>::epsilon() + quantum)
                    << scale << " n " << n << " seed " << seed;
                std::vector<float> normal = a;
                // Multiplying by 2^127 is exact here, since each result is a normal float. Scaling
                // the stored values, rather than drawing again at a larger scale, keeps the
                // rounding they already took when they became subnormal.
                for (float& x : normal) x = std::ldexp(x, 127);
                blocks_seen += expect_matches_ssytrf(normal, *f, 1e-4, std::ldexp(1.0, -127));
            }
    EXPECT_GT(blocks_seen, 5u);
}

// The scales lie on both sides of where a product of two entries leaves float. 1e19 squared is
// 1e38 and still fits, 1e20 squared overflows, and 1e-25 squared underflows to zero.
INSTANTIATE_TEST_SUITE_P(Scales, BunchKaufmanScale,
                         ::testing::Values(1e-30f, 1e-25f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e20f,
                                           1e30f));

// The factorization as it was before the scale-safe forms, with the plain products in the pivot
// test and the 2×2 determinant (a row-major working matrix, both triangles updated).
struct PlainFactors {
    // Both are full n×n row-major arrays, laid out like `l_values` and `d_values` so that they can
    // be compared directly.
    std::vector<float> l, d;
    Perm perm;
};

// Works on its own copy of `a`. Each pass picks a 1×1 or 2×2 pivot at k, stores it in D, writes
// the columns of L and subtracts their contribution from the trailing matrix. The results are
// compared bit for bit, so the order of the float operations matters: regrouping a product or sum
// can change the last bit.
PlainFactors plain_products_factor(std::vector<float> a, std::size_t n) {
    // Equals (1 + √17)/8, the Bunch–Kaufman threshold for when a diagonal entry is large enough to
    // serve as a pivot.
    constexpr float alpha = 0.6403882f;
    PlainFactors f{std::vector<float>(n * n, 0.0f), std::vector<float>(n * n, 0.0f), Perm(n)};
    std::iota(f.perm.begin(), f.perm.end(), 0);
    for (std::size_t i = 0; i < n; ++i) f.l[i * n + i] = 1.0f;
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return a[i * n + j]; };
    // Swaps rows and then columns i and j, which keeps the working matrix symmetric. In L only the
    // first c columns are finished, so only those follow the interchange; the unit diagonal must
    // stay put.
    const auto swap = [&](std::size_t i, std::size_t j, std::size_t c) {
        if (i == j) return;
        for (std::size_t t = 0; t < n; ++t) std::swap(at(i, t), at(j, t));
        for (std::size_t t = 0; t < n; ++t) std::swap(at(t, i), at(t, j));
        for (std::size_t t = 0; t < c; ++t) std::swap(f.l[i * n + t], f.l[j * n + t]);
        std::swap(f.perm[i], f.perm[j]);
    };
    for (std::size_t k = 0; k < n;) {
        float lambda = 0.0f;
        std::size_t r = k + 1;
        // The strict comparison keeps the lowest row on ties. `r` is assigned inside the index
        // expression, so it always names the row that gave `lambda`.
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(at(i, k)) > lambda) lambda = std::abs(at(r = i, k));
        bool two = false;
        // A zero `lambda` means there is nothing left to eliminate in the column. It then becomes
        // a 1×1 block without interchange, even when its diagonal entry is zero.
        if (lambda != 0.0f && std::abs(at(k, k)) < alpha * lambda) {
            float sigma = 0.0f;
            // Largest off-diagonal entry of column r in the trailing matrix. Starting at k
            // includes a(k, r), so sigma is never below lambda.
            for (std::size_t i = k; i < n; ++i)
                if (i != r) sigma = std::max(sigma, std::abs(at(i, r)));
            // The empty branch keeps a(k, k) as a 1×1 pivot: it is small beside its own column but
            // acceptable given the size of column r. These products can overflow or underflow, so
            // this routine is only run at moderate scales.
            if (std::abs(at(k, k)) * sigma >= lambda * (alpha * lambda)) {
            } else if (std::abs(at(r, r)) >= alpha * sigma) {
                swap(k, r, k);
            } else {
                swap(k + 1, r, k);
                two = true;
            }
        }
        if (two) {
            // When the 2×2 path is chosen, |b·e| < alpha²·c², about 0.41·c². The determinant is
            // therefore negative and cannot vanish unless the products leave float's range.
            const float b = at(k, k), c = at(k, k + 1), e = at(k + 1, k + 1), det = b * e - c * c;
            f.d[k * n + k] = b, f.d[k * n + k + 1] = f.d[(k + 1) * n + k] = c,
                        f.d[(k + 1) * n + k + 1] = e;
            // The entries of the inverse block, [[p, q], [q, s]]. Each row of L is the matching
            // row of the two pivot columns times this inverse.
            const float p = e / det, q = -c / det, s = b / det;
            for (std::size_t i = k + 2; i < n; ++i) {
                f.l[i * n + k] = q * at(i, k + 1) + p * at(i, k);
                f.l[i * n + k + 1] = s * at(i, k + 1) + q * at(i, k);
            }
            // Rows k and k + 1 are read but not written, so the pivot rows keep their values
            // throughout the update.
            for (std::size_t i = k + 2; i < n; ++i)
                for (std::size_t j = k + 2; j < n; ++j)
                    at(i, j) =
                        at(i, j) - (at(k, j) * f.l[i * n + k] + at(k + 1, j) * f.l[i * n + k + 1]);
            k += 2;
            continue;
        }
        f.d[k * n + k] = at(k, k);
        // Skipping a zero column also avoids dividing by a zero pivot. With `lambda` nonzero, a
        // zero a(k, k) would have led to an interchange or a 2×2 block.
        if (lambda != 0.0f) {
            for (std::size_t i = k + 1; i < n; ++i) f.l[i * n + k] = at(i, k) / at(k, k);
            for (std::size_t i = k + 1; i < n; ++i)
                for (std::size_t m = k + 1; m < n; ++m)
                    at(i, m) = at(i, m) - at(k, m) * f.l[i * n + k];
        }
        k += 1;
    }
    return f;
}

TEST(BunchKaufman, InRangeMatricesKeepThePlainProducts) {
    for (const float scale : {1e-12f, 1e-3f, 1.0f, 1e9f})
        for (const std::size_t n : {3u, 9u, 16u})
            for (std::uint32_t seed = 0; seed < 4; ++seed) {
                // Entries from about 1e-12 to 1e9 have squares from 1e-24 to 1e18, well inside
                // float, so the plain products lose nothing to range and exact equality can be
                // required.
                const auto a = weak_diagonal_values(n, seed + 900, scale);
                const auto f = ldl::factor(make_matrix(n, n, a).view());
                ASSERT_TRUE(f) << error_text(f);
                const auto expected = plain_products_factor(a, n);
                EXPECT_EQ(f->l_values, expected.l);
                EXPECT_EQ(f->d_values, expected.d);
                EXPECT_EQ(f->perm, expected.perm);
            }
}

TEST(BunchKaufman, ExactSmallCases) {
    struct Case {
        std::size_t n;
        std::vector<float> a, l, d;
        Perm perm;
        std::vector<bool> is_2x2;
    };
    const Case cases[] = {
        {1, {2.5f}, {1}, {2.5f}, {0}, {false}},
        {1, {0}, {1}, {0}, {0}, {false}},
        {2, {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 0}, {0, 1}, {true, false}},      // 2×2 block, no
                                                                                   // interchange
        {2, {1, 2, 2, 4}, {1, 0, 0.5f, 1}, {4, 0, 0, 0}, {1, 0}, {false, false}},  // interchange;
                                                                                   // zero block
        {3,
         std::vector<float>(9, 0.0f),
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         std::vector<float>(9, 0.0f),
         {0, 1, 2},
         {false, false, false}},
    };
    // In the fourth case lambda = 2 and a(0, 0) = 1 fails both tests (1 < 1.28, then 2 < 2.56),
    // while a(1, 1) = 4 passes 1.28. Row 1 moves up, L gets 2/4 = 0.5 and the remainder is 1 -
    // 2·0.5 = 0, giving the zero block.
    for (const auto& c : cases) {
        const auto result = ldl::factor(make_matrix(c.n, c.n, c.a).view());
        ASSERT_TRUE(result) << error_text(result);
        EXPECT_EQ(values_of(result->l()), c.l);
        EXPECT_EQ(values_of(result->d()), c.d);
        EXPECT_EQ(result->perm, c.perm);
        EXPECT_EQ(result->is_2x2, c.is_2x2);
        EXPECT_EQ(result->n, c.n);
    }
    const auto empty = ldl::factor(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->n, 0u);
    EXPECT_TRUE(empty->perm.empty() && empty->l_values.empty() && empty->d_values.empty() &&
                empty->is_2x2.empty());
}

TEST(BunchKaufman, SymmetryToleranceIsRelativeToTheLargestEntry) {
    // 16·eps of 1e4 is about 0.019: a difference of 2^-7 is accepted and the lower entry is used
    // as it stands; 2^-5 is not.
    const float big = 10000.0f;
    const auto accepted = ldl::factor(make_matrix(2, 2, {big, 2, 2 + 0x1p-7f, 1}).view());
    ASSERT_TRUE(accepted) << error_text(accepted);
    // L(1, 0) is the lower entry over the pivot. Averaging the two triangles would give (2 +
    // 2^-8)/big and fail here.
    EXPECT_EQ(accepted->l_values[2], (2 + 0x1p-7f) / big);
    EXPECT_EQ(error_text(ldl::factor(make_matrix(2, 2, {big, 2, 2 + 0x1p-5f, 1}).view())),
              "Storage error: Bunch-Kaufman requires a symmetric matrix");
}

TEST(BunchKaufman, Errors) {
    // In the third case the entries 5 and NaN also break symmetry, so the text shows which test
    // ran first.
    expect_errors(
        ldl::factor,
        {
            {2, 3, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
            {2, 2, {1, 2, 2.5f, 1}, "Storage error: Bunch-Kaufman requires a symmetric matrix"},
            // The non-finite test comes before the symmetry test.
            {2,
             2,
             {1, 5, std::nanf(""), 1},
             "Storage error: Bunch-Kaufman input contains a non-finite value"},
            {2,
             2,
             {1, 2, 3, -INFINITY},
             "Storage error: Bunch-Kaufman input contains a non-finite value"},
        });
}

}  // namespace
