// The exponential's entries between blocks and past the exponent limit, against closed forms,
// through matexp:
// - couplings between blocks whose eigenvalues are far apart (5e4 to 3e38, 1400 beside a chain),
//   which the block floating point and the extended-exponent squarings compute once the blocks
//   split: the zero-order hold exp([[A, B], [0, 0]]) = [[e^A, (∫₀¹ e^(As) ds)·B], [0, I]] for a
//   diagonal A, whose coupling b·(e^a − 1)/a is the divided difference b·[a, 0] of exp, and
//   triangular matrices, whose entry (i, j) sums over the paths i → … → j the weights times the
//   divided difference over the path's eigenvalues;
// - entries past 2^(2^50), the extended exponent's limit, whose sign comes from the sign pass,
//   which carries the power under its largest entry (exponential.cpp): the two paths of a sum
//   held at the limit, where only that pass keeps their relative sizes, and an entry that pass
//   loses. Their exact values lie far past float's range, so only their signs are checked, and
//   those follow from the path sums: every divided difference of exp is positive (it is e^ξ/k!
//   for some ξ between its k + 1 nodes);
// - 2 × 2 matrices with two real eigenvalues, from within float's range to far past the limit,
//   whose entries of either sign the sign pass gives;
// - 2 × 2 upper triangular matrices across scales, from stiff and decaying to overflowing.
//
// Bound (exponential_oracles.hpp): every entry is the one rounding to float of a value within the
// carriers' relative error of the exact one, which holds on every instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_checks {

using namespace omnar_ops_test;
using exponential_oracles::divided_difference;
using exponential_oracles::Exact;
using exponential_oracles::expect_entry;

// ---- closed forms ----------------------------------------------------------------------------

// [x0, x1, x2] of exp, for nodes whose two-point differences do not cancel.
Exact divided_difference(Exact x0, Exact x1, Exact x2) {
    return (divided_difference(x1, x2) - divided_difference(x0, x1)) / (x2 - x0);
}

// [a, 0, …, 0] of exp with k zeros: (e^a − Σ_{j<k} a^j/j!)/a^k.
Exact divided_difference_with_zeros(Exact a, int k) {
    Exact head = 0, term = 1;
    for (int j = 0; j < k; ++j) {
        head += term;
        term *= a / (j + 1);
    }
    return (std::exp(a) - head) / std::pow(a, k);
}

// ---- the cases -------------------------------------------------------------------------------

using CheckCase = exponential_oracles::EntryCase;
using exponential_oracles::ExpectedEntry;

// [[a, b], [0, 0]]: e^a, b·[a, 0], and the last row [0, 1].
CheckCase zero_order_hold(const char* name, float a, float b) {
    return {name, 2, {a, b, 0, 0},
            {{0, 0, std::exp(Exact(a))}, {0, 1, b * divided_difference(a, 0)}, {1, 0, 0},
             {1, 1, 1}}};
}

// [[λ, t], [0, μ]]: e^λ, t·[λ, μ], e^μ.
CheckCase triangular_pair(const char* name, float lambda, float t, float mu) {
    return {name, 2, {lambda, t, 0, mu},
            {{0, 0, std::exp(Exact(lambda))}, {0, 1, t * divided_difference(lambda, mu)},
             {1, 0, 0}, {1, 1, std::exp(Exact(mu))}}};
}

