// The host panel factorizations: the worked examples with their exact float32 results, every
// refusal with its text, and reconstruction identities (P A = L U, Q R = A, L L^T = A) checked
// in double precision over blocked drivers that use the panels as the GPU decompositions do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "base/expected.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_core/float_text.hpp"

namespace {

namespace dec = tarvex_core::domain::decomposition;
using omnar::Layout;
using tarvex_core::TarvexError;
using tarvex_core::to_string;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row-major values from -1 to 1. A seed repeats its values with the same standard library, but the
// distribution's mapping may differ between libraries, so tests should not depend on exact
// entries.
std::vector<float> random_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
    std::vector<float> values(rows * cols);
    for (float& v : values) v = dist(gen);
    return values;
}

// B B^T + n I: symmetric positive definite and well conditioned.
std::vector<float> spd_matrix(std::size_t n, unsigned seed) {
    const std::vector<float> b = random_matrix(n, n, seed);
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Starting the diagonal at n lifts every eigenvalue to about n or more, which keeps
            // Cholesky pivots well above zero. Summing in double leaves one rounding to float per
            // entry.
            double sum = i == j ? static_cast<double>(n) : 0.0;
            for (std::size_t l = 0; l < n; ++l)
                sum += static_cast<double>(b[i * n + l]) * b[j * n + l];
            a[i * n + j] = static_cast<float>(sum);
        }
    }
    return a;
}

void expect_near_matrix(const std::vector<double>& got, const std::vector<float>& expected,
                        double tol) {
    // A size mismatch ends this helper before the loop can read past the shorter vector, but the
    // calling test continues.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], tol) << "element " << i;
}

// ---- float text -----------------------------------------------------------------------------

TEST(FloatText, ShortestDecimalWithoutExponent) {
    EXPECT_EQ(tarvex_core::float_text(-3.0F), "-3");
    EXPECT_EQ(tarvex_core::float_text(0.5F), "0.5");
    // The exponent -10 puts the decimal point at -9, so nine zeros go between "0." and the digit
    // 1.
    EXPECT_EQ(tarvex_core::float_text(1e-10F), "0.0000000001");
    EXPECT_EQ(tarvex_core::float_text(0.1F), "0.1");
    EXPECT_EQ(tarvex_core::float_text(-0.0F), "-0");
    // Digits 12345 with exponent 3 put the point after four digits, the branch that splits the
    // digit string.
    EXPECT_EQ(tarvex_core::float_text(1234.5F), "1234.5");
    // The shortest digits are 34028235 with exponent 38, so the 39-digit result is those eight
    // digits and 31 appended zeros.
    EXPECT_EQ(tarvex_core::float_text(std::numeric_limits<float>::max()),
              "340282350000000000000000000000000000000");
    EXPECT_EQ(tarvex_core::float_text(kNaN), "NaN");
    EXPECT_EQ(tarvex_core::float_text(kInf), "inf");
    EXPECT_EQ(tarvex_core::float_text(-kInf), "-inf");
}

// ---- operand checks -------------------------------------------------------------------------

TEST(ValidateSquareOperand, AcceptsFittingSquareLayouts) {
    EXPECT_EQ(*dec::validate_square_operand({{0, 0}, {0, 1}, 0}, 0), 0U);
    EXPECT_EQ(*dec::validate_square_operand({{0, 0}, {5, 1}, 99}, 3), 0U);  // storage not examined
    // Strides {1, 3} describe a transposed matrix whose last element is at offset 2 + 6 = 8. It is
    // accepted because this check asks only for a square shape that fits the storage, not for
    // row-major order.
    EXPECT_EQ(*dec::validate_square_operand({{3, 3}, {1, 3}, 0}, 9), 3U);
}

TEST(ValidateSquareOperand, RefusesNonSquareAndOverrunningLayouts) {
    EXPECT_EQ(to_string(dec::validate_square_operand({{2, 3}, {3, 1}, 0}, 6).error()),
              "kernel dispatch failed: Decomposition requires a square matrix, got shape [2, 3]");
    // The offset of 1 moves the last element to 1 + 6 + 2 = 9, one past the final index of nine
    // stored values.
    EXPECT_EQ(to_string(dec::validate_square_operand({{3, 3}, {3, 1}, 1}, 9).error()),
              "kernel dispatch failed: layout rejected: Storage error: storage length 9 does not "
              "cover layout physical "
              "offsets 1..=9");
}

