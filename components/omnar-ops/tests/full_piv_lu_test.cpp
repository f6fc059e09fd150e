// Full-pivot LU against reference LAPACK's complete-pivoting sgetc2, the exact small cases
// (ties, rank deficiency, the zero matrix) and the error texts.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/full_piv_lu.hpp"

namespace {

using namespace omnar_ops_test;
namespace full_lu = omnar_ops::full_piv_lu::decompose;
using Perm = std::vector<std::size_t>;

}  // namespace

// Reference LAPACK's LU with complete pivoting (no LAPACKE wrapper exists); column-major.
extern "C" void sgetc2_(const int* n, float* a, const int* lda, int* ipiv, int* jpiv, int* info);

namespace {

// The two implementations must choose the same pivots, since permutations are compared exactly and
// only the factors get a tolerance.
TEST(FullPivLu, MatchesSgetc2OnRandomMatrices) {
    for (std::size_t n : {1u, 2u, 6u, 19u}) {
        for (Order order : {Order::RowMajor, Order::ColumnMajor, Order::ReversedRows}) {
            // The seed depends on n alone, so all three layouts present the same logical matrix
            // and share one expected result.
            const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) + 40);
            const auto result = full_lu::factor(make_matrix(n, n, values, order).view());
            ASSERT_TRUE(result) << error_text(result);

            // sgetc2 works in place on column-major storage, so it gets a transposed copy and
            // values stays intact.
            std::vector<float> column_major = transposed(values, n, n);
            std::vector<lapack_int> ipiv(n), jpiv(n);
            const int order_n = static_cast<int>(n);
            int info = 0;
            sgetc2_(&order_n, column_major.data(), &order_n, ipiv.data(), jpiv.data(), &info);
            // A positive info means that sgetc2 replaced a too small pivot, after which its
            // factors would no longer be a plain reference.
            ASSERT_EQ(info, 0);
            std::vector<float> ref(n * n);
            // Back to row-major, the order in which result->lu is stored.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) ref[i * n + j] = column_major[j * n + i];
            EXPECT_EQ(result->rank, n);
            EXPECT_EQ(result->n, n);
            // LAPACK records a sequence of interchanges, whereas the result holds the final
            // permutation, so the sequence is converted before comparing.
            EXPECT_EQ(result->row_perm, permutation_from_swaps(ipiv)) << n << order_name(order);
            EXPECT_EQ(result->col_perm, permutation_from_swaps(jpiv)) << n << order_name(order);
            // Every interchange of rows or columns flips the determinant's sign, so only the
            // parity of the total counts: 3 row and 2 column swaps give −1.
            const int swaps = interchange_count(ipiv) + interchange_count(jpiv);
            EXPECT_EQ(result->sign, swaps % 2 == 0 ? 1 : -1);
            // The tolerance is relative for large entries and about 1e-4 absolute near zero.
            for (std::size_t i = 0; i < n * n; ++i)
                EXPECT_NEAR(result->lu[i], ref[i], 1e-4 * (1.0 + std::abs(ref[i])))
                    << n << " " << i;
        }
    }
}

TEST(FullPivLu, ExactSmallCases) {
    struct Case {
        std::size_t n;
        std::vector<float> a;
        std::vector<float> lu;
        Perm rows, cols;
        std::size_t rank;
        int sign;
    };
    // In {1, 2, 3, 4} the pivot 4 moves to the front, giving rows (4, 3) and (2, 1); the
    // multiplier is 2/4 = 0.5 and the remainder 1 − 0.5·3 = −0.5. The inputs are chosen so that
    // every step is exact in float, which allows comparison by equality. Once the remainder is
    // zero the rank stops growing and the remaining permutation entries stay in place.
    const Case cases[] = {
        {0, {}, {}, {}, {}, 0, 1},
        {2, {1, 2, 3, 4}, {4, 3, 0.5f, -0.5f}, {1, 0}, {1, 0}, 2, 1},  // both swap: sign back to +1
        {2, {1, 2, 2, 4}, {4, 2, 0.5f, 0}, {1, 0}, {1, 0}, 1, 1},      // the remainder is exactly 0
        {2, {5, 5, 5, 5}, {5, 5, 1, 0}, {0, 1}, {0, 1}, 1, 1},         // ties go to a[k][k]
        {3, std::vector<float>(9, 0.0f), std::vector<float>(9, 0.0f), {0, 1, 2}, {0, 1, 2}, 0, 1},
        {2, {0, 0, 0, 3}, {3, 0, 0, 0}, {1, 0}, {1, 0}, 1, 1},
    };
    for (const auto& c : cases) {
        const auto result = full_lu::factor(make_matrix(c.n, c.n, c.a).view());
        ASSERT_TRUE(result) << error_text(result);
        EXPECT_EQ(result->lu, c.lu);
        EXPECT_EQ(result->row_perm, c.rows);
        EXPECT_EQ(result->col_perm, c.cols);
        EXPECT_EQ(result->rank, c.rank);
        EXPECT_EQ(result->n, c.n);
        EXPECT_EQ(result->sign, c.sign);
    }
}