// The zero-order hold of A = diag(5e4, −1.5e38, −3e38) and B = (1.5, −1.5e38, −2.5)ᵀ: the
// couplings +∞, −1.5e38·(1 − e^(−1.5e38))/1.5e38 = −1 and −2.5/3e38, a subnormal; between the
// three indices of A no path, so exact zeros.
CheckCase zero_order_hold_of_a_diagonal() {
    const float a0 = 5e4f, a1 = -1.5e38f, a2 = -3e38f, b0 = 1.5f, b1 = -1.5e38f, b2 = -2.5f;
    // clang-format off
    return {"ZeroOrderHoldOfADiagonal", 4,
            {a0, 0,  0,  b0,
             0,  a1, 0,  b1,
             0,  0,  a2, b2,
             0,  0,  0,  0},
            {{0, 3, b0 * divided_difference(a0, 0)}, {1, 3, b1 * divided_difference(a1, 0)},
             {2, 3, b2 * divided_difference(a2, 0)}, {3, 3, 1}, {0, 0, INFINITY},
             {1, 1, 0}, {2, 2, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {3, 0, 0}, {2, 1, 0}}};
    // clang-format on
}

// The bidiagonal [[−1.5e38, 1.5e38, 0], [0, 0, 2], [0, 0, 5e4]]: (0, 1) = 1 − e^(−1.5e38) = 1
// beside the decay, (1, 2) = 2·[0, 5e4] = +∞ and (0, 2) = 1.5e38·2·[−1.5e38, 0, 5e4] = +∞.
CheckCase bidiagonal_from_decay_to_growth() {
    const float l0 = -1.5e38f, l1 = 0, l2 = 5e4f, t01 = 1.5e38f, t12 = 2;
    return {"BidiagonalFromDecayToGrowth", 3,
            {l0, t01, 0, 0, l1, t12, 0, 0, l2},
            {{0, 0, 0}, {1, 1, 1}, {2, 2, INFINITY},
             {0, 1, t01 * divided_difference(l0, l1)}, {1, 2, t12 * divided_difference(l1, l2)},
             {0, 2, t01 * t12 * divided_difference(l0, l1, l2)}, {1, 0, 0}, {2, 1, 0}, {2, 0, 0}}};
}

// λ = 1400 leading a chain of 14 zeros, each link t = 2e-38: the power passes 2^500 two squarings
// before the end with its chain entries more than 2^1011 below the largest, so the extended
// exponent computes it. (0, k) = t^k·[1400, 0^k] = t^k·(e^1400 − Σ_{j<k} 1400^j/j!)/1400^k is +∞ up to
// k = 13 but ≈ 1.5e36 at k = 14; along the zeros (1, 1 + k) = t^k/k!, 0 in float from k = 2 on.
CheckCase finite_coupling_past_double() {
    const std::size_t n = 15;
    const float lambda = 1400, t = 2e-38f;
    std::vector<float> a = exponential_oracles::shifted_nilpotent(n, 0, t);
    a[0] = lambda;
    CheckCase c{"FiniteCouplingPastDouble", n, a, {{0, 0, std::exp(Exact(lambda))}}};
    for (std::size_t k = 1; k < n; ++k) {
        c.entries.push_back(
            {0, k, std::pow(Exact(t), k) * divided_difference_with_zeros(lambda, int(k))});
        c.entries.push_back({1, k, std::pow(Exact(t), k - 1) / std::tgamma(Exact(k))});
    }
    return c;
}

// Two equal eigenvalues L past the exponent limit between two zeros, upper triangular:
//   (0, 3) = (t01·t13 + t02·t23)·[0, L, 0],  [0, L, 0] = ((e^L − 1)/L − 1)/L > 0,
// so its sign is that of t01·t13 + t02·t23 = 1 + t23. Both paths' entries pass the limit before
// the last squaring, whose sums then take held terms and lose their relative sizes: only the
// sign pass, carried under the largest entry, keeps them. (0, 1), (0, 2),
// (1, 3) are t·[0, L] > 0 times their weight; (2, 3) = t23·[L, 0]; (1, 2) has no path.
std::vector<float> two_paths(float lambda, float t23) {
    // clang-format off
    return {0, 1,      1,      0,
            0, lambda, 0,      1,
            0, 0,      lambda, t23,
            0, 0,      0,      0};
    // clang-format on
}

std::vector<ExpectedEntry> two_paths_signs(float t23) {
    const Exact sum_sign = 1 + t23 > 0 ? INFINITY : -INFINITY;
    return {{0, 0, 1},        {1, 1, INFINITY}, {2, 2, INFINITY}, {3, 3, 1},
            {0, 1, INFINITY}, {0, 2, INFINITY}, {1, 3, INFINITY}, {2, 3, -INFINITY},
            {0, 3, sum_sign}, {1, 2, 0},        {2, 1, 0},        {3, 0, 0}};
}

// L = 5e20 takes s = 70 squarings, 50 of them on P − I; the first power that may near the limit
// is e^(L/2^20) ≈ 2^(6.9e14), the one before squaring 50, the first on P: the sign pass starts
// where the identity joins the power. t23 = −0.6 makes the held sum come out negative; the exact
// sign is that of 1 − 0.6: +∞. The identity lies 2^-(2^48) under the entries the pass keeps, so
// this case tells nothing of how often it is added: ResumedSquarings (exponential_steps_test.cpp)
// checks that a resumed run adds it once.
CheckCase sign_pass_from_the_change_of_form() {
    return {"SignPassFromTheChangeOfForm", 4, two_paths(5e20f, -0.6f), two_paths_signs(-0.6f)};
}

// The same two paths at L = 2.5e15 beside an index 4 at 3.4e15, which 3 leads to: the largest
// entry of the last power is e^3.4e15, and (0, 3) ≈ e^2.5e15 lies 1.3e15 binary orders below it,
// past 2^50 but within the 1.25·2^50 that the sign pass keeps (a pass keeping 2^50 would lose
// it and leave the held sum's +∞); its sign is that of 1 − 3: −∞.
// Row 4's entries from the paths through 3: (1, 4) = t13·t34·[L, 0, 3.4e15] > 0 and
// (2, 4) and (0, 4) with the signs of t23 and 1 + t23, all past float's range.
CheckCase sign_far_below_the_largest_entry() {
    const float lambda = 2.5e15f;
    std::vector<float> a(25, 0.0f);
    const auto four = two_paths(lambda, -3);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) a[i * 5 + j] = four[i * 4 + j];
    a[3 * 5 + 4] = 1;
    a[4 * 5 + 4] = 3.4e15f;
    CheckCase c{"SignFarBelowTheLargestEntry", 5, a, two_paths_signs(-3)};
    const std::vector<ExpectedEntry> column_4 = {
        {3, 4, INFINITY}, {1, 4, INFINITY}, {2, 4, -INFINITY}, {0, 4, -INFINITY},
        {4, 4, INFINITY}, {4, 0, 0},        {4, 3, 0}};
    c.entries.insert(c.entries.end(), column_4.begin(), column_4.end());
    return c;
}