// One layout, given as shape, strides and offset, with the verdict expected for it. The name
// becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct DenseCase {
    const char* name;
    Layout<2> layout;
    bool dense;
};

class RequireDenseOperand : public ::testing::TestWithParam<DenseCase> {};

TEST_P(RequireDenseOperand, AcceptsExactlyRowMajorZeroOffset) {
    EXPECT_EQ(dec::require_dense_operand("LU", GetParam().layout).has_value(), GetParam().dense);
}

// A stride along an extent of one is never stepped, so -77 and 9 leave those layouts dense. The
// refused layouts break different conditions: stride order, a gap between rows, a nonzero start,
// and rows stored backwards from offset 6 down to 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RequireDenseOperand,
    ::testing::Values(DenseCase{"row_major", {{3, 4}, {4, 1}, 0}, true},
                      DenseCase{"single_row_any_stride", {{1, 5}, {-77, 1}, 0}, true},
                      DenseCase{"single_column_any_stride", {{5, 1}, {1, 9}, 0}, true},
                      DenseCase{"empty_rows", {{0, 3}, {3, 1}, 0}, true},
                      DenseCase{"transposed", {{3, 3}, {1, 3}, 0}, false},
                      DenseCase{"padded_rows", {{3, 3}, {4, 1}, 0}, false},
                      DenseCase{"offset", {{3, 3}, {3, 1}, 1}, false},
                      DenseCase{"reversed_rows", {{3, 3}, {-3, 1}, 6}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequireDenseOperandText, NamesOperationShapeStridesAndOffset) {
    // These strides cover offsets 0 to 8 exactly once, so the operand is contiguous in memory and
    // still refused, because its elements are not in row-major order from offset zero.
    EXPECT_EQ(to_string(dec::require_dense_operand("cholesky", {{3, 3}, {1, -3}, 6}).error()),
              "kernel dispatch failed: cholesky blocked decomposition requires a dense "
              "C-contiguous zero-offset "
              "operand; got shape [3, 3], strides [1, -3], offset 6 — materialize the view first "
              "(e.g. an identity "
              "strided copy into a fresh buffer)");
    EXPECT_NE(
        to_string(dec::require_dense_operand("QR", {{2, 2}, {2, 1}, 4}).error()).find("QR blocked"),
        std::string::npos);
}

// ---- LU -------------------------------------------------------------------------------------

TEST(PanelLu, SwapsForTheLargerPivot) {
    std::vector<float> block{1, 2, 3, 4};
    auto pivots = dec::panel_lu_packed(block, 2);
    ASSERT_TRUE(pivots);
    // Entry j names the row exchanged with row j at step j. The list is therefore a sequence of
    // swaps and not a permutation: step 0 swaps rows 0 and 1, and step 1 keeps row 1.
    EXPECT_EQ(*pivots, (std::vector<std::size_t>{1, 1}));
    // The vectors are compared exactly, so the expected entries repeat the float arithmetic,
    // multiplier first, instead of using rounded literals.
    const float l = 1.0F / 3.0F;
    EXPECT_EQ(block, (std::vector<float>{3, 4, l, 2.0F - 4.0F * l}));
}

TEST(PanelLu, TiesKeepTheUpperRow) {
    std::vector<float> block{2, 1, -2, 3};
    auto pivots = dec::panel_lu_packed(block, 2);
    ASSERT_TRUE(pivots);
    // 2 and -2 have equal magnitude, and only a strictly larger entry displaces the current row.
    // The multiplier is then -1 and the last entry 3 + 1 = 4.
    EXPECT_EQ(*pivots, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(block, (std::vector<float>{2, 1, -1, 4}));
}

TEST(PanelLu, Refusals) {
    std::vector<float> singular{0, 1, 0, 1};
    EXPECT_EQ(
        to_string(dec::panel_lu_packed(singular, 2).error()),
        "kernel dispatch failed: LU panel factorisation failed: pivot column 0 is exactly zero");
    // Row (2, 4) becomes the pivot row, the multiplier is 0.5, and 2 - 0.5 * 4 is exactly zero, so
    // the failure appears only at column 1.
    std::vector<float> late_zero{1, 2, 2, 4};
    EXPECT_EQ(
        to_string(dec::panel_lu_packed(late_zero, 2).error()),
        "kernel dispatch failed: LU panel factorisation failed: pivot column 1 is exactly zero");
    // Both entry 2 and entry 3 are non-finite; the message names the first in row-major order.
    std::vector<float> non_finite{1, 2, -kInf, kNaN};
    EXPECT_EQ(
        to_string(dec::panel_lu_packed(non_finite, 2).error()),
        "kernel dispatch failed: LU panel factorisation failed: entry 2 is non-finite (-inf)");
    std::vector<float> long_block(5, 1.0F);
    // The expected length comes first in the error, the length received second.
    EXPECT_EQ(dec::panel_lu_packed(long_block, 2).error(), TarvexError::length_mismatch(4, 5));
    std::vector<float> empty;
    EXPECT_EQ(*dec::panel_lu_packed(empty, 0), std::vector<std::size_t>{});
}

TEST(PanelLu, TallPanelPivotsOverEveryRow) {
    // 3 x 2: column 0 takes its pivot from the last row; column 1 from the rows left below it.
    std::vector<float> panel{1, 2, 0, 4, 4, 8};
    auto pivots = dec::panel_lu_packed(panel, 3, 2);
    ASSERT_TRUE(pivots);
    EXPECT_EQ(*pivots, (std::vector<std::size_t>{2, 1}));
    // Rows (4, 8), (0, 4), (1, 2): multipliers 0 and 1/4; the last row's second entry is 2 - 8/4.
    EXPECT_EQ(panel, (std::vector<float>{4, 8, 0, 4, 0.25F, 0}));
    // Column 0 is zero in all three rows, so searching below the square part finds no pivot
    // either.
    std::vector<float> zero_column{0, 1, 0, 2, 0, 3};
    EXPECT_EQ(
        to_string(dec::panel_lu_packed(zero_column, 3, 2).error()),
        "kernel dispatch failed: LU panel factorisation failed: pivot column 0 is exactly zero");
    // Entry 4 lies in the third row, below the 2 x 2 block, which shows that the finiteness scan
    // covers the whole panel.
    std::vector<float> nan_below{1, 2, 3, 4, kNaN, 6};
    EXPECT_EQ(to_string(dec::panel_lu_packed(nan_below, 3, 2).error()),
              "kernel dispatch failed: LU panel factorisation failed: entry 4 is non-finite (NaN)");
}

// The blocked LU as the GPU runs it, with the interchanges and the trailing update done here in
// float: each step factors the whole remaining panel, exchanges the rest of its rows, solves the
// band and updates the trailing matrix.
struct BlockedLu {
    // Row-major n x n storage for both factors: multipliers below the diagonal, their unit
    // diagonal implied, and U on and above it.
    std::vector<float> lu;
    // Row i of the factored matrix is row perm[i] of the input.
    std::vector<std::size_t> perm;
    // The sign of the permutation: it flips for each exchange of two different rows.
    std::int8_t sign = 1;
};

// The matrix is taken by value and factored in place. The block size must be at least 1, since the
// loop advances by it. A panel failure is returned at once, without the partial factors.
tarvex_core::Result<BlockedLu> blocked_lu(std::vector<float> a, std::size_t n, std::size_t block) {
    BlockedLu out{std::move(a), std::vector<std::size_t>(n), 1};
    std::iota(out.perm.begin(), out.perm.end(), 0);
    for (std::size_t k = 0; k < n; k += block) {
        // The last block may be narrower. For n = 13 and block 4 the steps have nb = 4, 4, 4, 1
        // and below = 9, 5, 1, 0.
        const std::size_t nb = std::min(block, n - k);
        const std::size_t below = n - k - nb;
        std::vector<float> panel((nb + below) * nb);
        for (std::size_t r = 0; r < nb + below; ++r) {
            for (std::size_t c = 0; c < nb; ++c) panel[r * nb + c] = out.lu[(k + r) * n + k + c];
        }
        // The pivots are row numbers relative to row k, while perm and sign cover the whole matrix
        // and are updated by the call.
        auto pivots = TRY(dec::factor_lu_panel(panel, k, nb, below, out.perm, out.sign));
        // Swaps are applied in pivot order, since a later one may move a row that an earlier one
        // placed. The panel's own columns are skipped because the factorization has already
        // exchanged them and they are written back below. Columns left of k take part, so that
        // earlier multipliers follow their rows.
        for (std::size_t j = 0; j < nb; ++j) {
            for (std::size_t c = 0; c < n; ++c) {
                if (c < k || c >= k + nb)
                    std::swap(out.lu[(k + j) * n + c], out.lu[(k + pivots[j]) * n + c]);
            }
        }
        for (std::size_t r = 0; r < nb + below; ++r) {
            for (std::size_t c = 0; c < nb; ++c) out.lu[(k + r) * n + k + c] = panel[r * nb + c];
        }
        // The band is rows k to k + nb - 1 at full width. It must be copied after the
        // interchanges, because the solve needs the right-hand columns in pivoted row order, and
        // stored back before the trailing update, which reads the solved part.
        std::vector<float> band(out.lu.begin() + k * n, out.lu.begin() + (k + nb) * n);
        dec::solve_lu_band(panel, band, k, nb, n);
        std::copy(band.begin(), band.end(), out.lu.begin() + k * n);
        // Subtracts the product of the multipliers below the block and the solved band. It writes
        // only rows and columns from k + nb on, so the entries it reads stay fixed during the
        // loop.
        for (std::size_t i = k + nb; i < n; ++i) {
            for (std::size_t j = k + nb; j < n; ++j) {
                float sum = 0.0F;
                for (std::size_t l = k; l < k + nb; ++l)
                    sum += out.lu[i * n + l] * out.lu[l * n + j];
                out.lu[i * n + j] -= sum;
            }
        }
    }
    return out;
}

// The leading 4 x 4 block of `a` made singular (its first column zero), the matrix still
// invertible: only a pivot from below the block can start it.
std::vector<float> singular_leading_block(std::size_t n, unsigned seed) {
    std::vector<float> a = random_matrix(n, n, seed);
    // Needs n of at least 5, so that column 0 keeps nonzero candidates below the cleared rows.
    for (std::size_t r = 0; r < 4; ++r) a[r * n] = 0.0F;
    return a;
}

TEST(FactorLuPanel, BlockedLuPivotsAsUnblockedLuAndReconstructsThePermutedMatrix) {
    const std::size_t n = 13;
    const std::vector<float> a = singular_leading_block(n, 7);
    auto result = blocked_lu(a, n, 4);
    ASSERT_TRUE(result) << to_string(result.error());

    // Partial pivoting searches the whole remaining column, so blocking does not change the pivots.
    std::vector<float> unblocked = a;
    auto pivots = dec::panel_lu_packed(unblocked, n);
    ASSERT_TRUE(pivots);
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    int swaps_parity = 1;
    // Replays the swap list on the identity to get a permutation comparable with the blocked one.
    // A row swapped with itself leaves the sign alone, so only real exchanges are counted.
    for (std::size_t j = 0; j < n; ++j) {
        std::swap(perm[j], perm[(*pivots)[j]]);
        if ((*pivots)[j] != j) swaps_parity = -swaps_parity;
    }
    EXPECT_EQ(result->perm, perm);
    EXPECT_EQ(result->sign, swaps_parity);

    auto split = dec::split_packed_lu(result->lu, n);
    ASSERT_TRUE(split);
    // The product is formed in double, so the rounding of the check itself is negligible beside
    // the 1e-5 tolerance.
    std::vector<double> product(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t l = 0; l < n; ++l)
                product[i * n + j] += double(split->l[i * n + l]) * split->u[l * n + j];
        }
    }
    std::vector<float> permuted(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < n; ++c) permuted[i * n + c] = a[result->perm[i] * n + c];
    }
    expect_near_matrix(product, permuted, 1e-5);
    // Each multiplier is divided by the largest magnitude left in its column, so none can exceed 1
    // in size; a larger one would mean that a better pivot was passed over.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) EXPECT_LE(std::fabs(result->lu[i * n + j]), 1.0F);
    }
}

