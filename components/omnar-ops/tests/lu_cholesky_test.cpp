// LU with partial pivoting and Cholesky against reference LAPACK (sgetrf, spotrf), the exact
// small cases, every error text, and views of every layout; their in-place panels under both
// arithmetics against the componentwise backward-error theorems.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/cholesky.hpp"
#include "omnar_ops/lu.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::cholesky::cholesky_decompose;
using omnar_ops::lu::lu_decompose;

// The order parameter changes only how the input is laid out in memory. The seed comes from n
// alone, so the four layouts of one size hold the same logical matrix and share one reference
// computed from the row-major values.
class LuAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(LuAgainstLapack, FactorsPermutationAndSignMatchSgetrf) {
    const auto [n, order] = GetParam();
    const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 7 + 1);
    const auto m = make_matrix(n, n, values, order);
    const auto result = lu_decompose(m.view());
    ASSERT_TRUE(result) << error_text(result);

    const auto ref = lapack_lu(values, n);
    // LAPACK records successive 1-based swaps while perm lists the source row of each factored
    // row, so the swaps are replayed first. For n = 2, ipiv {2, 2} swaps the rows once and then
    // leaves row 2 in place, which gives perm {1, 0}.
    EXPECT_EQ(result->perm, permutation_from_swaps(ref.ipiv));
    // An even number of interchanges gives 1 and an odd number −1; an ipiv of {2, 2} holds one
    // real interchange, so −1.
    EXPECT_EQ(result->sign, interchange_count(ref.ipiv) % 2 == 0 ? 1 : -1);
    const auto lu = values_of(result->lu);
    // The tolerance is absolute near zero and relative for large entries: a reference of 3 allows
    // 4e-4.
    for (std::size_t i = 0; i < n * n; ++i)
        EXPECT_NEAR(lu[i], ref.lu[i], 1e-4 * (1.0 + std::abs(ref.lu[i]))) << i;
    EXPECT_EQ(values, make_matrix(n, n, values).storage) << "input untouched";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LuAgainstLapack,
                         ::testing::Combine(::testing::Values(1, 2, 5, 17, 40),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor,
                                                              Order::ReversedRows, Order::Padded)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

TEST(Lu, SolveAndInverseMatchSgetrs) {
    const std::size_t n = 23;
    const auto values = uniform_24bit(n * n, 99);
    const auto rhs = uniform_24bit(n, 5);
    // The input matrix is a temporary that ends with this statement, so the result must own the
    // factors that the solve below reads.
    const auto result = lu_decompose(make_matrix(n, n, values).view());
    ASSERT_TRUE(result);

    // Two elements beyond the order hold 42, to show that a longer right-hand side is accepted and
    // its tail left alone.
    std::vector<float> b(n + 2, 42.0f);
    // The factors satisfy L·U = P·A, so solving A·x = rhs needs P·rhs. The solve does not permute
    // by itself; the caller must do it first.
    for (std::size_t i = 0; i < n; ++i) b[i] = rhs[result->perm[i]];
    result->solve_in_place(b);
    EXPECT_EQ(b[n], 42.0f);
    EXPECT_EQ(b[n + 1], 42.0f);

    // sgesv overwrites the matrix with its factors and the right-hand side with the solution, so
    // both are copied. It pivots by itself and therefore takes rhs unpermuted.
    std::vector<float> a = values, x = rhs;
    std::vector<lapack_int> ipiv(n);
    ASSERT_EQ(LAPACKE_sgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, ipiv.data(), x.data(), 1), 0);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-3 * (1.0 + std::abs(x[i])));

    const auto inverse = omnar_ops::lu::inv(make_matrix(n, n, values).view());
    ASSERT_TRUE(inverse);
    auto ref = lapack_lu(values, n);
    // sgetri reads the factors and pivots of sgetrf and writes the inverse over the factors, so
    // from here ref.lu holds the inverse.
    ASSERT_EQ(LAPACKE_sgetri(LAPACK_ROW_MAJOR, n, ref.lu.data(), n, ref.ipiv.data()), 0);
    const auto inv = values_of(*inverse);
    for (std::size_t i = 0; i < n * n; ++i)
        EXPECT_NEAR(inv[i], ref.lu[i], 1e-3 * (1.0 + std::abs(ref.lu[i]))) << i;

    // A right-hand side of 22 elements for order 23 ends in a fatal message, not in a returned
    // error.
    EXPECT_EQ(fatal_message([&] {
                  std::vector<float> short_b(n - 1);
                  result->solve_in_place(short_b);
              }),
              "LU solve: right-hand side shorter than the matrix order");
}