// e^(3e38) beside e^1e20, which leads to a zero: (1, 2) = −[1e20, 0] = −∞, computed exactly up
// to the limit and held there with its sign. It lies far more than 1.25·2^50 binary orders below
// the largest entry, e^3e38, and is lost to the sign pass: the held sign must stay.
// (0, 1) = [3e38, 1e20] > 0 and (0, 2) = −[3e38, 1e20, 0] < 0.
CheckCase entry_lost_under_the_largest() {
    return {"EntryLostUnderTheLargest", 3,
            {3e38f, 1, 0, 0, 1e20f, -1, 0, 0, 0},
            {{1, 2, -INFINITY}, {0, 1, INFINITY}, {0, 2, -INFINITY}, {1, 1, INFINITY},
             {2, 2, 1}, {1, 0, 0}, {2, 1, 0}}};
}

// [[a, b], [c, d]] with distinct real eigenvalues λ1 > λ2: e^A = [λ1, λ2]·(A − λ2·I) + e^λ2·I,
// exp interpolated at the two eigenvalues. An entry is its coefficient in A − λ2·I times
// [λ1, λ2], plus e^λ2 on the diagonal, summed in logarithms since [λ1, λ2] may leave even long
// double's range: there an entry with a coefficient that is not zero is ±∞ with its sign. The
// diagonal coefficients are (a − d)/2 + q and (d − a)/2 + q, q = √(((a − d)/2)² + bc), the one
// that would cancel formed as bc over the other.
CheckCase real_eigenvalues(const char* name, float a, float b, float c, float d) {
    const Exact half_gap = (Exact(a) - d) / 2, bc = Exact(b) * c;
    const Exact q = std::sqrt(half_gap * half_gap + bc);
    const Exact lambda_2 = (Exact(a) + d) / 2 - q;
    const Exact larger = std::abs(half_gap) + q, smaller = bc / larger;
    const Exact c00 = half_gap >= 0 ? larger : smaller, c11 = half_gap >= 0 ? smaller : larger;
    const Exact log_difference = lambda_2 + 2 * q + std::log(-std::expm1(-2 * q)) - std::log(2 * q);
    const auto entry = [&](Exact coefficient, bool diagonal) -> Exact {
        const Exact beside = diagonal ? lambda_2 : -INFINITY;
        if (coefficient == 0) return std::exp(beside);
        const Exact log_term = std::log(std::abs(coefficient)) + log_difference;
        if (std::max(log_term, beside) < 11000)
            return coefficient * std::exp(log_difference) + std::exp(beside);
        if (log_term > beside + 1) return coefficient > 0 ? INFINITY : -INFINITY;
        if (beside > log_term + 1) return INFINITY;
        return NAN;  // neither term clearly larger: no case here
    };
    return {name, 2, {a, b, c, d},
            {{0, 0, entry(c00, true)}, {0, 1, entry(b, false)}, {1, 0, entry(c, false)},
             {1, 1, entry(c11, true)}}};
}

