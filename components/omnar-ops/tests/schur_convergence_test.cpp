// The real Schur form and the eigenvalues on the spectra that stress the iteration and the
// 2 × 2 read-out: repeated and clustered eigenvalues, defective and companion matrices, small
// rotations and close pairs, the same matrices across float's range of scales, and hundreds of
// random matrices. Every one must converge within 30 steps per eigenvalue, reproduce A to
// within a small multiple of n·eps·‖A‖ with an orthogonal Q, and give eigenvalues as accurate
// as float LAPACK's (sgeev) on the same data, against double LAPACK (dgeev).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "schur_oracle.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::schur::real_eigenvalues;
using omnar_ops::schur::schur;

constexpr double eps = std::numeric_limits<float>::epsilon();

struct Case {
    std::string name;
    std::size_t n;
    std::vector<float> a;
    // A well-conditioned spectrum is held to each eigenvalue's condition number times the
    // backward error; an ill-conditioned one to a small multiple of sgeev's own error.
    bool well_conditioned = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<float> identity_plus(std::size_t n, float diagonal, float off) {
    std::vector<float> a(n * n, off);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] = diagonal + off;
    return a;
}

std::vector<float> perturbed_identity(std::size_t n, double size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n * n; ++i)
        a[i] = static_cast<float>((i % (n + 1) == 0 ? 1.0 : 0.0) + size * normal(engine));
    return a;
}

// Q·M·Qᵀ in double, rounded to float, for a random orthogonal Q (Gram-Schmidt of a random
// matrix): a full matrix with M's spectrum and M's conditioning.
std::vector<float> similar_to(std::size_t n, const std::vector<double>& m, std::uint32_t seed) {
    const auto r = uniform_24bit(n * n, seed);
    std::vector<double> q(r.begin(), r.end());
    for (std::size_t c = 0; c < n; ++c) {
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t p = 0; p < c; ++p) {
                double d = 0.0;
                for (std::size_t i = 0; i < n; ++i) d += q[i * n + c] * q[i * n + p];
                for (std::size_t i = 0; i < n; ++i) q[i * n + c] -= d * q[i * n + p];
            }
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm += q[i * n + c] * q[i * n + c];
        for (std::size_t i = 0; i < n; ++i) q[i * n + c] /= std::sqrt(norm);
    }
    const Dense qd{n, n, q}, md{n, n, m};
    const Dense a = qd * md * transpose(qd);
    return {a.v.begin(), a.v.end()};
}

// A Jordan block of `value` (ones on the superdiagonal), or its transpose.
std::vector<double> jordan(std::size_t n, double value) {
    std::vector<double> j(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        j[i * n + i] = value;
        if (i + 1 < n) j[i * n + i + 1] = 1.0;
    }
    return j;
}

std::vector<float> to_float(const std::vector<double>& v) { return {v.begin(), v.end()}; }

std::vector<float> transposed(std::size_t n, std::vector<float> a) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) std::swap(a[i * n + j], a[j * n + i]);
    return a;
}

// The companion matrix of the monic polynomial with these coefficients (constant term first).
std::vector<float> companion(const std::vector<double>& coefficients) {
    const std::size_t n = coefficients.size();
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 1; i < n; ++i) a[i * n + i - 1] = 1.0f;
    for (std::size_t i = 0; i < n; ++i) a[i * n + n - 1] = static_cast<float>(-coefficients[i]);
    return a;
}

// Coefficients of (x − 1)^n below the leading 1, constant term first: C(n, k)·(−1)^(n−k).
std::vector<double> repeated_root(std::size_t n) {
    std::vector<double> c(n);
    double binomial = 1.0;  // C(n, k)
    for (std::size_t k = 0; k < n; ++k) {
        c[k] = (n - k) % 2 == 0 ? binomial : -binomial;
        binomial = binomial * double(n - k) / double(k + 1);
    }
    return c;
}

// 2 × 2 rotations by angle·1, angle·2, … down the diagonal (a 1 at the end for odd n).
std::vector<double> rotation_blocks(std::size_t n, double angle) {
    std::vector<double> m(n * n, 0.0);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const double t = angle * double(i / 2 + 1);
        m[i * n + i] = m[(i + 1) * n + i + 1] = std::cos(t);
        m[i * n + i + 1] = -std::sin(t);
        m[(i + 1) * n + i] = std::sin(t);
    }
    if (n % 2 == 1) m[n * n - 1] = 1.0;
    return m;
}