TEST(FactorLuPanel, TakesThePivotFromBelowTheBlock) {
    // k = 1, nb = 2 of a 4 x 4 matrix: panel rows 1..3; column 0 of the panel is largest in row 3.
    std::vector<float> panel{0, 1, 1, 2, -4, 1};
    std::vector<std::size_t> perm{3, 2, 1, 0};
    std::int8_t sign = 1;
    auto pivots = dec::factor_lu_panel(panel, 1, 2, 1, perm, sign);
    ASSERT_TRUE(pivots);
    // The pivots count from row k = 1. Pivot 2 at step 0 exchanges perm[1] and perm[3], turning
    // {3, 2, 1, 0} into {3, 0, 1, 2}; pivot 1 at step 1 moves nothing. That is one real swap,
    // hence the sign of -1.
    EXPECT_EQ(*pivots, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(perm, (std::vector<std::size_t>{3, 0, 1, 2}));
    EXPECT_EQ(sign, -1);
    // Rows (-4, 1), (1, 2), (0, 1): multipliers -1/4 and 0; second pivot 2 + 1/4, last multiplier 1
    // / 2.25.
    EXPECT_EQ(panel, (std::vector<float>{-4, 1, -0.25F, 2.25F, 0, 1.0F / 2.25F}));
}

TEST(FactorLuPanel, ZeroRemainingColumnFailsAndKeepsThePermutation) {
    // k = 0, nb = 2, two rows below: every row a multiple of (1, 2), so column 1 eliminates to
    // zero.
    std::vector<float> zero_second{1, 2, 2, 4, 3, 6, 4, 8};
    std::vector<std::size_t> perm{4, 3, 2, 1};
    std::int8_t sign = -1;
    auto step = dec::factor_lu_panel(zero_second, 0, 2, 2, perm, sign);
    ASSERT_FALSE(step);
    EXPECT_EQ(
        to_string(step.error()),
        "kernel dispatch failed: LU panel factorisation failed: pivot column 1 is exactly zero");
    // Step 0 already chose row (4, 8) from the bottom before column 1 failed, so unchanged values
    // show that perm and sign are updated only on success. Their unusual starting values would
    // also reveal a reset to the identity or to +1.
    EXPECT_EQ(perm, (std::vector<std::size_t>{4, 3, 2, 1}));
    EXPECT_EQ(sign, -1);
}

TEST(SolveLuBand, SolvesRightOfTheBlockAndCopiesTheBlockIn) {
    // k = 1, nb = 2 of a 4 x 4 matrix; the factored block is L = [[1, 0], [0.5, 1]], U = [[2, 1],
    // [0, 3]].
    const std::vector<float> panel{2, 1, 0.5F, 3, 9, 9};
    // Column 0 holds multipliers of an earlier step, the -1 entries are placeholders that the
    // factored block must replace, and column 3 holds the right-hand sides 4 and 6. The 9s in the
    // panel lie below the block and must not reach the band.
    std::vector<float> band{0.25F, -1, -1, 4, 0.75F, -1, -1, 6};
    dec::solve_lu_band(panel, band, 1, 2, 4);
    // Earlier multipliers stay; U12 = L^-1 (4, 6) = (4, 6 - 0.5 * 4).
    EXPECT_EQ(band, (std::vector<float>{0.25F, 2, 1, 4, 0.75F, 0.5F, 3, 4}));
}

TEST(SplitPackedLu, SeparatesUnitLowerAndUpper) {
    const std::vector<float> packed{1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto split = dec::split_packed_lu(packed, 3);
    ASSERT_TRUE(split);
    // The packed diagonal 1, 5, 9 belongs to U, and L receives ones in its place.
    EXPECT_EQ(split->l, (std::vector<float>{1, 0, 0, 4, 1, 0, 7, 8, 1}));
    EXPECT_EQ(split->u, (std::vector<float>{1, 2, 3, 0, 5, 6, 0, 0, 9}));
    const std::vector<float> long_packed(5, 1.0F);
    EXPECT_EQ(dec::split_packed_lu(long_packed, 2).error(), TarvexError::length_mismatch(4, 5));
    auto empty = dec::split_packed_lu({}, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->l.empty() && empty->u.empty());
}

// ---- QR -------------------------------------------------------------------------------------

TEST(PanelQr, OneByOneSigns) {
    std::vector<float> negative{-3};
    auto r = dec::panel_qr_packed(negative, 1, 1);
    ASSERT_TRUE(r);
    // R's entry takes the sign opposite to the pivot, so the head is a sum of magnitudes without
    // cancellation: -3 - 3 = -6, and beta is 2 / 36.
    EXPECT_EQ(negative[0], 3.0F);
    EXPECT_EQ(r->heads, std::vector<float>{-6});
    EXPECT_EQ(r->betas, std::vector<float>{2.0F / 36.0F});
    std::vector<float> positive{3};
    r = dec::panel_qr_packed(positive, 1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(positive[0], -3.0F);
    EXPECT_EQ(r->heads, std::vector<float>{6});
}

TEST(PanelQr, Refusals) {
    // Column 1 is zero in every row, so reflecting column 0 leaves it zero and the second step
    // finds no norm to work with.
    std::vector<float> zero_column{1, 0, 0, 0, 0, 0};
    EXPECT_EQ(to_string(dec::panel_qr_packed(zero_column, 3, 2).error()),
              "kernel dispatch failed: QR pivot column 1 has zero norm: matrix is rank-deficient");
    std::vector<float> wide{1, 2};
    EXPECT_EQ(to_string(dec::panel_qr_packed(wide, 1, 2).error()),
              "kernel dispatch failed: QR panel requires m \u2265 n, got [1, 2]");
    std::vector<float> nan_entry{1, 2, kNaN, 4};
    EXPECT_EQ(to_string(dec::panel_qr_packed(nan_entry, 2, 2).error()),
              "kernel dispatch failed: QR panel factorisation failed: entry 2 is non-finite (NaN)");
    // Full rank, but R's first entry (-sqrt(3)·max) lies beyond float: the overflow is named, not
    // taken for a zero column.
    constexpr float kMax = std::numeric_limits<float>::max();
    std::vector<float> overflowing{kMax, kMax, kMax, kMax, -kMax, kMax, kMax, kMax, -kMax};
    // All nine inputs are finite, so the entry named here is a computed one: R's first diagonal
    // value, negative because the pivot is positive.
    EXPECT_EQ(
        to_string(dec::panel_qr_packed(overflowing, 3, 3).error()),
        "kernel dispatch failed: QR panel factorisation failed: entry 0 is non-finite (-inf)");
    std::vector<float> short_panel(5);
    EXPECT_EQ(dec::panel_qr_packed(short_panel, 3, 2).error(), TarvexError::length_mismatch(6, 5));
    // A panel with rows but no columns is valid and yields no reflectors.
    std::vector<float> no_columns;
    auto empty = dec::panel_qr_packed(no_columns, 4, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->heads.empty() && empty->betas.empty());
}

// Q R with Q = H_0 H_1 ... H_{n-1}, in double: the reflectors applied to R from the last.
std::vector<double> panel_product(const std::vector<float>& packed,
                                  const dec::PanelReflectors& reflectors, std::size_t m,
                                  std::size_t n) {
    // The packed panel holds R on and above the diagonal and the reflector tails below it, so only
    // the upper part is copied as the starting value.
    std::vector<double> qr(m * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) qr[i * n + j] = packed[i * n + j];
    }
    // Q R applies H_0 last, so the loop runs from n - 1 down to 0. Testing before the decrement
    // stops the unsigned index without wrapping.
    for (std::size_t jj = n; jj-- > 0;) {
        std::vector<double> v(m, 0.0);
        // The diagonal slot of the packed panel holds R's entry, which is why the vector's first
        // component is kept separately in heads.
        v[jj] = reflectors.heads[jj];
        for (std::size_t i = jj + 1; i < m; ++i) v[i] = packed[i * n + jj];
        // Applies I - beta v v^T to one column. The dot product must be complete before the column
        // changes, and rows above jj stay as they are because v is zero there.
        for (std::size_t c = 0; c < n; ++c) {
            double d = 0.0;
            for (std::size_t i = jj; i < m; ++i) d += v[i] * qr[i * n + c];
            for (std::size_t i = jj; i < m; ++i) qr[i * n + c] -= reflectors.betas[jj] * d * v[i];
        }
    }
    return qr;
}

TEST(PanelQr, ReflectorsReconstructThePanel) {
    const std::size_t m = 12, n = 5;
    const std::vector<float> a = random_matrix(m, n, 11);
    std::vector<float> packed = a;
    auto reflectors = dec::panel_qr_packed(packed, m, n);
    ASSERT_TRUE(reflectors);
    expect_near_matrix(panel_product(packed, *reflectors, m, n), a, 1e-5);
}

TEST(PanelQr, ColumnsBeyondThePlainRangeAreReflectedScaled) {
    // [3, 4]·2^-70 is reflected as [0.75, 1] (head 2, tail 1), whose vector is rescaled to a
    // head in [1, 2): head 1, tail 0.5, beta 2/1.25; R keeps the scale.
    std::vector<float> tiny{0x1.8p-69F, 0x1p-68F};
    auto r = dec::panel_qr_packed(tiny, 2, 1);
    ASSERT_TRUE(r);
    // -0x1.4p-68 is -5 x 2^-70, the norm of (3, 4) at that scale. The plain squares, 9 x 2^-140
    // and 16 x 2^-140, would fall in float's subnormal range, where precision is reduced.
    EXPECT_EQ(tiny, (std::vector<float>{-0x1.4p-68F, 0.5F}));
    EXPECT_EQ(r->heads, std::vector<float>{1.0F});
    EXPECT_EQ(r->betas, std::vector<float>{1.6F});
    // Only an exactly zero column part is rank-deficient, however small the others.
    std::vector<float> subnormal{0x1p-149F, 0.0F};
    // 0x1p-149 is the smallest positive float, and its square underflows to zero; a norm taken
    // from plain squares would call this column rank-deficient.
    ASSERT_TRUE(dec::panel_qr_packed(subnormal, 2, 1));
    EXPECT_EQ(subnormal[0], -0x1p-149F);
}

// The panel factorization as it was before scaled columns were handled: plain sums of squares.
dec::PanelReflectors plain_panel_qr(std::vector<float>& a, std::size_t m, std::size_t n) {
    dec::PanelReflectors out{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t j = 0; j < n; ++j) {
        float s = 0.0F;
        for (std::size_t i = j; i < m; ++i) s += a[i * n + j] * a[i * n + j];
        // A positive pivot gets a negative alpha and any other pivot a positive one, so the
        // subtraction below never cancels. A zero pivot gives head = -sqrt(s).
        const float alpha = a[j * n + j] > 0.0F ? -std::sqrt(s) : std::sqrt(s);
        const float head = a[j * n + j] - alpha;
        // The results are compared bit for bit with the library's, so the order of these sums and
        // products matters; an algebraically equal rearrangement could change the last digit. A
        // column part that is all zero would divide by zero here, so the input needs full column
        // rank.
        float vv = head * head;
        for (std::size_t i = j + 1; i < m; ++i) vv += a[i * n + j] * a[i * n + j];
        const float beta = 2.0F / vv;
        for (std::size_t c = j + 1; c < n; ++c) {
            float d = head * a[j * n + c];
            for (std::size_t i = j + 1; i < m; ++i) d += a[i * n + j] * a[i * n + c];
            const float t = d * beta;
            a[j * n + c] -= head * t;
            for (std::size_t i = j + 1; i < m; ++i) a[i * n + c] -= a[i * n + j] * t;
        }
        a[j * n + j] = alpha;
        out.heads[j] = head;
        out.betas[j] = beta;
    }
    return out;
}

std::vector<float> scaled_matrix(std::size_t m, std::size_t n, unsigned seed, float scale) {
    std::vector<float> a = random_matrix(m, n, seed);
    for (float& x : a) x *= scale;
    return a;
}

class PanelQrScale : public ::testing::TestWithParam<float> {};

// Every scale of float gives Q R = A within a few n·eps·‖A‖, and in-range scales give exactly
// the plain arithmetic.
TEST_P(PanelQrScale, ReconstructsAtEveryScale) {
    const float scale = GetParam();
    const std::size_t m = 40, n = 9;
    const std::vector<float> a = scaled_matrix(m, n, 23, scale);
    std::vector<float> packed = a;
    auto reflectors = dec::panel_qr_packed(packed, m, n);
    ASSERT_TRUE(reflectors) << to_string(reflectors.error());
    // Accumulated in double because the squares of entries near 2e37 overflow float. The tolerance
    // grows with this norm: at scale 1 the norm is about 11 and the bound about 5e-5.
    double norm = 0.0;
    for (const float x : a) norm += static_cast<double>(x) * x;
    const double tol = 4.0 * n * std::numeric_limits<float>::epsilon() * std::sqrt(norm);
    for (const float x : packed) ASSERT_TRUE(std::isfinite(x));
    expect_near_matrix(panel_product(packed, *reflectors, m, n), a, tol);

    // Half of the ten scales, 1e-15 to 1e12 with both ends included, enter this branch. Squares
    // there are of order 1e-30 to 1e24, well inside float's range, so no scaling is needed and
    // exact equality can be required.
    if (std::abs(scale) >= 1e-15F && std::abs(scale) <= 1e12F) {
        std::vector<float> plain = a;
        const dec::PanelReflectors expected = plain_panel_qr(plain, m, n);
        EXPECT_EQ(packed, plain);
        EXPECT_EQ(reflectors->heads, expected.heads);
        EXPECT_EQ(reflectors->betas, expected.betas);
    }
}

// The outer scales make plain squares underflow or overflow. At 2e37 a column of 40 entries still
// has a norm of at most about 1.3e38, below float's maximum of 3.4e38, so R stays representable.
INSTANTIATE_TEST_SUITE_P(Scales, PanelQrScale,
                         ::testing::Values(1e-30F, 1e-19F, 1e-15F, 1e-12F, 1.0F, 1e9F, 1e12F, 1e19F,
                                           1e30F, 2e37F));

// ---- Cholesky -------------------------------------------------------------------------------

TEST(PanelCholesky, ReadsOnlyTheLowerTriangle) {
    // The 99 above the diagonal has no influence and is overwritten with zero: the factor is 2,
    // then 2 / 2 = 1, then sqrt(5 - 1) = 2.
    std::vector<float> block{4, 99, 2, 5};
    ASSERT_TRUE(dec::panel_cholesky_packed(block, 2));
    EXPECT_EQ(block, (std::vector<float>{2, 0, 1, 2}));
}

TEST(PanelCholesky, Refusals) {
    // The first column gives the multiplier 2, so the second pivot is 1 - 2 * 2 = -3, the value in
    // the message.
    std::vector<float> indefinite{1, 2, 2, 1};
    EXPECT_EQ(to_string(dec::panel_cholesky_packed(indefinite, 2).error()),
              "kernel dispatch failed: Cholesky panel factorisation failed: pivot 1 is not "
              "positive (-3); matrix is "
              "not positive-definite");
    std::vector<float> upper_inf{1, kInf, 0, 1};  // scanned although never read
    EXPECT_EQ(
        to_string(dec::panel_cholesky_packed(upper_inf, 2).error()),
        "kernel dispatch failed: Cholesky panel factorisation failed: entry 1 is non-finite (inf)");
    // Pivots must be strictly positive, so a semidefinite matrix is refused as well.
    std::vector<float> zero_pivot{0};
    EXPECT_EQ(to_string(dec::panel_cholesky_packed(zero_pivot, 1).error()),
              "kernel dispatch failed: Cholesky panel factorisation failed: pivot 0 is not "
              "positive (0); matrix is not "
              "positive-definite");
    std::vector<float> short_block(3);
    EXPECT_EQ(dec::panel_cholesky_packed(short_block, 2).error(),
              TarvexError::length_mismatch(4, 3));
}

TEST(FactorCholeskyPanel, PanelSatisfiesLLTransposed) {
    const std::size_t n = 10, nb = 4, below = n - nb;
    const std::vector<float> a = spd_matrix(n, 5);
    std::vector<float> panel(n * nb);
    // Gathers the first nb columns of all n rows: the diagonal block on top and the below rows
    // underneath, as the panel call expects.
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < nb; ++c) panel[r * nb + c] = a[r * n + c];
    }
    ASSERT_TRUE(dec::factor_cholesky_panel(panel, nb, below));
    // Column block of A = [L11; L21] L11^T, and L11 has a zero upper triangle.
    std::vector<double> product(n * nb, 0.0);
    std::vector<float> expected(n * nb);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < nb; ++c) {
            // Column c of the product uses row c of the panel as the transposed factor; c is below
            // nb, so that row lies in L11. Summing over every l relies on the upper triangle of
            // L11 being zero.
            for (std::size_t l = 0; l < nb; ++l)
                product[r * nb + c] += double(panel[r * nb + l]) * panel[c * nb + l];
            expected[r * nb + c] = a[r * n + c];
            // Compared exactly, because these entries must be overwritten with zero; values left
            // from the input matrix would also spoil the product above.
            if (r < nb && c > r) {
                EXPECT_EQ(panel[r * nb + c], 0.0F);
            }
        }
    }
    // The diagonal of this matrix lies between 10 and 20, and float rounding grows with the
    // entries, so the bound is wider than the 1e-5 used for entries below 1.
    expect_near_matrix(product, expected, 1e-4);
}

TEST(FactorCholeskyPanel, PivotFailurePassesThrough) {
    // The top block has lower triangle 1, 2, 1, so its second pivot is 1 - 4 = -3. The error comes
    // back unchanged from the block's factorization, whatever the row (5, 5) below it holds.
    std::vector<float> panel{1, 0, 2, 1, 5, 5};
    EXPECT_EQ(to_string(dec::factor_cholesky_panel(panel, 2, 1).error()),
              "kernel dispatch failed: Cholesky panel factorisation failed: pivot 1 is not "
              "positive (-3); matrix is "
              "not positive-definite");
}

}  // namespace
