// Rank and determinant: the worked examples bit for bit, determinants of random and widely scaled
// matrices against LAPACK's LU in double precision, non-finite determinants, ranks against the
// count of LAPACK's float32 singular values above NumPy's default tolerance, views against their
// contiguous copies, and the refusals.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/linalg/rank_det.hpp"
#include "test_support/lapack.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using namespace testing;

// The gap between 1 and the next float32, 2^-23 or about 1.19e-7. It is the unit of the rank
// tolerances below.
constexpr float kEps = std::numeric_limits<float>::epsilon();

// The determinant comes back as a one-element device buffer, hence the length check before element
// 0 is read. The layout says how the uploaded values are addressed, so values may hold more than
// the matrix, as the padded view test needs.
float determinant_of(const std::vector<float>& values, const Layout<2>& layout) {
    auto det = linalg::determinant(test_device(), {upload(values), layout});
    if (!det) base::fatal("determinant", text_of(det.error()));
    EXPECT_EQ(det->len, 1U);
    return download(*det)[0];
}

// The rank is returned as a host integer, with no download. The tolerance is relative to the
// largest singular value: Ranks passes one factor for all scales of a matrix and expects the same
// rank.
std::uint64_t rank_of(const std::vector<float>& values, const Layout<2>& layout, float tolerance) {
    auto rank =
        linalg::matrix_rank_with_tolerance(test_device(), {upload(values), layout}, tolerance);
    if (!rank) base::fatal("matrix rank", text_of(rank.error()));
    return *rank;
}

std::vector<float> diagonal_matrix(const std::vector<float>& entries) {
    const std::size_t n = entries.size();
    std::vector<float> a(n * n, 0.0F);
    // Diagonal elements lie n + 1 apart in row-major storage: for n = 2 they are indices 0 and 3.
    for (std::size_t i = 0; i < n; ++i) a[i * (n + 1)] = entries[i];
    return a;
}

// det(A) from LAPACK's dgetrf of the float32 entries, in double.
double lapack_determinant(const std::vector<float>& a, std::size_t n) {
    // A widened copy, because dgetrf overwrites its input with the L and U factors.
    std::vector<double> lu(a.begin(), a.end());
    std::vector<lapack_int> ipiv(n);
    const auto order = static_cast<lapack_int>(n);
    // dgetrf reports an exactly zero pivot as a positive result, so this helper suits nonsingular
    // matrices only; the singular cases state their expected value directly.
    EXPECT_EQ(LAPACKE_dgetrf(LAPACK_ROW_MAJOR, order, order, lu.data(), order, ipiv.data()), 0);
    double det = 1.0;
    // The determinant is the product of U's diagonal, negated once for each real row exchange.
    // ipiv is 1-based, and ipiv[i] == i + 1 means row i stayed in place: for n = 2, {2, 2} is one
    // exchange and the sign is -1.
    for (std::size_t i = 0; i < n; ++i)
        det *= (ipiv[i] != static_cast<lapack_int>(i + 1) ? -1.0 : 1.0) * lu[i * n + i];
    return det;
}

// ---- determinant
// ---------------------------------------------------------------------------------

struct WorkedCase {
    const char* name;
    std::vector<float> values;
    float determinant;
};

class WorkedDeterminants : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedDeterminants, Exactly) {
    const WorkedCase& c = GetParam();
    // The cases carry only values, so the order is recovered from their count: 4 gives 2 and 9
    // gives 3.
    const auto n = static_cast<std::size_t>(std::lround(std::sqrt(double(c.values.size()))));
    const float got = determinant_of(c.values, row_major(n, n));
    EXPECT_EQ(got, c.determinant);
    // EXPECT_EQ treats -0 and +0 as equal, so the sign needs its own check. In
    // singular_negative_pivot the rows exchange for the pivot 2 and the second pivot is 2 - 2 = 0;
    // negating the product 2 * 0 for the exchange would give -0.
    EXPECT_FALSE(std::signbit(got) && got == 0.0F) << "a zero determinant is +0";
}

// One third already rounded to float32, so that the expected value of swap_two_by_two goes through
// the same roundings as the elimination and can be compared exactly, instead of against the
// mathematical -2.
const float kThird = 1.0F / 3.0F;