std::string label(const char* family, std::size_t n, const char* detail = "") {
    return std::string(family) + detail + "_" + std::to_string(n);
}

std::vector<Case> hard_spectra() {
    std::vector<Case> cases;
    for (const std::size_t n : {3, 8, 9, 16, 64}) {
        cases.push_back({label("Ones", n), n, identity_plus(n, 0.0f, 1.0f), true});
        cases.push_back({label("OnesPlusIdentity", n), n, identity_plus(n, 1.0f, 1.0f), true});
    }
    for (const std::size_t n : {8, 13, 32, 64}) {
        cases.push_back(
            {label("IdentityPlus1em3", n), n, perturbed_identity(n, 1e-3, 1 + n), false});
        cases.push_back(
            {label("IdentityPlus1em6", n), n, perturbed_identity(n, 1e-6, 2 + n), false});
        cases.push_back(
            {label("IdentityPlus1em8", n), n, perturbed_identity(n, 1e-8, 3 + n), false});
    }
    for (const std::size_t n : {4, 8, 16, 32}) {
        cases.push_back(
            {label("JordanSimilar", n), n, similar_to(n, jordan(n, 2.0), 7 + n), false});
        cases.push_back(
            {label("JordanTransposed", n), n, transposed(n, to_float(jordan(n, 2.0))), false});
        cases.push_back(
            {label("NilpotentShift", n), n, transposed(n, to_float(jordan(n, 0.0))), false});
        std::vector<double> pairs(n * n, 0.0);  // 2 × 2 Jordan blocks of 1 and −1
        for (std::size_t i = 0; i < n; ++i) {
            pairs[i * n + i] = i % 4 < 2 ? 1.0 : -1.0;
            if (i % 2 == 0 && i + 1 < n) pairs[i * n + i + 1] = 1.0;
        }
        cases.push_back({label("JordanPairsSimilar", n), n, similar_to(n, pairs, 3 + n), false});
        const auto coefficients = uniform_24bit(n, 5 + n);
        cases.push_back({label("Companion", n), n,
                         companion({coefficients.begin(), coefficients.end()}), false});
        std::vector<float> cyclic(n * n, 0.0f);
        for (std::size_t i = 1; i < n; ++i) cyclic[i * n + i - 1] = 1.0f;
        cyclic[n - 1] = 1.0f;
        cases.push_back({label("CyclicShift", n), n, cyclic, true});
        for (const double angle : {1e-2, 1e-4, 1e-6})
            cases.push_back({label("Rotations", n,
                                   angle == 1e-2   ? "1em2"
                                   : angle == 1e-4 ? "1em4"
                                                   : "1em6"),
                             n, similar_to(n, rotation_blocks(n, angle), 11 + n), true});
    }
    for (const std::size_t n : {4, 8})
        cases.push_back({label("CompanionRepeatedRoot", n), n, companion(repeated_root(n)), false});
    return cases;
}

// Runs the iteration alone on A's Hessenberg form and returns its step count.
std::size_t iteration_steps(const std::vector<float>& a, std::size_t n, bool accumulate) {
    const auto reduced = omnar_ops::hessenberg::hessenberg(make_matrix(n, n, a).view());
    EXPECT_TRUE(reduced);
    std::vector<float> h(reduced->h.storage().begin(), reduced->h.storage().end());
    std::vector<float> q(reduced->q.storage().begin(), reduced->q.storage().end());
    const auto steps = accumulate ? omnar_ops::schur::francis::run<true>(h, q, n)
                                  : omnar_ops::schur::francis::run<false>(h, q, n);
    EXPECT_TRUE(steps) << error_text(steps);
    return steps ? *steps : SIZE_MAX;
}

// The iteration's steps on A brought near unit norm by a power of two: exact, so they are A's
// steps, without the overflow the bare iteration meets at float's ends (`schur` scales too).
std::size_t steps_at_unit_scale(std::vector<float> a, std::size_t n) {
    const double norm = frobenius(a);
    const int exponent = norm > 0.0 ? std::ilogb(norm) : 0;
    for (float& x : a) x = std::ldexp(x, -exponent);
    return iteration_steps(a, n, true);
}