// A[row_perm][:, col_perm] = L·U + R, with L's and U's parts limited to the first `rank`
// columns and rows and R the unreduced trailing block.
void expect_reconstructs(const std::vector<float>& a, const omnar_ops::FullPivLuDecomposition& f) {
    // Expects L and U packed in one row-major array: multipliers below the diagonal with L's unit
    // diagonal implied, U on and above it.
    const std::size_t n = f.n, rank = f.rank;
    // Widening to double keeps the check's own rounding well below the float error it measures.
    const auto lu = [&](std::size_t i, std::size_t j) { return double(f.lu[i * n + j]); };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Past the rank in both directions the stored entry is still the unreduced remainder,
            // so it is added as it stands.
            double s = i >= rank && j >= rank ? lu(i, j) : 0.0;
            // L(i, t) is zero for t > i and U(t, j) for t > j, so the sum stops at the smaller
            // index. With rank 2, entry (2, 1) is lu(2,0)·lu(0,1) + lu(2,1)·lu(1,1).
            for (std::size_t t = 0; t < rank && t <= i && t <= j; ++t)
                s += (t == i ? 1.0 : lu(i, t)) * lu(t, j);
            // The permutations map a position in the factors to the original row or column, not
            // the reverse.
            const double expected = a[f.row_perm[i] * n + f.col_perm[j]];
            EXPECT_NEAR(s, expected, 1e-5 * (1.0 + std::abs(expected))) << i << "," << j;
        }
}

TEST(FullPivLu, ReconstructsAndCountsRank) {
    // Row 1 is twice row 0: the remainder after the first step is exactly zero in that row.
    const std::vector<float> exact = {1, 2, 3, 2, 4, 6, 1, 1, 1};
    // The pivot 6 comes first. Row (1, 2, 3) has multiplier 0.5 and cancels exactly, while row (1,
    // 1, 1) leaves 1/3 and 2/3; 2/3 is the second and last pivot, hence rank 2.
    const auto deficient = full_lu::factor(make_matrix(3, 3, exact).view());
    ASSERT_TRUE(deficient);
    EXPECT_EQ(deficient->rank, 2u);
    expect_reconstructs(exact, *deficient);

    const std::size_t n = 15;
    const auto values = uniform_24bit(n * n, 77);
    const auto full = full_lu::factor(make_matrix(n, n, values, Order::Padded).view());
    ASSERT_TRUE(full);
    // At full rank the trailing block is empty, so the reconstruction below rests on L·U alone.
    EXPECT_EQ(full->rank, n);
    expect_reconstructs(values, *full);
}

// The non-finite values sit at different places, the last in the final element, so a scan that
// ended early would miss one. The shape case expects the square of the row count as the right-hand
// shape.
TEST(FullPivLu, Errors) {
    expect_errors(full_lu::factor, {
                              {2, 3, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
                              {2,
                               2,
                               {1, 2, std::nanf(""), 4},
                               "Storage error: FullPivLU input contains a non-finite value"},
                              {2,
                               2,
                               {1, INFINITY, 3, 4},
                               "Storage error: FullPivLU input contains a non-finite value"},
                              {2,
                               2,
                               {1, 2, 3, -INFINITY},
                               "Storage error: FullPivLU input contains a non-finite value"},
                          });
}

}  // namespace