// The tiny_pivot case requires that a small pivot such as 1e-10 is not taken for zero. In the tie
// case the factor is -1, so the second pivot is 2 + 1 = 3 and the result 2 * 3 = 6; an exchange
// would go through different pivots.
INSTANTIATE_TEST_SUITE_P(
    Matrices, WorkedDeterminants,
    ::testing::Values(
        // Rows exchange for the pivot 3; the second pivot is 2 - 4 (1/3) in float32.
        WorkedCase{"swap_two_by_two", {1, 2, 3, 4}, -(3.0F * (2.0F - 4.0F * kThird))},
        WorkedCase{"singular", {1, 2, 2, 4}, 0.0F},
        WorkedCase{"singular_negative_pivot", {-1, 2, 2, -4}, 0.0F},
        WorkedCase{"zero_matrix", std::vector<float>(9, 0.0F), 0.0F},
        WorkedCase{"tiny_pivot", {1, 0, 0, 1e-10F}, 1e-10F},
        // Equal candidates: the earlier row stays the pivot, no exchange; the pivots are 2 and 3.
        WorkedCase{"tie_keeps_earlier_row", {2, 1, -2, 2}, 6.0F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Determinant, MatchesLapackLuOfRandomMatrices) {
    for (const std::size_t n : {1U, 3U, 8U, 20U}) {
        const std::vector<float> a = testing::random_matrix(n, n, static_cast<unsigned>(n));
        const double det = lapack_determinant(a, n);
        // The bound is relative and grows with the order, since float32 elimination gathers more
        // rounding: for n = 20 it allows 0.2 percent of the determinant.
        EXPECT_NEAR(determinant_of(a, row_major(n, n)), det,
                    1e-4 * std::fabs(det) * static_cast<double>(n))
            << n;
    }
}

// Pivots whose running product leaves float32's range although the determinant does not.
struct ScaledCase {
    const char* name;
    std::vector<float> values;
    std::size_t n;
};

class ScaledDeterminants : public ::testing::TestWithParam<ScaledCase> {};

// The reference is formed in double, whose range of about 1e308 holds the partial products that
// float32 cannot.
TEST_P(ScaledDeterminants, MatchLapackWithoutOverflowOrUnderflow) {
    const ScaledCase& c = GetParam();
    const double det = lapack_determinant(c.values, c.n);
    const float got = determinant_of(c.values, row_major(c.n, c.n));
    EXPECT_NEAR(got, det, 1e-5 * std::fabs(det));
}

// Takes the matrix by value and returns the scaled copy. Multiplying row i by scales[i] multiplies
// the determinant by the product of all the scales.
std::vector<float> rows_scaled(std::vector<float> a, std::size_t n,
                               const std::vector<float>& scales) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) a[i * n + j] *= scales[i];
    return a;
}