TEST(Lu, SmallCasesAreExact) {
    struct Case {
        std::vector<float> a;
        std::vector<float> lu;
        std::vector<std::size_t> perm;
        int sign;
    };
    // The lu field packs both factors: multipliers below the diagonal, U on and above it. In the
    // second case |1| = |−1|, so row 0 stays, the multiplier is −1 and the last entry becomes 5 −
    // (−1)·2 = 7. In the third, 2 beats 0, the rows swap, the multiplier is 0/2 = 0 and the last
    // entry stays 1.
    const Case cases[] = {
        {{3.5f}, {3.5f}, {0}, 1},
        {{1, 2, -1, 5}, {1, 2, -1, 7}, {0, 1}, 1},  // a tie keeps the upper row
        {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0}, -1},   // rows swap
    };
    for (const auto& c : cases) {
        const std::size_t n = c.perm.size();
        const auto result = lu_decompose(make_matrix(n, n, c.a).view());
        ASSERT_TRUE(result) << error_text(result);
        // Exact equality is fair here because every quotient, product and difference in these
        // cases is representable in a float.
        EXPECT_EQ(values_of(result->lu), c.lu);
        EXPECT_EQ(result->perm, c.perm);
        EXPECT_EQ(result->sign, c.sign);
    }
}

TEST(Lu, EmptyMatrixAndInverseOfPermutation) {
    const auto empty = lu_decompose(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->lu.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_TRUE(empty->perm.empty());
    // With no interchange the sign stays 1, for order 0 too.
    EXPECT_EQ(empty->sign, 1);
    const auto empty_inv = empty->inv();
    ASSERT_TRUE(empty_inv);
    EXPECT_EQ(empty_inv->shape(), (omnar::Shape<2>{0, 0}));

    // The inverse of a permutation matrix is its transpose, exactly.
    const std::vector<float> p = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
    const auto inverse = omnar_ops::lu::inv(make_matrix(4, 4, p).view());
    ASSERT_TRUE(inverse);
    // Float equality takes −0 as 0, so the signs of the zeros are left open.
    EXPECT_EQ(values_of(*inverse), transposed(p, 4, 4));
}

TEST(Lu, Errors) {
    const float nan = std::nanf(""), inf = INFINITY;
    // For {1, 2, 2, 4} the pivot is 2, the multiplier 0.5, and the remainder 2 − 0.5·4 = 0, hence
    // column 1. {0, 0, 0, nan} also has a zero first column, yet the non-finite text is expected,
    // so that test has to come before the elimination.
    const std::vector<ErrorCase> cases = {
        {2, 3, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
        {1, 1, {0.0f}, "Storage error: LU pivot column 0 is exactly zero: matrix is singular"},
        {2,
         2,
         {1, 2, 2, 4},
         "Storage error: LU pivot column 1 is exactly zero: matrix is singular"},
        {2, 2, {0, 0, 0, nan}, "Storage error: LU input contains a non-finite value"},
        {2, 2, {1, -inf, 3, 4}, "Storage error: LU input contains a non-finite value"},
    };
    expect_errors(lu_decompose, cases);
    // Inversion must pass on the factorization's refusals with the same texts.
    expect_errors(omnar_ops::lu::inv, cases);
}

class CholeskyAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(CholeskyAgainstLapack, FactorMatchesSpotrf) {
    const auto [n, order] = GetParam();
    // Adding n to the diagonal of a Gram matrix makes it positive definite, so no pivot can be
    // refused and success may be asserted.
    const auto values = gram_plus_n_identity(n, static_cast<std::uint32_t>(n) + 3);
    const auto result = cholesky_decompose(make_matrix(n, n, values, order).view());
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->second, n);

    const auto ref = lapack_cholesky(values, n);
    const auto l = values_of(result->first);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Entries above the diagonal must be exact zeros whatever the input held there, so
            // they are not measured against the reference.
            if (j > i) {
                EXPECT_EQ(l[i * n + j], 0.0f);
            } else {
                EXPECT_NEAR(l[i * n + j], ref[i * n + j], 1e-4 * (1.0 + std::abs(ref[i * n + j])));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CholeskyAgainstLapack,
                         ::testing::Combine(::testing::Values(1, 3, 16, 33),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor,
                                                              Order::ReversedRows, Order::Padded)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

TEST(Cholesky, SmallCasesAndEmpty) {
    const auto empty = cholesky_decompose(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(empty->second, 0u);

    const auto four = cholesky_decompose(make_matrix(1, 1, {4}).view());
    ASSERT_TRUE(four);
    EXPECT_EQ(values_of(four->first), std::vector<float>{2});

    // The upper triangle is never read: 99 has no effect.
    const auto lower_only = cholesky_decompose(make_matrix(2, 2, {4, 99, 2, 5}).view());
    ASSERT_TRUE(lower_only);
    // By hand: √4 = 2, then 2/2 = 1, then √(5 − 1·1) = 2.
    EXPECT_EQ(values_of(lower_only->first), (std::vector<float>{2, 0, 1, 2}));
}

TEST(Cholesky, Errors) {
    // A pivot of exactly 0 is refused like a negative one. For {1, 2, 2, 1} the first column is 1
    // and 2, which leaves 1 − 2·2 = −3 at pivot 1.
    expect_errors(
        cholesky_decompose,
        {
            {3, 2, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [3, 2], rhs [3, 3]"},
            {1,
             1,
             {0},
             "Storage error: Cholesky pivot 0 is non-positive: matrix is not positive-definite"},
            {1,
             1,
             {-1},
             "Storage error: Cholesky pivot 0 is non-positive: matrix is not positive-definite"},
            {2,
             2,
             {1, 2, 2, 1},
             "Storage error: Cholesky pivot 1 is non-positive: matrix is not positive-definite"},
            // The infinity would never be read, but the whole input is tested.
            {2,
             2,
             {4, INFINITY, 2, 5},
             "Storage error: Cholesky input contains a non-finite value"},
        });
}

}  // namespace

// The in-place panels that the GPU decompositions' host steps run (tall blocks, rows > cols, as
// well as square ones), under both arithmetics: the factors reproduce the block within the
// componentwise backward error of the elimination, whatever the order of its sums and with or
// without fused multiply-adds (Higham, Accuracy and Stability, Theorems 9.3 and 10.3):
//   LU        |P·A − L·U| ≤ γ_cols·|L|·|U|, and partial pivoting keeps every |L(i, l)| ≤ 1;
//   Cholesky  |A − L·L₁₁ᵀ| ≤ γ_{cols+1}·|L|·|L₁₁ᵀ| over the lower part, the upper triangle of
//             the leading block exactly 0;
// with γ_k = k·u/(1 − k·u), u = 2⁻²⁴. Worst-case theorems: correct results sit far inside them,
// while a dropped, doubled or misplaced term of an update lands outside.
namespace lu_cholesky_panels {

using namespace omnar_ops_test;
using omnar_ops::Arithmetic;

// One block shape under one arithmetic; rows must be at least cols, since the Cholesky test
// subtracts them as unsigned numbers. The name becomes the test's suffix, so it must be unique and
// free of punctuation.
struct PanelCase {
    const char* name;
    std::size_t rows, cols;
    Arithmetic arithmetic;
};

// Computed in double and meaningful only while k·u < 1. For k = 17 it is about 1.01e-6.
double gamma(std::size_t k) {
    const double u = std::ldexp(1.0, -24);
    return static_cast<double>(k) * u / (1.0 - static_cast<double>(k) * u);
}

class InPlacePanels : public ::testing::TestWithParam<PanelCase> {};

TEST_P(InPlacePanels, LuFactorsReproduceTheRowsTheyExchanged) {
    const auto& c = GetParam();
    const auto values =
        uniform_24bit(c.rows * c.cols, static_cast<std::uint32_t>(c.rows * 31 + c.cols));
    // The elimination overwrites its block, so the original values are kept to compare the product
    // with.
    std::vector<float> a = values;
    // One pivot per column, recording the row exchanged at that step.
    std::vector<std::size_t> pivots(c.cols);
    ASSERT_TRUE(omnar_ops::lu::eliminate_in_place(a, c.rows, c.cols, pivots, c.arithmetic));
    std::vector<std::size_t> perm(c.rows);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    std::int8_t sign = 1;
    // Starting from the identity, replaying the exchanges makes perm[i] the original row that now
    // stands at row i.
    omnar_ops::lu::apply_interchanges(pivots, perm, sign);

    // Two 24-bit floats multiply exactly in double, so the check's own rounding is negligible
    // beside a bound in units of 2⁻²⁴.
    const auto at = [&](std::size_t i, std::size_t j) { return double(a[i * c.cols + j]); };
    double worst = 0.0;
    for (std::size_t i = 0; i < c.rows; ++i)
        for (std::size_t j = 0; j < c.cols; ++j) {
            // (L·U)(i, j) over l ≤ min(i, j), L's diagonal 1 and U the upper part.
            double product = 0.0, magnitude = 0.0;
            for (std::size_t l = 0; l <= std::min(i, j); ++l) {
                // The block stores no unit diagonal: position (i, i) belongs to U. For i = 1, j =
                // 2 the sum is at(1, 0)·at(0, 2) + 1·at(1, 2).
                const double l_il = l == i ? 1.0 : at(i, l);
                if (l < i) {
                    ASSERT_LE(std::abs(l_il), 1.0) << "multiplier (" << i << ", " << l << ")";
                }
                const double u_lj = at(l, j);
                product += l_il * u_lj;
                magnitude += std::abs(l_il * u_lj);
            }
            // The factors describe the exchanged rows, so row i is compared with original row
            // perm[i].
            const double error = std::abs(double(values[perm[i] * c.cols + j]) - product);
            // Each error is a fraction of its own entry's bound, so 1 is the limit at every size.
            // A NaN stays in worst and fails the final comparison, where std::max could drop it.
            worst = test_support::worse(worst, error / (gamma(c.cols) * magnitude));
        }
    EXPECT_LE(worst, 1.0) << "largest |P·A − L·U| over γ_cols·|L|·|U|";
}

TEST_P(InPlacePanels, CholeskyFactorReproducesTheBlock) {
    const auto& c = GetParam();
    // A positive definite leading block over arbitrary rows below it.
    const auto leading = gram_plus_n_identity(c.cols, static_cast<std::uint32_t>(c.cols + 5));
    // A square block gets no rows here; 70 × 17 gets 53 rows, 901 values. Sharing the column count
    // lets them be appended directly in row-major order.
    const auto below =
        uniform_24bit((c.rows - c.cols) * c.cols, static_cast<std::uint32_t>(c.rows));
    std::vector<float> values(leading);
    values.insert(values.end(), below.begin(), below.end());
    std::vector<float> a = values;
    ASSERT_TRUE(omnar_ops::cholesky::factor_lower_in_place(a, c.rows, c.cols, c.arithmetic));

    const auto l = [&](std::size_t i, std::size_t j) { return double(a[i * c.cols + j]); };
    double worst = 0.0;
    for (std::size_t i = 0; i < c.rows; ++i)
        for (std::size_t j = 0; j < c.cols; ++j) {
            // Only the leading block has an upper triangle; rows from cols on are full and are
            // checked in every column.
            if (i < c.cols && j > i) {
                ASSERT_EQ(a[i * c.cols + j], 0.0f) << "upper (" << i << ", " << j << ")";
                continue;
            }
            double product = 0.0, magnitude = 0.0;
            // Row j lies in the leading block, as j < cols, and its factor ends at the diagonal,
            // so terms beyond k = j are zero. The same sum thus covers the triangle and the rows
            // below it.
            for (std::size_t k = 0; k <= j; ++k) {
                product += l(i, k) * l(j, k);
                magnitude += std::abs(l(i, k) * l(j, k));
            }
            const double error = std::abs(double(values[i * c.cols + j]) - product);
            // The bound takes cols + 1 here, one more than for LU.
            worst = test_support::worse(worst, error / (gamma(c.cols + 1) * magnitude));
        }
    EXPECT_LE(worst, 1.0) << "largest |A − L·L₁₁ᵀ| over γ_{cols+1}·|L|·|L₁₁ᵀ|";
}

// Each shape appears under both arithmetics with the same seeds, so a failure in just one of a
// pair points to that arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Blocks, InPlacePanels,
    ::testing::Values(PanelCase{"Square9InOrder", 9, 9, Arithmetic::in_order},
                      PanelCase{"Square9Simd", 9, 9, Arithmetic::simd_kernels},
                      PanelCase{"Tall70x17InOrder", 70, 17, Arithmetic::in_order},
                      PanelCase{"Tall70x17Simd", 70, 17, Arithmetic::simd_kernels},
                      PanelCase{"Tall131x64InOrder", 131, 64, Arithmetic::in_order},
                      PanelCase{"Tall131x64Simd", 131, 64, Arithmetic::simd_kernels}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace lu_cholesky_panels