// Schur form and eigenvalues of `a`: converged, A reproduced, Q orthogonal, T in standard form,
// the eigenvalues within their condition numbers times the backward error of dgeev's (or, when
// not well-conditioned, within a small multiple of sgeev's error).
void expect_trustworthy(const std::vector<float>& a, std::size_t n, bool well_conditioned) {
    const auto view = make_matrix(n, n, a);
    const auto d = schur(view.view());
    ASSERT_TRUE(d) << error_text(d);
    const auto eigenvalues = real_eigenvalues(view.view());
    ASSERT_TRUE(eigenvalues) << error_text(eigenvalues);
    const double norm = frobenius(a);
    const Dense q = dense(n, n, d->q_values), t = dense(n, n, d->t_values);
    // c·(n + 3·steps)·eps: each entry passes the reduction's n − 2 reflections and ≤ 3 per Francis
    // step, each a few eps (Higham, Lemma 19.3); c = 2 leaves ≥ 2.2x on every SIMD instance.
    const double reflections = double(n) + 3.0 * double(steps_at_unit_scale(a, n));
    const double backward = 2.0 * reflections * eps * norm;
    EXPECT_LE(max_abs_diff(q * t * transpose(q), dense(n, n, a)), backward);
    EXPECT_LE(orthogonality_error(q), 2.0 * reflections * eps);
    for (std::size_t i = 2; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) ASSERT_EQ(t(i, j), 0.0) << i << "," << j;

    if (well_conditioned) {  // |Δλ| ≤ κ(λ)·‖E‖₂ to first order
        const auto reference = lapack_conditioned_eigenvalues(n, a);
        EXPECT_LE(conditioned_distance(spectrum_of(*eigenvalues), reference, backward), 1.0);
        EXPECT_LE(conditioned_distance(spectrum_of(block_eigenvalues(t)), reference, backward),
                  1.0);
        return;
    }
    const auto reference = lapack_eigenvalues(n, a);
    const double sgeev_error = spectrum_distance(float_lapack_eigenvalues(n, a), reference);
    const double allowed = 10.0 * sgeev_error + double(n) * eps * norm;
    EXPECT_LE(spectrum_distance(spectrum_of(*eigenvalues), reference), allowed)
        << "sgeev's error " << sgeev_error;
    EXPECT_LE(spectrum_distance(spectrum_of(block_eigenvalues(t)), reference), allowed);
}

class HardSpectra : public ::testing::TestWithParam<Case> {};

TEST_P(HardSpectra, ConvergeWithin30StepsPerEigenvalueAndMatchLapack) {
    const Case& c = GetParam();
    for (const bool accumulate : {true, false})
        EXPECT_LE(iteration_steps(c.a, c.n, accumulate), 30 * c.n);
    expect_trustworthy(c.a, c.n, c.well_conditioned);
}

INSTANTIATE_TEST_SUITE_P(Families, HardSpectra, ::testing::ValuesIn(hard_spectra()),
                         [](const auto& info) { return info.param.name; });

TEST(RandomSpectra, HundredsOfSeedsConverge) {
    std::size_t worst_steps = 0;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        const std::size_t n = 3 + seed % 48;
        const auto a = uniform_24bit(n * n, 1000 + seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " n " << n);
        const std::size_t steps = iteration_steps(a, n, true);
        EXPECT_LE(steps, 30 * n);
        worst_steps = std::max(worst_steps, steps / n);
        expect_trustworthy(a, n, false);
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
    EXPECT_LE(worst_steps, 4u) << "random matrices take a few steps per eigenvalue";
}

// Well-conditioned matrices (their eigenvalues within κ times the backward error of dgeev's) at
// every scale of float's range: the iteration's shifts and the block read-out must not depend on
// it.
struct Scaled {
    Case base;
    double scale;
};

void PrintTo(const Scaled& c, std::ostream* os) { *os << c.base.name << " x " << c.scale; }

