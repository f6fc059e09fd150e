// LU with partial pivoting and Cholesky against reference LAPACK (sgetrf, spotrf), the exact
// small cases, every error text, and views of every layout.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/cholesky.hpp"
#include "omnar_ops/lu.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::cholesky::cholesky_decompose;
using omnar_ops::lu::lu_decompose;

class LuAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(LuAgainstLapack, FactorsPermutationAndSignMatchSgetrf) {
    const auto [n, order] = GetParam();
    const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 7 + 1);
    const auto m = make_matrix(n, n, values, order);
    const auto result = lu_decompose(m.view());
    ASSERT_TRUE(result) << error_text(result);

    const auto ref = lapack_lu(values, n);
    EXPECT_EQ(result->perm, permutation_from_swaps(ref.ipiv));
    EXPECT_EQ(result->sign, interchange_count(ref.ipiv) % 2 == 0 ? 1 : -1);
    const auto lu = values_of(result->lu);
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
    const auto result = lu_decompose(make_matrix(n, n, values).view());
    ASSERT_TRUE(result);

    std::vector<float> b(n + 2, 42.0f);
    for (std::size_t i = 0; i < n; ++i) b[i] = rhs[result->perm[i]];
    result->solve_in_place(b);
    EXPECT_EQ(b[n], 42.0f);
    EXPECT_EQ(b[n + 1], 42.0f);

    std::vector<float> a = values, x = rhs;
    std::vector<lapack_int> ipiv(n);
    ASSERT_EQ(LAPACKE_sgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, ipiv.data(), x.data(), 1), 0);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-3 * (1.0 + std::abs(x[i])));

    const auto inverse = omnar_ops::lu::inv(make_matrix(n, n, values).view());
    ASSERT_TRUE(inverse);
    auto ref = lapack_lu(values, n);
    ASSERT_EQ(LAPACKE_sgetri(LAPACK_ROW_MAJOR, n, ref.lu.data(), n, ref.ipiv.data()), 0);
    const auto inv = values_of(*inverse);
    for (std::size_t i = 0; i < n * n; ++i)
        EXPECT_NEAR(inv[i], ref.lu[i], 1e-3 * (1.0 + std::abs(ref.lu[i]))) << i;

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
    const Case cases[] = {
        {{3.5f}, {3.5f}, {0}, 1},
        {{1, 2, -1, 5}, {1, 2, -1, 7}, {0, 1}, 1},  // a tie keeps the upper row
        {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0}, -1},   // rows swap
    };
    for (const auto& c : cases) {
        const std::size_t n = c.perm.size();
        const auto result = lu_decompose(make_matrix(n, n, c.a).view());
        ASSERT_TRUE(result) << error_text(result);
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
    EXPECT_EQ(empty->sign, 1);
    const auto empty_inv = empty->inv();
    ASSERT_TRUE(empty_inv);
    EXPECT_EQ(empty_inv->shape(), (omnar::Shape<2>{0, 0}));

    // The inverse of a permutation matrix is its transpose, exactly.
    const std::vector<float> p = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
    const auto inverse = omnar_ops::lu::inv(make_matrix(4, 4, p).view());
    ASSERT_TRUE(inverse);
    EXPECT_EQ(values_of(*inverse), transposed(p, 4, 4));
}

TEST(Lu, Errors) {
    const float nan = std::nanf(""), inf = INFINITY;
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
    expect_errors(omnar_ops::lu::inv, cases);
}

class CholeskyAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(CholeskyAgainstLapack, FactorMatchesSpotrf) {
    const auto [n, order] = GetParam();
    const auto values = gram_plus_n_identity(n, static_cast<std::uint32_t>(n) + 3);
    const auto result = cholesky_decompose(make_matrix(n, n, values, order).view());
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->second, n);

    const auto ref = lapack_cholesky(values, n);
    const auto l = values_of(result->first);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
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
    EXPECT_EQ(values_of(lower_only->first), (std::vector<float>{2, 0, 1, 2}));
}

TEST(Cholesky, Errors) {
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
