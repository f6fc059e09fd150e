// Tiny and huge matrices through every spectral entry point: scaling the input by 2^e scales
// the results that carry the scale by 2^e (2^−e for the pseudo-inverse) and leaves the
// orthogonal factors, permutations and ranks bit for bit as they were; inexact factors such as
// 1e±25 give the same results within rounding; all-zero and non-finite inputs behave as
// before; singular values of subnormal and overflow-prone matrices match LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"
#include "omnar_ops/col_piv_qr.hpp"
#include "omnar_ops/eigen.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/schur.hpp"

namespace {

using namespace omnar_ops_test;

// What a routine returns, split by how it answers a scaled input.
struct Outcome {
    std::vector<float> carrying;  // scale with the matrix (or inversely, for the pseudo-inverse)
    std::vector<float> fixed;     // orthogonal factors: unchanged
    std::vector<std::size_t> counts;  // permutations and ranks: unchanged
};

template <class T>
omnar::Result<Outcome> forward_error(omnar::Result<T>& r) {
    return std::unexpected(std::move(r.error()));
}

void append(std::vector<float>& to, std::span<const float> values) {
    to.insert(to.end(), values.begin(), values.end());
}

Outcome svd_outcome(const omnar_ops::SvdDecomposition& r) {
    Outcome o{r.s, values_of(r.u), {}};
    append(o.fixed, r.v.storage());
    return o;
}

using Run = omnar::Result<Outcome> (*)(const omnar::ArrayView&);

struct Routine {
    const char* name;
    Run run;
    int power;      // the carrying results scale by factor^power
    bool spectral;  // the carrying results are fixed by the matrix alone (not by the path taken)
};

const Routine routines[] = {
    {"bidiagonalize",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::bidiagonal::bidiagonalize(a);
         if (!r) return forward_error(r);
         Outcome o{values_of(r->b), values_of(r->u), {}};
         append(o.fixed, r->v.storage());
         return o;
     },
     1, false},
    {"hessenberg",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::hessenberg::hessenberg(a);
         if (!r) return forward_error(r);
         return Outcome{values_of(r->h), values_of(r->q), {}};
     },
     1, false},
    {"schur",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::schur::schur(a);
         if (!r) return forward_error(r);
         return Outcome{r->t_values, r->q_values, {}};
     },
     1, false},
    {"real_eigenvalues",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::schur::real_eigenvalues(a);
         if (!r) return forward_error(r);
         Outcome o;
         for (const auto& z : *r) o.carrying.insert(o.carrying.end(), {z.re, z.im});
         return o;
     },
     1, false},
    {"symmetric_eigen_jacobi",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::eigen::symmetric_eigen_jacobi(a);
         if (!r) return forward_error(r);
         return Outcome{r->eigenvalues, values_of(r->eigenvectors), {}};
     },
     1, true},
    {"col_piv_qr",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::col_piv_qr::decompose::factor(a);
         if (!r) return forward_error(r);
         Outcome o{r->r_values, r->q_values, r->perm};
         o.counts.push_back(r->rank);
         return o;
     },
     1, false},
    {"svd_decompose",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::bidiagonal_qr::svd_decompose(a);
         if (!r) return forward_error(r);
         return svd_outcome(*r);
     },
     1, true},
    {"singular_values",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::bidiagonal_qr::singular_values(a);
         if (!r) return forward_error(r);
         return Outcome{*r, {}, {}};
     },
     1, true},
    {"jacobi_svd",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         // No tolerance: an absolute one would zero the left vectors of the tiny copies (the
         // test below), a relative one is the same for every copy.
         auto r = omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(a, 0.0f);
         if (!r) return forward_error(r);
         return svd_outcome(*r);
     },
     1, true},
    {"pinv",
     [](const omnar::ArrayView& a) -> omnar::Result<Outcome> {
         auto r = omnar_ops::pseudoinverse::pinv(a);
         if (!r) return forward_error(r);
         return Outcome{values_of(*r), {}, {}};
     },
     -1, true},
};

void PrintTo(const Routine& routine, std::ostream* os) { *os << routine.name; }

// Matrices whose largest magnitude lies in [1, 2), so the routines' own scaled copies of
// their 2^e multiples are exactly these.
struct Input {
    const char* name;
    std::size_t rows, cols;
    std::vector<float> values;
};

std::vector<float> with_largest(std::vector<float> v, float largest) {
    v[0] = largest;
    return v;
}

// Rank 2 with dyadic entries: the third column is the sum of the first two, the fourth zero.
const std::vector<float> rank_two = {1.5f,  0.25f,  1.75f,   0, -0.5f,  0.5f,  0,      0,
                                     0.75f, -0.25f, 0.5f,    0, 0.125f, 1,     1.125f, 0,
                                     -1,    0.375f, -0.625f, 0, 0.25f,  0.25f, 0.5f,   0};