const std::vector<CheckCase>& check_cases() {
    static const std::vector<CheckCase> cases = {
        // The hold of one eigenvalue: +∞ or −∞ with the sign of b. At 1000 the power passes
        // 2^500 one squaring before the end and block floating point does the last; from 5e4 on
        // the extended exponent, and at 3e38 its sign pass.
        zero_order_hold("ZeroOrderHoldAt1000", 1000, -2.5f),
        zero_order_hold("ZeroOrderHoldAt5e4", 5e4f, -2.5f),
        zero_order_hold("ZeroOrderHoldAt1e6", 1e6f, 2.5f),
        zero_order_hold("ZeroOrderHoldAt3e38", 3e38f, -2.5f),
        // The hold of a decay: 5e4·(1 − e^(−5e4))/5e4 = 1, 3·(1 − e^(−1e6))/1e6 = 3e-6.
        zero_order_hold("ZeroOrderHoldOfADecay", -5e4f, 5e4f),
        zero_order_hold("ZeroOrderHoldOfAFastDecay", -1e6f, 3),
        zero_order_hold_of_a_diagonal(),
        // Divided differences across growth and decay: (e^1e6 − e^−1e6)/2e6 = +∞,
        // e^−5e4/(3e38 − 5e4) = 0, 1.5e38·(1 − e^(−1.5e38))/1.5e38 = 1, −2·e^(3e38) = −∞.
        triangular_pair("GrowthOverDecay", 1e6f, 1, -1e6f),
        triangular_pair("DecayOverFasterDecay", -5e4f, 1, -3e38f),
        triangular_pair("ZeroOverDecay", 0, 1.5e38f, -1.5e38f),
        triangular_pair("EqualHugeEigenvalues", 3e38f, -2, 3e38f),
        bidiagonal_from_decay_to_growth(),
        finite_coupling_past_double(),
        sign_pass_from_the_change_of_form(),
        sign_far_below_the_largest_entry(),
        entry_lost_under_the_largest(),
        // Two real eigenvalues: within float's range, past it, past the exponent limit with
        // entries of both signs (the sign pass gives them all), and the same with the indices
        // swapped.
        real_eigenvalues("RealEigenvaluesInRange", 50, 30, -20, -40),
        real_eigenvalues("RealEigenvaluesPastFloat", 200, 1, -1, -100),
        real_eigenvalues("RealEigenvaluesPastTheLimit", 2e15f, 3e15f, -1e15f, -3e15f),
        real_eigenvalues("RealEigenvaluesFarPastTheLimit", 4e25f, 5e25f, -4e25f, -6e25f),
        real_eigenvalues("RealEigenvaluesFarPastTheLimitSwapped", -6e25f, -4e25f, 5e25f, 4e25f),
        real_eigenvalues("RealEigenvaluesBothPositive", 3e20f, 2e20f, 1e20f, 2e20f),
    };
    return cases;
}

// ---- the test --------------------------------------------------------------------------------

class ExponentialChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ExponentialChecks, EntriesMatchTheClosedForm) {
    exponential_oracles::expect_entries(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Couplings, ExponentialChecks, ::testing::ValuesIn(check_cases()),
                         exponential_oracles::case_name);

// Upper triangular pairs across scales, every entry finite or not: stiff, non-normal, decaying,
// humped and overflowing.
INSTANTIATE_TEST_SUITE_P(
    TriangularPairs, ExponentialChecks,
    ::testing::Values(triangular_pair("StiffDiagonal", -1e8f, 0, 1),
                      triangular_pair("ModeratelyStiff", -1e4f, 0, 1),
                      triangular_pair("Scaled34Times", -1e10f, 0, 1),
                      triangular_pair("NormNearFltMax", -3e38f, 0, 1),
                      triangular_pair("NonNormal", -1, 1e4f, -2),
                      triangular_pair("Decaying", -50, 0, -60),
                      triangular_pair("NonNormalDecaying", -60, 1e10f, -60),
                      triangular_pair("Humped", -80, 1e20f, -80),
                      triangular_pair("DecayingCoupled", -80, 3, -85),
                      triangular_pair("DecayingToZero", -1e3f, 1e3f, -1e3f),
                      triangular_pair("OverflowBesideEm1", 200, 0, -1),
                      triangular_pair("OverflowEverywhere", 1e3f, 1e3f, 1e3f),
                      triangular_pair("FiniteBesideOverflow", -1e3f, 1, 90),
                      triangular_pair("Em1BesideE1100", 1100, 0, -1),
                      triangular_pair("Em1BesideACoupledE1e4", 1e4f, 1e4f, -1)),
    exponential_oracles::case_name);

}  // namespace exponential_checks