// In huge_first two pivots multiply to 1e60, past float32's 3.4e38, while the determinant is about
// 1. In rows_scaled_apart the scales cancel to about 1, so the determinant stays near that of the
// unscaled matrix. In tiny_partial_products three pivots reach 1e-60, which float32 flushes to 0,
// yet the result 1e-35 is still a normal float32.
INSTANTIATE_TEST_SUITE_P(
    Matrices, ScaledDeterminants,
    ::testing::Values(ScaledCase{"huge_first", diagonal_matrix({1e30F, 1e30F, 1e-30F, 1e-30F}), 4},
                      ScaledCase{"tiny_first", diagonal_matrix({1e-30F, 1e-30F, 1e30F, 1e30F}), 4},
                      ScaledCase{"rows_scaled_apart",
                                 rows_scaled(testing::random_matrix(6, 6, 77), 6,
                                             {1e18F, 1e-18F, 1e18F, 1e-18F, 1e18F, 1e-18F}),
                                 6},
                      ScaledCase{"tiny_partial_products",
                                 diagonal_matrix({1e-20F, 1e-20F, 1e-20F, 1e25F}), 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected values: NaN wherever a NaN is present or the elimination's IEEE arithmetic meets
// 0 * inf or inf - inf; the signed infinity where it does not; never a finite number.
struct NonFiniteCase {
    const char* name;
    std::vector<float> values;
    float determinant;
};

class NonFiniteDeterminants : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteDeterminants, AreNeverFinite) {
    const NonFiniteCase& c = GetParam();
    const float got = determinant_of(c.values, row_major(2, 2));
    // NaN compares unequal to everything, itself included, so an expected NaN is tested by kind.
    // Infinities go through EXPECT_EQ, which also checks their sign.
    if (std::isnan(c.determinant)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(got, c.determinant);
    }
}

// In two_infinite_pivots the factor is 1 / inf = 0, the second pivot stays inf - 0 = inf, and the
// product is inf. In exchanged_infinite_pivot the pivots are inf and 1 and the one exchange makes
// the result negative. In zero_times_infinity the factor 0 meets inf in the update and gives NaN.
// In zero_column_beside_infinity a zero pivot must not end the work early with 0, because 0 * inf
// is NaN.
INSTANTIATE_TEST_SUITE_P(
    Matrices, NonFiniteDeterminants,
    ::testing::Values(NonFiniteCase{"infinite_pivot", {kInf, 0, 0, 1}, kInf},
                      NonFiniteCase{"negative_infinite_pivot", {-kInf, 0, 0, 1}, -kInf},
                      NonFiniteCase{"exchanged_infinite_pivot", {0, 1, kInf, 0}, -kInf},
                      NonFiniteCase{"two_infinite_pivots", {kInf, 1, 1, kInf}, kInf},
                      NonFiniteCase{"nan_first", {kNaN, 1, 1, 1}, kNaN},
                      NonFiniteCase{"nan_off_diagonal", {1, kNaN, 0, 1}, kNaN},
                      NonFiniteCase{"zero_times_infinity", {1, kInf, 0, 1}, kNaN},
                      NonFiniteCase{"zero_column_beside_infinity", {0, 0, 0, kInf}, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- rank
// ------------------------------------------------------------------------------------------

// The count of LAPACK's float32 singular values (sgesdd) above max(m, n) * eps * the largest.
std::uint64_t lapack_rank(const std::vector<float>& a, std::size_t m, std::size_t n) {
    const std::vector<float> s = testing::float_lapack_singular_values_dc(m, n, a);
    // LAPACK returns singular values in descending order, so s[0] is the largest. For diag(1,
    // 1e-6) the tolerance is 2 * 1.19e-7 = 2.4e-7, so the second value counts and the rank is 2.
    const float tolerance = s[0] * static_cast<float>(std::max(m, n)) * kEps;
    // The comparison is strict: for a zero matrix the tolerance is 0 and none of the zeros exceeds
    // it, which gives rank 0.
    return static_cast<std::uint64_t>(
        std::count_if(s.begin(), s.end(), [&](float v) { return v > tolerance; }));
}

// [m, r] x [r, n] in double, rounded once to float32: rank r.
std::vector<float> low_rank_product(std::size_t m, std::size_t n, std::size_t r, unsigned seed) {
    // Consecutive seeds, so that the two factors are drawn separately.
    const std::vector<float> left = testing::random_matrix(m, r, seed),
                             right = testing::random_matrix(r, n, seed + 1);
    std::vector<float> a(m * n, 0.0F);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Summing in double leaves one float32 rounding per entry. The singular values past
            // the r-th then come from rounding alone and should fall below the tolerance.
            double sum = 0.0;
            for (std::size_t l = 0; l < r; ++l) sum += double(left[i * r + l]) * right[l * n + j];
            a[i * n + j] = static_cast<float>(sum);
        }
    return a;
}

// Entry i is 10^(last_exponent * i / (n - 1)), running from 1 down to 10^last_exponent. n must be
// at least 2, since n = 1 would divide 0 by 0.
std::vector<float> graded_diagonal(std::size_t n, double last_exponent) {
    std::vector<float> entries(n);
    for (std::size_t i = 0; i < n; ++i)
        entries[i] = static_cast<float>(std::pow(10.0, last_exponent * double(i) / double(n - 1)));
    return diagonal_matrix(entries);
}

struct RankCase {
    const char* name;
    std::vector<float> values;
    std::size_t rows, cols;
    std::uint64_t rank;
};

class Ranks : public ::testing::TestWithParam<RankCase> {};

TEST_P(Ranks, AgreeWithLapackSingularValuesAtEveryScale) {
    const RankCase& c = GetParam();
    // Checks the table's own rank against LAPACK first, so a wrong entry stops the test here and
    // is not blamed on the device.
    ASSERT_EQ(lapack_rank(c.values, c.rows, c.cols), c.rank);
    // Unlike lapack_rank, this leaves out the largest singular value, because the function under
    // test takes a relative tolerance.
    const float tolerance = static_cast<float>(std::max(c.rows, c.cols)) * kEps;
    // Scaling a matrix does not change its rank. The outer scales put squares of entries near
    // 1e-60 and 1e60, outside float32, so a method that squares unscaled entries would lose the
    // small matrices and overflow on the large ones. At 1e-19 and 1e19 the squares sit at the very
    // edges of the range.
    for (const float scale : {1e-30F, 1e-19F, 1.0F, 1e19F, 1e30F}) {
        std::vector<float> scaled = c.values;
        for (float& v : scaled) v *= scale;
        EXPECT_EQ(rank_of(scaled, row_major(c.rows, c.cols), tolerance), c.rank)
            << "scale " << scale;
    }
}

// The last value of graded_diagonal is 1e-4, above the tolerance of 100 * 1.19e-7 = 1.2e-5, so all
// 100 values count. The tall and wide cases cover both orders of rows and columns.
INSTANTIATE_TEST_SUITE_P(
    Matrices, Ranks,
    ::testing::Values(RankCase{"small_second_value", diagonal_matrix({1.0F, 1e-6F}), 2, 2, 2},
                      RankCase{"graded_diagonal", graded_diagonal(100, -4.0), 100, 100, 100},
                      RankCase{"rank_10_of_100", low_rank_product(100, 100, 10, 5), 100, 100, 10},
                      RankCase{"rank_2_of_6", low_rank_product(6, 6, 2, 7), 6, 6, 2},
                      RankCase{"rank_3_tall", low_rank_product(9, 7, 3, 11), 9, 7, 3},
                      RankCase{"rank_4_wide", low_rank_product(5, 12, 4, 13), 5, 12, 4},
                      RankCase{"full_rank_random", testing::random_matrix(7, 7, 17), 7, 7, 7},
                      RankCase{"zero_matrix", std::vector<float>(6, 0.0F), 2, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RankDeterminantViews, TransposedAndOffsetViewsMatchTheirContiguousCopy) {
    const std::size_t n = 6;
    const std::vector<float> a = testing::random_matrix(n, n, 9);
    const std::vector<float> transposed_storage = testing::transposed(a, n, n);
    // The filler -99 lies before the first row and in the two spare columns of each row. A read
    // that ignored the offset or the row stride would pick it up and change the result.
    std::vector<float> padded(5 + n * (n + 2), -99.0F);  // rows of n + 2 starting at offset 5
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) padded[5 + i * (n + 2) + j] = a[i * n + j];
    const auto stride = static_cast<std::int64_t>(n);
    // A layout is shape, strides, offset. With strides {1, n}, element (i, j) is read at i + j *
    // n, which is where the transposed storage keeps a(i, j), so the view is a itself.
    const Layout<2> transposed{{n, n}, {1, stride}, 0};
    // Element (i, j) is read at 5 + 8 * i + j; the last one, (5, 5), is at 50 of the 53 stored
    // values.
    const Layout<2> offset{{n, n}, {stride + 2, 1}, 5};

    // Exact equality is intended: the views describe the same matrix as the contiguous copy, so
    // storage order must not affect the arithmetic.
    EXPECT_EQ(determinant_of(transposed_storage, transposed), determinant_of(a, row_major(n, n)));
    EXPECT_EQ(determinant_of(padded, offset), determinant_of(a, row_major(n, n)));
    EXPECT_EQ(rank_of(transposed_storage, transposed, 1e-6F), n);
    EXPECT_EQ(rank_of(padded, offset, 1e-6F), n);
}

// ---- refusals ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<float> values;
    Layout<2> layout;
    float tolerance;
    const char* text;
};

class RankRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RankRefusal, RefusesWithTheText) {
    const RefusalCase& c = GetParam();
    // Calls the library directly, since rank_of treats an error as fatal.
    auto got = linalg::matrix_rank_with_tolerance(test_device(), {upload(c.values), c.layout},
                                                  c.tolerance);
    ASSERT_FALSE(got);
    EXPECT_EQ(text_of(got.error()), c.text);
}

// Exactly covers a 2 by 3 matrix at offset 0, using indices 0 to 5.
const std::vector<float> kSixOnes(6, 1.0F);

// These cases also fix the order of checks: an empty shape is reported even when the tolerance is
// -1. In layout_past_storage offset 1 moves the last element to 1 + 3 + 2 = 6, one past the final
// index. The entry cases name the position by row and column: index 4 of a 2 by 3 matrix is [1,
// 1]. A tolerance of -1e-9 must be printed as a plain decimal, without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Checks, RankRefusal,
    ::testing::Values(
        RefusalCase{
            "empty_rows",
            kSixOnes,
            {{0, 3}, {3, 1}, 0},
            0.0F,
            "kernel dispatch failed: matrix rank is undefined for empty matrix with shape [0, 3]"},
        RefusalCase{
            "empty_columns_before_tolerance",
            kSixOnes,
            {{2, 0}, {0, 1}, 0},
            -1.0F,
            "kernel dispatch failed: matrix rank is undefined for empty matrix with shape [2, 0]"},
        RefusalCase{"negative_tolerance",
                    kSixOnes,
                    {{2, 3}, {3, 1}, 0},
                    -1.0F,
                    "kernel dispatch failed: matrix rank tolerance must be finite and "
                    "non-negative, got -1"},
        RefusalCase{"nan_tolerance",
                    kSixOnes,
                    {{2, 3}, {3, 1}, 0},
                    kNaN,
                    "kernel dispatch failed: matrix rank tolerance must be finite and "
                    "non-negative, got NaN"},
        RefusalCase{"infinite_tolerance",
                    kSixOnes,
                    {{2, 3}, {3, 1}, 0},
                    -kInf,
                    "kernel dispatch failed: matrix rank tolerance must be finite and "
                    "non-negative, got -inf"},
        RefusalCase{"small_tolerance_text",
                    kSixOnes,
                    {{2, 3}, {3, 1}, 0},
                    -1e-9F,
                    "kernel dispatch failed: matrix rank tolerance must be finite and "
                    "non-negative, got -0.000000001"},
        RefusalCase{"layout_past_storage",
                    kSixOnes,
                    {{2, 3}, {3, 1}, 1},
                    0.0F,
                    "kernel dispatch failed: layout rejected: Storage error: storage length 6 does "
                    "not cover layout "
                    "physical offsets 1..=6"},
        RefusalCase{"nan_entry",
                    {1, 2, 3, 4, kNaN, 6},
                    {{2, 3}, {3, 1}, 0},
                    0.0F,
                    "kernel dispatch failed: matrix rank is undefined for a matrix with a "
                    "non-finite entry (NaN at "
                    "[1, 1])"},
        RefusalCase{"infinite_entry",
                    {1, 2, -kInf, 4, 5, 6},
                    {{2, 3}, {3, 1}, 0},
                    0.0F,
                    "kernel dispatch failed: matrix rank is undefined for a matrix with a "
                    "non-finite entry (-inf at "
                    "[0, 2])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeterminantRefusal, EmptyNonSquareAndLayout) {
    const WebGpuBuffer<float> ones = upload(kSixOnes);
    // Returns a marker when the call succeeds, so a missing refusal appears as a text mismatch and
    // error() is not read from a success.
    const auto text = [&](const Layout<2>& layout) {
        auto got = linalg::determinant(test_device(), {ones, layout});
        return got ? std::string("no error") : text_of(got.error());
    };
    // A 0 by 0 matrix is square, so the square check cannot refuse it; the determinant reports the
    // same empty-matrix text as the rank does.
    EXPECT_EQ(
        text({{0, 0}, {0, 1}, 0}),
        "kernel dispatch failed: matrix rank is undefined for empty matrix with shape [0, 0]");
    EXPECT_EQ(text({{2, 3}, {3, 1}, 0}),
              "kernel dispatch failed: determinant requires a square matrix, got shape [2, 3]");
    // A 3 by 3 layout with strides {3, 1} reaches offset 2 * 3 + 2 = 8, but only six values are
    // stored.
    EXPECT_EQ(text({{3, 3}, {3, 1}, 0}), "kernel dispatch failed: layout rejected: Storage error: "
                                         "storage length 6 does not cover layout "
                                         "physical offsets 0..=8");
}

// -0 is not less than 0, so it counts as non-negative; a check of the sign bit would refuse it.
// With a tolerance of zero both singular values, about 5.46 and 0.37, count.
TEST(RankTolerance, NegativeZeroIsAccepted) {
    EXPECT_EQ(rank_of({1, 2, 3, 4}, row_major(2, 2), -0.0F), 2U);
}

}  // namespace
}  // namespace tarvex_webgpu