std::vector<Input> inputs_for(const std::string& routine) {
    if (routine == "symmetric_eigen_jacobi")
        return {{"symmetric5", 5, 5, with_largest(symmetrized(uniform_24bit(25, 41), 5), 1.5f)}};
    if (routine == "hessenberg" || routine == "schur" || routine == "real_eigenvalues")
        return {{"square6", 6, 6, with_largest(uniform_24bit(36, 42), -1.25f)}};
    std::vector<Input> in = {{"tall6x4", 6, 4, with_largest(uniform_24bit(24, 43), 1.5f)}};
    if (routine == "bidiagonalize") return in;
    in.push_back({"wide4x6", 4, 6, with_largest(uniform_24bit(24, 44), -1.75f)});
    if (routine != "svd_decompose")
        in.push_back({"rank_two6x4", 6, 4, rank_two});  // it refuses rank deficiency
    return in;
}

float power_of(float factor, int power) { return power > 0 ? factor : 1.0f / factor; }

// The full SVD refuses a rank-deficient matrix, the all-zero one included; its rank test is
// relative to the largest singular value, so a tiny matrix is not refused for its size.
bool refuses_zero(const Routine& routine) { return std::string(routine.name) == "svd_decompose"; }

class ScaledInputs : public ::testing::TestWithParam<Routine> {};

TEST_P(ScaledInputs, PowerOfTwoMultiplesGiveExactlyScaledResults) {
    const Routine& routine = GetParam();
    for (const auto& input : inputs_for(routine.name)) {
        const auto plain = routine.run(make_matrix(input.rows, input.cols, input.values).view());
        ASSERT_TRUE(plain) << input.name << ": " << error_text(plain);
        ASSERT_FALSE(plain->carrying.empty());
        for (const int e : {-80, 80, -120, 120}) {
            const float factor = std::ldexp(1.0f, e);
            for (const Order order : {Order::RowMajor, Order::ColumnMajor}) {
                SCOPED_TRACE(::testing::Message()
                             << input.name << " ·2^" << e << " " << order_name(order));
                const auto scaled = routine.run(
                    make_matrix(input.rows, input.cols, times(input.values, factor), order).view());
                ASSERT_TRUE(scaled) << error_text(scaled);
                ASSERT_EQ(scaled->carrying.size(), plain->carrying.size());
                const int shift = routine.power * e;
                for (std::size_t i = 0; i < plain->carrying.size(); ++i) {
                    // Exact unless the scaled value falls below the normal range.
                    const float expected = std::ldexp(plain->carrying[i], shift);
                    if (std::abs(expected) >= std::numeric_limits<float>::min() ||
                        expected == 0.0f) {
                        EXPECT_EQ(scaled->carrying[i], expected) << i;
                    } else {
                        EXPECT_NEAR(scaled->carrying[i], expected,
                                    std::numeric_limits<float>::denorm_min() * 2)
                            << i;
                    }
                }
                EXPECT_EQ(scaled->fixed, plain->fixed);
                EXPECT_EQ(scaled->counts, plain->counts);
            }
        }
    }
}

// A decimal factor rounds every entry, so only results fixed by the matrix itself are compared
// (an iteration may take another path to the same spectrum), and rank-deficient inputs stay out.
TEST_P(ScaledInputs, DecimalMultiplesGiveSpectraScaledWithinRounding) {
    const Routine& routine = GetParam();
    if (!routine.spectral) GTEST_SKIP() << "results depend on the path taken";
    for (const auto& input : inputs_for(routine.name)) {
        if (std::string(input.name) == "rank_two6x4") continue;
        const auto plain = routine.run(make_matrix(input.rows, input.cols, input.values).view());
        ASSERT_TRUE(plain) << input.name << ": " << error_text(plain);
        const double largest = max_abs(plain->carrying);
        for (const float factor : {1e-25f, 1e25f, 1e-19f, 1e19f}) {
            SCOPED_TRACE(::testing::Message() << input.name << " ·" << factor);
            const auto scaled = routine.run(
                make_matrix(input.rows, input.cols, times(input.values, factor)).view());
            ASSERT_TRUE(scaled) << error_text(scaled);
            ASSERT_EQ(scaled->carrying.size(), plain->carrying.size());
            const double unit = power_of(factor, routine.power);
            for (std::size_t i = 0; i < plain->carrying.size(); ++i)
                EXPECT_NEAR(scaled->carrying[i] / unit, plain->carrying[i], 1e-4 * largest) << i;
        }
    }
}

TEST_P(ScaledInputs, AllZeroMatrixStaysZero) {
    const Routine& routine = GetParam();
    for (const auto& input : inputs_for(routine.name)) {
        const auto zero = routine.run(
            make_matrix(input.rows, input.cols, std::vector<float>(input.values.size(), 0.0f))
                .view());
        if (refuses_zero(routine)) {
            EXPECT_EQ(error_text(zero), "Storage error: SVD input is rank-deficient");
            continue;
        }
        ASSERT_TRUE(zero) << input.name << ": " << error_text(zero);
        for (const float x : zero->carrying) EXPECT_EQ(x, 0.0f) << input.name;
    }
}

