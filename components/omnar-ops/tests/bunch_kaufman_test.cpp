// Bunch–Kaufman: pivot choices and D against reference LAPACK's ssytrf (the same pivot rule),
// the reconstruction P·A·Pᵀ = L·D·Lᵀ, the exact small cases and the error texts.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bunch_kaufman.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::bunch_kaufman::decompose::factor;
using Perm = std::vector<std::size_t>;

std::vector<float> symmetric_values(std::size_t n, std::uint32_t seed) {
    auto a = random_values(n * n, seed);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
    return a;
}

void expect_reconstructs(const std::vector<float>& a, const omnar_ops::BunchKaufmanDecomposition& f) {
    const std::size_t n = f.n;
    const auto l = values_of(f.l()), d = values_of(f.d());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j >= i) {
                EXPECT_EQ(l[i * n + j], j == i ? 1.0f : 0.0f);
            }
            double s = 0;
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t q = 0; q < n; ++q) s += double(l[i * n + p]) * d[p * n + q] * l[j * n + q];
            const double expected = a[f.perm[i] * n + f.perm[j]];
            EXPECT_NEAR(s, expected, 1e-4 * (1.0 + std::abs(expected))) << i << "," << j;
        }
}

TEST(BunchKaufman, PivotsAndBlocksMatchSsytrf) {
    std::size_t blocks_seen = 0;  // the table must reach the 2×2 path
    for (std::size_t n : {2u, 3u, 8u, 21u}) {
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            const auto values = symmetric_values(n, seed * 31 + static_cast<std::uint32_t>(n));
            const auto result = factor(make_matrix(n, n, values, Order::ColumnMajor).view());
            ASSERT_TRUE(result) << error_text(result);
            expect_reconstructs(values, *result);

            // LAPACK (lower, column-major): ipiv[k] > 0 is a 1×1 block with rows k and ipiv[k]
            // swapped; ipiv[k] = ipiv[k+1] < 0 a 2×2 block with rows k+1 and -ipiv[k] swapped.
            std::vector<float> ref = values;
            std::vector<lapack_int> ipiv(n);
            ASSERT_GE(LAPACKE_ssytrf(LAPACK_COL_MAJOR, 'L', n, ref.data(), n, ipiv.data()), 0);
            Perm perm(n);
            std::iota(perm.begin(), perm.end(), 0);
            std::vector<bool> blocks(n, false);
            for (std::size_t k = 0; k < n;) {
                if (ipiv[k] > 0) {
                    std::swap(perm[k], perm[static_cast<std::size_t>(ipiv[k] - 1)]);
                    EXPECT_NEAR(result->d_values[k * n + k], ref[k * n + k], 1e-4 * (1 + std::abs(ref[k * n + k])));
                    k += 1;
                } else {
                    std::swap(perm[k + 1], perm[static_cast<std::size_t>(-ipiv[k] - 1)]);
                    blocks[k] = true;
                    ++blocks_seen;
                    for (auto [i, j] : {std::pair{k, k}, std::pair{k + 1, k}, std::pair{k + 1, k + 1}}) {
                        const float expected = ref[j * n + i];  // column-major (i, j)
                        EXPECT_NEAR(result->d_values[i * n + j], expected, 1e-4 * (1 + std::abs(expected)));
                    }
                    k += 2;
                }
            }
            EXPECT_EQ(result->perm, perm) << n << " seed " << seed;
            EXPECT_EQ(result->is_2x2, blocks) << n << " seed " << seed;
        }
    }
    EXPECT_GT(blocks_seen, 3u);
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
        {2, {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 0}, {0, 1}, {true, false}},     // 2×2 block, no interchange
        {2, {1, 2, 2, 4}, {1, 0, 0.5f, 1}, {4, 0, 0, 0}, {1, 0}, {false, false}},  // interchange; zero block
        {3, std::vector<float>(9, 0.0f), {1, 0, 0, 0, 1, 0, 0, 0, 1}, std::vector<float>(9, 0.0f), {0, 1, 2},
         {false, false, false}},
    };
    for (const auto& c : cases) {
        const auto result = factor(make_matrix(c.n, c.n, c.a).view());
        ASSERT_TRUE(result) << error_text(result);
        EXPECT_EQ(values_of(result->l()), c.l);
        EXPECT_EQ(values_of(result->d()), c.d);
        EXPECT_EQ(result->perm, c.perm);
        EXPECT_EQ(result->is_2x2, c.is_2x2);
        EXPECT_EQ(result->n, c.n);
    }
    const auto empty = factor(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->n, 0u);
    EXPECT_TRUE(empty->perm.empty() && empty->l_values.empty() && empty->d_values.empty() && empty->is_2x2.empty());
}

TEST(BunchKaufman, SymmetryToleranceIsRelativeToTheLargestEntry) {
    // 1e-9 of 1e4 is 1e-5: a difference of 2^-20 (about 9.5e-7) is accepted and the lower
    // entry is used as it stands; 2^-16 is not.
    const float big = 10000.0f;
    const auto accepted = factor(make_matrix(2, 2, {big, 2, 2 + 0x1p-20f, 1}).view());
    ASSERT_TRUE(accepted) << error_text(accepted);
    EXPECT_EQ(accepted->l_values[2], (2 + 0x1p-20f) / big);
    EXPECT_EQ(error_text(factor(make_matrix(2, 2, {big, 2, 2 + 0x1p-16f, 1}).view())),
              "Storage error: Bunch-Kaufman requires a symmetric matrix");
}

TEST(BunchKaufman, Errors) {
    expect_errors(factor, {
                              {2, 3, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
                              {2, 2, {1, 2, 2.5f, 1}, "Storage error: Bunch-Kaufman requires a symmetric matrix"},
                              // The non-finite test comes before the symmetry test.
                              {2, 2, {1, 5, std::nanf(""), 1}, "Storage error: Bunch-Kaufman input contains a non-finite value"},
                              {2, 2, {1, 2, 3, -INFINITY}, "Storage error: Bunch-Kaufman input contains a non-finite value"},
                          });
}

}  // namespace
