// The double carrier's error before its one rounding to float: the Padé step on X = A/2^s and the
// s squarings in their scheduled forms (exponential_steps.hpp), on matrices whose powers stay
// between 2^-150 and 2^500, where the routine's first step gives the result (checked: its rounding
// is matexp's result, bit for bit). After the rounding a draw shows this error only where an
// exact entry lies within it of a halfway point between two floats, which at 2^-33 (relative) and
// below few draws come near; here every draw shows it. So this is where the constants of the
// exponential's bounds are measured:
// - carried_error (exponential_oracles.hpp), entry by entry: on the scalars e^x at every count s
//   of squarings that keeps their powers inside that range (0 to 10), and on the Jordan pairs
//   [[x, b], [0, x]], e^x·[[1, b], [0, 1]], whose coupling b sets s up to 128: their squarings run
//   on P − I up to the last 20, which the form 2^min(s, 20) rests on;
// - the normwise c(n) of the dense matrices at ∞-norm up to 3 (exponential_test.cpp), against the
//   long double Taylor reference.
// The double kernels sum every entry in one fixed order on every instruction set
// (exponential_kernels.hpp), so these errors are the same bits on every instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exponential_double_matrix.hpp"
#include "exponential_oracles.hpp"
#include "exponential_steps.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_double_carrier {

using namespace omnar_ops_test;
using exponential_oracles::carried_error;
using exponential_oracles::Exact;
using omnar_ops::exponential::DoubleMatrix;
using omnar_ops::exponential::Next;
using omnar_ops::exponential::Squaring;
using test_support::draws;
using test_support::Margins;

// The double carrier's e^A for the row-major n × n `a`: the Padé step on A/2^s, s from the float
// ∞-norm as the routine takes it, then the s squarings. Expects every power to stay at or under
// 2^500, where the routine's first step runs them all, and its rounding to be matexp's result.
std::vector<double> carried(const std::vector<float>& a, std::size_t n) {
    namespace expm = omnar_ops::exponential;
    const auto s = expm::scaling_exponent(expm::infinity_norm<float>(a, n));
    EXPECT_TRUE(s);
    const auto run = expm::squarings_from(
        Squaring<DoubleMatrix>{expm::pade_minus_identity(expm::halved(a, n, *s))}, *s,
        [](const Squaring<DoubleMatrix>& at) {
            EXPECT_FALSE(expm::passes(at.power, 500)) << "squaring " << at.next;
            return Next::square;
        });
    const auto routine = exponential_oracles::exponential(a, n);
    const auto rounded = expm::rounded(run.at.power);
    for (std::size_t x = 0; x < n * n; ++x)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(rounded[x]),
                  std::bit_cast<std::uint32_t>(routine[x]))
            << "entry " << x;
    return run.at.power.values;
}

// |got − exact| over |exact|·carried; 0 only for an exact zero where one is due.
double relative_fraction(double got, Exact exact, Exact carried) {
    if (exact == 0) return got == 0 ? 0.0 : INFINITY;
    return static_cast<double>(std::abs(got - exact) / (std::abs(exact) * carried));
}

// A magnitude in (2^(s − 2), 2^(s − 1)] and at most `top`, the range whose count of halvings to 1/2
// is s ([0, 1/2] for s = 0); `u` is uniform in [0, 1).
float at_count(int s, float u, float top = INFINITY) {
    const float low = s == 0 ? 0.0f : std::ldexp(1.0f, s - 2);
    const float high = std::min(std::ldexp(1.0f, s - 1), top);
    return high - (high - low) * u;
}

// ---- scalars -----------------------------------------------------------------------------------

// e^x at count s: x uniform over (2^(s − 2), 2^(s − 1)] of either sign, within [−207, 346]: e^346
// lies just under 2^500, and the power before the last squaring of e^-207, e^-103.5, just above
// 2^-150, where the routine would stop. `draws(100)`, draw d seeded by 1000·s + d.
class DoubleCarrierScalar : public ::testing::TestWithParam<int> {};