TEST_P(ScaledInputs, NonFiniteNextToHugeValuesKeepsItsError) {
    const Routine& routine = GetParam();
    const Input input = inputs_for(routine.name).front();
    auto values = times(input.values, 0x1p100f);
    values.back() = NAN;
    if (std::string(routine.name) == "symmetric_eigen_jacobi")
        values[input.rows - 1] = NAN;  // stays symmetric
    const auto plain = routine.run(make_matrix(input.rows, input.cols, values).view());
    ASSERT_FALSE(plain);
    EXPECT_NE(omnar::to_string(plain.error()).find("non-finite"), std::string::npos)
        << omnar::to_string(plain.error());
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ScaledInputs, ::testing::ValuesIn(routines),
                         [](const auto& info) { return std::string(info.param.name); });

// Singular values against LAPACK (in double, on the very floats given) where squares or their
// sums leave the float range: subnormal entries, and long columns of entries near 2^60.
TEST(ScaledSingularValues, MatchLapackWhereSquaresLeaveTheFloatRange) {
    struct Case {
        const char* name;
        std::size_t rows, cols;
        float factor;
    };
    for (const Case& c :
         {Case{"subnormal", 5, 3, 0x1p-135f}, Case{"long columns", 1024, 2, 0x1p60f},
          Case{"tiny wide", 3, 5, 1e-30f}, Case{"huge wide", 3, 5, 1e30f}}) {
        SCOPED_TRACE(c.name);
        const auto values = times(uniform_24bit(c.rows * c.cols, 45), c.factor);
        const auto ref = lapack_svd(c.rows, c.cols, values).s;
        const auto matrix = make_matrix(c.rows, c.cols, values);
        const auto s = omnar_ops::bidiagonal_qr::singular_values(matrix.view());
        const auto jacobi =
            omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(matrix.view(), 0.0f);
        const auto qr = omnar_ops::col_piv_qr::decompose::factor(matrix.view());
        ASSERT_TRUE(s && jacobi && qr);
        EXPECT_EQ(qr->rank, std::min(c.rows, c.cols));
        for (std::size_t i = 0; i < ref.size(); ++i) {
            EXPECT_NEAR((*s)[i] / ref[0], ref[i] / ref[0], 1e-4) << i;
            EXPECT_NEAR(jacobi->s[i] / ref[0], ref[i] / ref[0], 1e-4) << i;
        }
        EXPECT_NEAR(std::abs(qr->r_values[0]) / ref[0], 1.0,
                    1.0);  // |R00| is a column norm, within s_max
        EXPECT_GT(std::abs(qr->r_values[0]), 0.0f);
    }
}

// The Jacobi SVD's tolerance is an absolute bound on the singular values of the matrix as given:
// on a tiny matrix every left vector falls under 1e-12 and is zero, yet the values are right.
// The pseudo-inverse's cut-offs are relative, so a tiny matrix has a huge pseudo-inverse.
TEST(ScaledJacobi, AbsoluteToleranceStaysInTheCallersUnits) {
    const auto values = with_largest(uniform_24bit(12, 46), 1.5f);
    const auto plain = omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(
        make_matrix(4, 3, values).view(), 1e-12f);
    const auto tiny_matrix = make_matrix(4, 3, times(values, 0x1p-80f));
    const auto tiny =
        omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(tiny_matrix.view(), 1e-12f);
    ASSERT_TRUE(plain && tiny);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tiny->s[i], std::ldexp(plain->s[i], -80));
    for (const float x : tiny->u.storage()) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(values_of(tiny->v), values_of(plain->v));

    const auto p = omnar_ops::pseudoinverse::pinv(make_matrix(4, 3, values).view());
    const auto tiny_p = omnar_ops::pseudoinverse::pinv(tiny_matrix.view());
    ASSERT_TRUE(p && tiny_p);
    EXPECT_EQ(values_of(*tiny_p), times(values_of(*p), 0x1p80f));
}

TEST(SafeRange, CoversOrdinaryMatricesAndNarrowsWithLengthAndDegree) {
    using omnar_ops::scaling::range_exponent;
    const auto squares = omnar_ops::scaling::squares_range(4, 4);
    const auto products = omnar_ops::scaling::products_of_squares_range(4, 4);
    const std::vector<float> ordinary = {1e-12f, -1e12f, 3.0f};
    EXPECT_EQ(range_exponent(ordinary, squares), 0);
    EXPECT_EQ(range_exponent(std::vector<float>{0x1p-62f}, squares), 0);
    EXPECT_EQ(range_exponent(std::vector<float>{0x1p-63f}, squares), 63);
    EXPECT_EQ(range_exponent(std::vector<float>{-0x1.8p70f, 1.0f}, squares), -70);
    EXPECT_EQ(range_exponent(std::vector<float>{0x1p40f}, products), -40);
    EXPECT_EQ(range_exponent(std::vector<float>{0x1p40f, NAN}, products), 0);
    EXPECT_EQ(range_exponent(std::vector<float>{0.0f, -0.0f}, products), 0);
    EXPECT_LT(omnar_ops::scaling::squares_range(1 << 20, 1).max_exponent, squares.max_exponent);
}

}  // namespace