std::vector<Scaled> scaled_cases() {
    const std::vector<double> stiffness = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    std::vector<double> upper(25, 0.0);  // distinct eigenvalues 1..5, mildly non-normal
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = i; j < 5; ++j) upper[i * 5 + j] = i == j ? double(i + 1) : 0.25;
    const double small_angle = 1e-4;
    const std::vector<Case> bases = {
        {"Stiffness", 3, to_float(stiffness), true},
        {"Rotations", 6, similar_to(6, rotation_blocks(6, 0.4), 21), true},
        {"Triangular", 5, similar_to(5, upper, 22), true},
        {"SmallRotation", 2,
         to_float({std::cos(small_angle), -std::sin(small_angle), std::sin(small_angle),
                   std::cos(small_angle)}),
         true},
    };
    std::vector<Scaled> cases;
    for (const auto& base : bases)
        for (const double scale : {1e-30, 1e-19, 1e-12, 1.0, 1e9, 2e11, 1e19, 1e30}) {
            Case c = base;
            for (float& x : c.a) x = static_cast<float>(double(x) * scale);
            cases.push_back({c, scale});
        }
    return cases;
}

class ScaledSpectra : public ::testing::TestWithParam<Scaled> {};

TEST_P(ScaledSpectra, SameAccuracyAtEveryScale) {
    const Case& c = GetParam().base;
    expect_trustworthy(c.a, c.n, c.well_conditioned);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledSpectra, ::testing::ValuesIn(scaled_cases()),
                         [](const auto& info) {
                             std::string scale = std::to_string(
                                 static_cast<int>(std::lround(std::log10(info.param.scale))));
                             if (scale[0] == '-') scale = "m" + scale.substr(1);
                             return info.param.base.name + "_1e" + scale;
                         });

// 2 × 2 matrices go straight to the block standardisation: well-conditioned ones (rotations) must
// keep their eigenvalues within κ times the backward error, close pairs within what sgeev shows.
struct Block {
    const char* name;
    std::vector<float> a;
    bool well_conditioned;
    bool real;  // the pair is real: T must be triangular
};

void PrintTo(const Block& b, std::ostream* os) { *os << b.name; }

std::vector<float> rotation(double angle) {
    return to_float({std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle)});
}

class TwoByTwoBlocks : public ::testing::TestWithParam<Block> {};

TEST_P(TwoByTwoBlocks, StandardFormKeepsTheEigenvalues) {
    const Block& b = GetParam();
    expect_trustworthy(b.a, 2, b.well_conditioned);
    const auto d = schur(make_matrix(2, 2, b.a).view());
    ASSERT_TRUE(d);
    const auto& t = d->t_values;
    if (b.real) {
        EXPECT_EQ(t[2], 0.0f);
    } else {  // equal diagonal entries, off-diagonal entries of opposite signs
        EXPECT_EQ(t[0], t[3]);
        EXPECT_LT(double(t[1]) * t[2], 0.0);
    }
    const auto eigenvalues = real_eigenvalues(make_matrix(2, 2, b.a).view());
    ASSERT_TRUE(eigenvalues);
    if (b.real) {
        EXPECT_GE((*eigenvalues)[0].re, (*eigenvalues)[1].re) << "the larger value first";
    } else {
        EXPECT_GT((*eigenvalues)[0].im, 0.0f) << "the positive imaginary part first";
        EXPECT_EQ((*eigenvalues)[1].re, (*eigenvalues)[0].re);
        EXPECT_EQ((*eigenvalues)[1].im, -(*eigenvalues)[0].im);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, TwoByTwoBlocks,
    ::testing::Values(Block{"Rotation1em1", rotation(1e-1), true, false},
                      Block{"Rotation1em4", rotation(1e-4), true, false},
                      Block{"Rotation1em6", rotation(1e-6), true, false},
                      Block{"Rotation1em7", rotation(1e-7), true, false},
                      Block{"CloseRealPair1em4", {1, 1, 1e-4f, 1}, false, true},
                      Block{"CloseRealPair1em8", {1, 1, 1e-8f, 1}, false, true},
                      Block{"CloseRealPair1em12", {1, 1, 1e-12f, 1}, false, true},
                      Block{"CloseComplexPair1em8", {1, -1, 1e-8f, 1}, false, false},
                      Block{"NearlyEqualDiagonal", {1, 2, -3, 1.0000001f}, false, false},
                      Block{"LowerTriangular", {2, 0, 3, 1}, true, true},
                      Block{"Symmetric", {1, 1e-3f, 1e-3f, 1}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