TEST_P(DoubleCarrierScalar, WithinTheCarriedErrorOfExp) {
    const int s = GetParam();
    Margins margins("DoubleCarrierScalar", "s" + std::to_string(s));
    for (std::size_t d = 0; d < draws(100); ++d) {
        const auto u = uniform_24bit(2, static_cast<std::uint32_t>(1000 * s + d), 0.0f, 1.0f);
        const bool negative = u[1] < 0.5f && std::ldexp(1.0f, s - 2) < 207.0f;
        const float x = negative ? -at_count(s, u[0], 207.0f) : at_count(s, u[0], 346.0f);
        const auto p = carried({x}, 1);
        margins.record_fraction(
            "entry",
            relative_fraction(p[0], std::exp(static_cast<Exact>(x)), carried_error({x}, 1)),
            "draw " + std::to_string(d) + " x " + std::to_string(x));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, DoubleCarrierScalar, ::testing::Range(0, 11),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "S" + std::to_string(info.param);
                         });

// ---- Jordan pairs ------------------------------------------------------------------------------

// [[x, b], [0, x]] at count s: x uniform in [−20, 20], |b| such that |x| + |b| lies in
// (2^(s − 2), 2^(s − 1)], of either sign, up to float's 2^128: e^A = e^x·[[1, b], [0, 1]].
// `draws(100)`, draw d seeded by 1000·s + d.
class DoubleCarrierJordanPair : public ::testing::TestWithParam<int> {};

TEST_P(DoubleCarrierJordanPair, WithinTheCarriedErrorOfTheClosedForm) {
    const int s = GetParam();
    Margins margins("DoubleCarrierJordanPair", "s" + std::to_string(s));
    for (std::size_t d = 0; d < draws(100); ++d) {
        const auto u = uniform_24bit(3, static_cast<std::uint32_t>(1000 * s + d), 0.0f, 1.0f);
        const float x = 40.0f * u[0] - 20.0f;
        const float magnitude = at_count(s, u[1]) - std::abs(x);
        const float b = u[2] < 0.5f ? -magnitude : magnitude;
        const std::vector<float> a{x, b, 0, x};
        const auto p = carried(a, 2);
        const Exact carried_here = carried_error(a, 2), diagonal = std::exp(static_cast<Exact>(x));
        const Exact exact[] = {diagonal, b * diagonal, 0, diagonal};
        for (std::size_t e = 0; e < 4; ++e)
            margins.record_fraction("entries", relative_fraction(p[e], exact[e], carried_here),
                                    "draw " + std::to_string(d) + " entry " + std::to_string(e));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, DoubleCarrierJordanPair,
                         ::testing::Values(8, 16, 20, 21, 24, 32, 64, 128),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "S" + std::to_string(info.param);
                         });

// ---- dense -------------------------------------------------------------------------------------

// Entries uniform in ±3/n, as exponential_test.cpp draws them: every entry's error against
// c(n)·2^s·2^-53·‖e^A‖∞ plus the reference's own error, c(n) = 2.5 + 0.65·√n. `draws(3)`, draw d
// seeded by n + 1000·d.
class DoubleCarrierDense : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DoubleCarrierDense, WithinTheNormwiseErrorOfTheTaylorReference) {
    const std::size_t n = GetParam();
    Margins margins("DoubleCarrierDense", "n" + std::to_string(n));
    for (std::size_t d = 0; d < draws(3); ++d) {
        const auto a =
            uniform_24bit(n * n, static_cast<std::uint32_t>(n + 1000 * d), -3.0f / n, 3.0f / n);
        const auto reference = exponential_oracles::taylor_reference(a, n);
        const auto p = carried(a, n);
        const Exact allowed = exponential_oracles::dense_carried_error(a, n, reference);
        double worst = 0;
        for (std::size_t x = 0; x < n * n; ++x)
            worst = worse(worst,
                          static_cast<double>(std::abs(p[x] - reference.values[x]) / allowed));
        margins.record_fraction("entries", worst, "draw " + std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, DoubleCarrierDense, ::testing::Values(3, 5, 10, 20, 40, 70),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "N" + std::to_string(info.param);
                         });

}  // namespace exponential_double_carrier
