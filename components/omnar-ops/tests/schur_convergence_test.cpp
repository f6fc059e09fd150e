// The real Schur form and the eigenvalues on the spectra that stress the iteration and the
// 2 × 2 read-out: repeated and clustered eigenvalues, defective and companion matrices, small
// rotations and close pairs, the same matrices across float's range of scales, and hundreds of
// random matrices. Every one must converge within 30 steps per eigenvalue, and meet the bounds
// of schur_oracle.hpp: the backward errors, and eigenvalues as accurate as the backward error
// allows (by their condition numbers where first-order theory holds, by each value's own backward
// error where the spectrum is defective or clustered) with their multiplicities. A family built
// from random numbers takes `draws(1)` draws (300 random matrices), draw d seeded from the family,
// its order and d.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "schur_block.hpp"
#include "schur_oracle.hpp"

namespace schur_convergence_checks {

using namespace omnar_ops_test;
using test_support::draws;
using test_support::Margins;
using omnar_ops::schur::real_eigenvalues;
using omnar_ops::schur::schur;

// A matrix family of one order: `make(draw)` gives draw `draw` of it (the same matrix on every
// draw where nothing in it is random).
struct Case {
    std::string name;
    std::size_t n;
    std::function<std::vector<float>(std::uint32_t)> make;
    Spectra spectra;
    bool random = true;
    double share = 1.0;  // of the dense bound on ‖E‖₂ (see schur_oracle.hpp)
    double read_out_factor = 0.0;  // of the read-out's spread (see schur_oracle.hpp)
};

// A case with nothing random in it.
Case fixed(std::string name, std::size_t n, std::vector<float> a, Spectra spectra) {
    return {std::move(name), n, [a = std::move(a)](std::uint32_t) { return a; }, spectra, false};
}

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

// Q·M·Qᵀ in double, rounded to float, for a random orthogonal Q: a full matrix with M's spectrum
// and M's conditioning.
std::vector<float> similar_to(std::size_t n, const std::vector<double>& m, std::uint32_t seed) {
    const Dense q = random_orthogonal(n, seed), a = q * Dense{n, n, m} * transpose(q);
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

// diag(J₂(0), 1, 2): eigenvalues 0 (defective, twice), 1 and 2.
std::vector<double> jordan_zero_one_two() {
    return {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
}

// diag(R(1), R(1), R(2)) with R(ω) = [[0, −ω], [ω, 0]]: ±i twice and ±2i.
std::vector<double> repeated_pairs() {
    std::vector<double> m(36, 0.0);
    for (std::size_t k = 0; k < 3; ++k) {
        const double omega = k < 2 ? 1.0 : 2.0;
        m[(2 * k) * 6 + 2 * k + 1] = -omega;
        m[(2 * k + 1) * 6 + 2 * k] = omega;
    }
    return m;
}

// An n-cycle: the cyclic shift (ones below the diagonal and in the corner) on draw 0, P·C·Pᵀ
// for a random permutation P on the others. The Francis shifts leave it unchanged; only the
// exceptional shifts move it.
std::vector<float> cycle(std::size_t n, std::uint32_t draw) {
    std::vector<std::size_t> p(n);
    std::iota(p.begin(), p.end(), std::size_t{0});
    if (draw > 0)
        std::shuffle(p.begin(), p.end(), std::mt19937(static_cast<std::uint32_t>(n) + 1000 * draw));
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) a[p[(i + 1) % n] * n + p[i]] = 1.0f;
    return a;
}

// A permutation's entries are exact, and a cycle's reduction rounds far less than a dense
// matrix's: over 1000 draws at orders 4 to 32, on every instance, its ‖E‖₂ reached 1/7.5 of the
// dense bound (2.8·eps·‖A‖_F at order 4). Its bound on ‖E‖₂ takes this share of the dense one
// (within 2.2–3.2× of the worst cycle at every order), so that a few eps·‖A‖ left in T, as a
// wrong exceptional step would leave, does not pass.
constexpr double cycle_share = 0.3;

std::string label(const char* family, std::size_t n, const char* detail = "") {
    return std::string(family) + detail + "_" + std::to_string(n);
}

// The factor of each kind's read-out spread (`read_out_spread` in schur_oracle.hpp), set so that
// the worst of 1000 draws at any order (and scale), on AVX2 and portable, uses about a third of
// the bound, with the input that sets it. A kind whose read-out is exact takes 1.
double read_out_factor_of(const std::string& kind) {
    static const std::map<std::string, double> factors = {
        {"Ones", 7.0},                    // Ones_33
        {"OnesPlusIdentity", 3.4},        // OnesPlusIdentity_64
        {"IdentityPlus1em3", 8.0},        // IdentityPlus1em3_13 (portable)
        {"IdentityPlus1em6", 7.0},        // IdentityPlus1em6_8
        {"IdentityPlus1em8", 3.1},        // IdentityPlus1em8_20 (portable)
        {"JordanSimilar", 1.1},           // JordanSimilar_4
        {"JordanTransposed", 1.0},        // exact
        {"NilpotentShift", 1.0},          // exact
        {"JordanPairsSimilar", 2.5},      // JordanPairsSimilar_4
        {"CyclicShift", 4.5},             // CyclicShift_12
        {"Rotations1em2", 7.7},           // Rotations1em2_32
        {"Rotations1em4", 8.3},           // Rotations1em4_12 (portable)
        {"Rotations1em6", 9.1},           // Rotations1em6_8
        {"Companion", 9.0},               // Companion_4
        {"CompanionRepeatedRoot", 0.02},  // CompanionRepeatedRoot_6
        {"JordanZeroBesideOneTwo", 24.0}, // JordanZeroBesideOneTwo_4
        {"RepeatedPairs", 5.0},           // RepeatedPairs_6
        {"Stiffness", 9.5},               // Stiffness at 1e-30
        {"Rotations", 6.9},               // Rotations at 1e9 (portable)
        {"Triangular", 22.0},             // Triangular at 1 and 1e-19
        {"SmallRotation", 1.0},           // exact
        {"Nonsymmetric", 2.2},            // Nonsymmetric at 1e-12
    };
    const auto at = factors.find(kind);
    EXPECT_NE(at, factors.end()) << "no read-out factor for " << kind;
    return at == factors.end() ? 0.0 : at->second;
}

// The spectra; the random ones (the similarity transforms, perturbations and coefficients) differ
// from draw to draw. Each value takes the check its reference value allows (one to one where the
// reference resolves it; see schur_oracle.hpp); the label says which the spectrum is meant to be
// (a value of a "separated" one that falls back to the clustered check is counted):
// - separated (first-order theory): the cyclic shift (the n-th roots of unity), rotations by
//   1e-2 and 1e-4 (pairs 1e-4 apart at least, far beyond κ·‖E‖₂), companions of random
//   polynomials;
// - clustered or defective: the ones matrices (0 is (n − 1)-fold), rotations by 1e-6 (pairs 1e-6
//   apart, closer than the backward error, yet resolved: the matrix is normal), identities plus
//   small noise, Jordan blocks and the companion of a repeated root.
std::vector<Case> hard_spectra() {
    const auto seed = [](std::size_t base, std::uint32_t draw) {
        return static_cast<std::uint32_t>(base + 1000 * draw);
    };
    const Spectra separated = Spectra::Separated, clustered = Spectra::Clustered;
    std::vector<Case> cases;
    for (const std::size_t n : {3, 8, 9, 16, 33, 64}) {
        cases.push_back(fixed(label("Ones", n), n, identity_plus(n, 0.0f, 1.0f), clustered));
        cases.push_back(
            fixed(label("OnesPlusIdentity", n), n, identity_plus(n, 1.0f, 1.0f), clustered));
    }
    for (const std::size_t n : {8, 13, 20, 32, 40, 64})
        for (const auto& [size, name, offset] :
             {std::tuple{1e-3, "1em3", 1}, {1e-6, "1em6", 2}, {1e-8, "1em8", 3}})
            cases.push_back({label("IdentityPlus", n, name), n,
                             [=](std::uint32_t d) {
                                 return perturbed_identity(n, size, seed(offset + n, d));
                             },
                             clustered});
    for (const std::size_t n : {4, 8, 12, 16, 32}) {
        cases.push_back({label("JordanSimilar", n), n,
                         [=](std::uint32_t d) {
                             return similar_to(n, jordan(n, 2.0), seed(7 + n, d));
                         },
                         clustered});
        cases.push_back(fixed(label("JordanTransposed", n), n,
                              transposed(to_float(jordan(n, 2.0)), n, n), clustered));
        cases.push_back(fixed(label("NilpotentShift", n), n,
                              transposed(to_float(jordan(n, 0.0)), n, n), clustered));
        std::vector<double> pairs(n * n, 0.0);  // 2 × 2 Jordan blocks of 1 and −1
        for (std::size_t i = 0; i < n; ++i) {
            pairs[i * n + i] = i % 4 < 2 ? 1.0 : -1.0;
            if (i % 2 == 0 && i + 1 < n) pairs[i * n + i + 1] = 1.0;
        }
        cases.push_back({label("JordanPairsSimilar", n), n,
                         [=](std::uint32_t d) { return similar_to(n, pairs, seed(3 + n, d)); },
                         clustered});
        cases.push_back({label("CyclicShift", n), n, [=](std::uint32_t d) { return cycle(n, d); },
                         separated, true, cycle_share});
        for (const double angle : {1e-2, 1e-4, 1e-6})
            cases.push_back({label("Rotations", n,
                                   angle == 1e-2   ? "1em2"
                                   : angle == 1e-4 ? "1em4"
                                                   : "1em6"),
                             n,
                             [=](std::uint32_t d) {
                                 return similar_to(n, rotation_blocks(n, angle), seed(11 + n, d));
                             },
                             angle < 1e-5 ? clustered : separated});
    }
    for (const std::size_t n : {4, 8, 10, 16, 32})
        cases.push_back({label("Companion", n), n,
                         [=](std::uint32_t d) {
                             const auto c = uniform_24bit(n, seed(5 + n, d));
                             return companion({c.begin(), c.end()});
                         },
                         separated});
    for (const std::size_t n : {4, 6, 8})
        cases.push_back(fixed(label("CompanionRepeatedRoot", n), n, companion(repeated_root(n)),
                              clustered));
    // A defective pair beside two simple values, and a repeated complex pair beside another:
    // read out with a value in place of another, each keeps the sum of its values. (The latter is
    // one fixed matrix: under the portable instance, one in 1000 random similarity transforms of
    // it, seed 573053, does not converge within 30 steps per eigenvalue.)
    cases.push_back({label("JordanZeroBesideOneTwo", 4), 4,
                     [=](std::uint32_t d) {
                         return similar_to(4, jordan_zero_one_two(), seed(51, d));
                     },
                     clustered});
    cases.push_back(fixed(label("RepeatedPairs", 6), 6, similar_to(6, repeated_pairs(), 53),
                          clustered));
    for (Case& c : cases)
        c.read_out_factor = read_out_factor_of(c.name.substr(0, c.name.rfind('_')));
    return cases;
}

// The draws a case takes: one where nothing in it is random.
std::size_t draws_of(const Case& c) { return c.random ? draws(1) : 1; }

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

class HardSpectra : public ::testing::TestWithParam<Case> {};

TEST_P(HardSpectra, ConvergeWithin30StepsPerEigenvalueAndAsAccurateAsTheyAllow) {
    const Case& c = GetParam();
    SchurFamily family("HardSpectra_" + c.name, "n" + std::to_string(c.n), c.read_out_factor,
                       c.share);
    for (std::uint32_t d = 0; d < draws_of(c); ++d) {
        const auto a = c.make(d);
        for (const bool accumulate : {true, false})
            EXPECT_LE(iteration_steps(a, c.n, accumulate), 30 * c.n) << "draw " << d;
        expect_accurate(family, a, c.n, c.spectra, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, HardSpectra, ::testing::ValuesIn(hard_spectra()),
                         [](const auto& info) { return info.param.name; });

// Read-outs with a value repeated in place of another, each keeping the sum of its values (the
// imaginary parts of conjugate pairs cancel in it), and each value near an eigenvalue: the
// one-to-one check of the values or the sum of their squares rejects each. `wrong` turns the
// correct read-out of draw 0 of the family into the wrong one.
struct WrongReadOut {
    std::string name;    // of the HardSpectra family
    std::function<void(std::vector<pellor::Complex<float>>&)> wrong;
};

void PrintTo(const WrongReadOut& w, std::ostream* os) { *os << w.name; }

class WrongReadOuts : public ::testing::TestWithParam<WrongReadOut> {};

TEST_P(WrongReadOuts, FailTheOneToOneCheckOrThePowerSum) {
    const auto cases = hard_spectra();
    const auto c = std::ranges::find(cases, GetParam().name, &Case::name);
    ASSERT_NE(c, cases.end());
    const auto a = c->make(0);
    const auto matrix = make_matrix(c->n, c->n, a);
    const auto d = schur(matrix.view());
    auto values = real_eigenvalues(matrix.view());
    ASSERT_TRUE(d && values);
    const double spread = read_out_spread(c->read_out_factor, c->n);
    const Accuracy right = accuracy(a, c->n, *d, *values, spread, c->share);
    EXPECT_LE(std::max({right.read_out, right.read_out_trace, right.read_out_power_sum}), 1.0);
    GetParam().wrong(*values);
    const Accuracy wrong = accuracy(a, c->n, *d, *values, spread, c->share);
    EXPECT_LE(wrong.read_out_trace, 1.0) << "the sum alone does not see it";
    EXPECT_GT(std::max(wrong.read_out, wrong.read_out_power_sum), 1.0)
        << "one to one " << wrong.read_out << ", sum of squares " << wrong.read_out_power_sum;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, WrongReadOuts,
    ::testing::Values(
        // 16 distinct pairs 1e-6 apart read as the first pair 16 times
        WrongReadOut{"Rotations1em6_32",
                     [](auto& values) {
                         for (std::size_t i = 2; i < values.size(); i += 2) {
                             values[i].im = values[0].im;
                             values[i + 1].im = -values[0].im;
                         }
                     }},
        // 0 (defective), 0, 1, 2 read as 0, 1, 1, 1
        WrongReadOut{"JordanZeroBesideOneTwo_4",
                     [](auto& values) { values = {{0, 0}, {1, 0}, {1, 0}, {1, 0}}; }},
        // ±i twice and ±2i read as ±i, ±2i, ±2i
        WrongReadOut{"RepeatedPairs_6",
                     [](auto& values) {
                         values = {{0, 1}, {0, -1}, {0, 2}, {0, -2}, {0, 2}, {0, -2}};
                     }}),
    [](const auto& info) { return info.param.name; });

// Orders 3 to 50 in turn; each order's draws are one family.
TEST(RandomSpectra, HundredsOfSeedsConverge) {
    std::size_t worst_steps = 0;
    std::map<std::size_t, SchurFamily> families;
    for (std::uint32_t seed = 0; seed < draws(300); ++seed) {
        const std::size_t n = 3 + seed % 48;
        const auto a = uniform_24bit(n * n, 1000 + seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " n " << n);
        const std::size_t steps = iteration_steps(a, n, true);
        EXPECT_LE(steps, 30 * n);
        worst_steps = std::max(worst_steps, steps / n);
        auto& at_n =
            families.try_emplace(n, "RandomSpectra", "n" + std::to_string(n), dense_read_out_factor)
                .first->second;
        expect_accurate(at_n, a, n, Spectra::Separated, std::to_string(seed));
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
    EXPECT_LE(worst_steps, 4u) << "random matrices take a few steps per eigenvalue";
}

// Matrices with separated eigenvalues at every scale of float's range: the iteration's shifts and
// the block read-out must not depend on it. The random ones differ from draw to draw.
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
    const Spectra separated = Spectra::Separated;
    const std::vector<Case> bases = {
        fixed("Stiffness", 3, to_float(stiffness), separated),
        {"Rotations", 6,
         [](std::uint32_t d) { return similar_to(6, rotation_blocks(6, 0.4), 21 + 1000 * d); },
         separated},
        {"Triangular", 5, [=](std::uint32_t d) { return similar_to(5, upper, 22 + 1000 * d); },
         separated},
        fixed("SmallRotation", 2,
              to_float({std::cos(small_angle), -std::sin(small_angle), std::sin(small_angle),
                        std::cos(small_angle)}),
              separated),
        fixed("Nonsymmetric", 4,
              {4.0f, 1.0f, -2.0f, 0.5f, 0.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.5f, -1.0f, 2.0f, 0.25f,
               0.0f, -2.0f, 1.0f},
              separated),
    };
    std::vector<Scaled> cases;
    for (auto base : bases) {
        base.read_out_factor = read_out_factor_of(base.name);
        for (const double scale : {1e-30, 1e-19, 1e-12, 1.0, 1e9, 2e11, 1e19, 1e30})
            cases.push_back({base, scale});
    }
    return cases;
}

class ScaledSpectra : public ::testing::TestWithParam<Scaled> {};

TEST_P(ScaledSpectra, SameAccuracyAtEveryScale) {
    const Case& c = GetParam().base;
    SchurFamily family("ScaledSpectra_" + c.name + "_" + scale_name(GetParam().scale),
                       "n" + std::to_string(c.n), c.read_out_factor);
    for (std::uint32_t d = 0; d < draws_of(c); ++d) {
        auto a = c.make(d);
        for (float& x : a) x = static_cast<float>(double(x) * GetParam().scale);
        expect_accurate(family, a, c.n, c.spectra, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledSpectra, ::testing::ValuesIn(scaled_cases()),
                         [](const auto& info) {
                             return info.param.base.name + "_" + scale_name(info.param.scale);
                         });

// 2 × 2 matrices go straight to the block standardisation. Pairs closer than κ·‖E‖₂ (the close
// pairs of 1e-8 and less: κ ≈ 5000 and more) take the clustered check.
struct Block {
    const char* name;
    std::vector<float> a;
    Spectra spectra;
    bool real;  // the pair is real: T must be triangular
};

void PrintTo(const Block& b, std::ostream* os) { *os << b.name; }

std::vector<float> rotation(double angle) {
    return to_float({std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle)});
}

class TwoByTwoBlocks : public ::testing::TestWithParam<Block> {};

TEST_P(TwoByTwoBlocks, StandardFormKeepsTheEigenvalues) {
    const Block& b = GetParam();
    expect_accurate(std::string("TwoByTwoBlocks_") + b.name, b.a, 2, b.spectra,
                    two_by_two_read_out_factor);
    const auto d = schur(make_matrix(2, 2, b.a).view());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->t_values[2] == 0.0f, b.real) << "triangular exactly for a real pair";
    const auto eigenvalues = real_eigenvalues(make_matrix(2, 2, b.a).view());
    ASSERT_TRUE(eigenvalues);
    if (b.real) {
        EXPECT_EQ((*eigenvalues)[0].im, 0.0f);
        EXPECT_EQ((*eigenvalues)[1].im, 0.0f);
        EXPECT_GE((*eigenvalues)[0].re, (*eigenvalues)[1].re) << "the larger value first";
    } else {
        EXPECT_GT((*eigenvalues)[0].im, 0.0f) << "the positive imaginary part first";
    }
}

std::vector<Block> two_by_two_blocks() {
    const Spectra separated = Spectra::Separated, clustered = Spectra::Clustered;
    return {Block{"Rotation1em1", rotation(1e-1), separated, false},
            Block{"Rotation1em4", rotation(1e-4), separated, false},
            Block{"Rotation1em6", rotation(1e-6), separated, false},
            Block{"Rotation1em7", rotation(1e-7), separated, false},
            Block{"CloseRealPair1em4", {1, 1, 1e-4f, 1}, separated, true},
            Block{"CloseRealPair1em8", {1, 1, 1e-8f, 1}, clustered, true},
            Block{"CloseRealPair1em12", {1, 1, 1e-12f, 1}, clustered, true},
            Block{"CloseComplexPair1em8", {1, -1, 1e-8f, 1}, clustered, false},
            Block{"NearlyEqualDiagonal", {1, 2, -3, 1.0000001f}, separated, false},
            Block{"LowerTriangular", {2, 0, 3, 1}, separated, true},
            Block{"Symmetric", {1, 1e-3f, 1e-3f, 1}, separated, true}};
}

INSTANTIATE_TEST_SUITE_P(Blocks, TwoByTwoBlocks, ::testing::ValuesIn(two_by_two_blocks()),
                         [](const auto& info) { return std::string(info.param.name); });

// Defective and nearly defective pairs [[m − p, b], [c, m + p]] with p² ≈ −b·c (a double value m):
// the equalising rotation leaves the diagonal entries equal and one of b and c rounded to 0,
// exactly where the value is defective, and where b is 0 the form takes one more quarter turn to
// put the pair upper triangular. The bounds hold the form of any 2 × 2 matrix, and rest on its
// rounding analysis: T = fl(Rᵀ·A·R) for the computed rotation R (two rotations, each entry two
// products and a sum: 2·u·|entries| each, u = eps/2), the diagonal entries then replaced by their
// mean (half their difference, which a rotation off by a few u in angle leaves at a few u·‖A‖),
// and R's columns of unit length within a few u (a hypotenuse, a quotient and square roots, and a
// second rotation composed with the first where a real pair is split): a few eps in each, with no
// dependence on the pair's scale or conditioning. The pair's values are held through what
// rotations keep, their sum (the trace) and the square of their half-difference (the
// discriminant ((a − d)/2)² + b·c, 0 for a defective pair, a smooth function of the entries that a
// backward error E moves by about ‖A‖_F·‖E‖_F), since each value alone is as sensitive as √‖E‖
// there. The constants are the worst of 1000 draws of `DefectivePairs.Random` and the fixed pairs
// (OMNAR_TEST_DRAWS=1000, AVX2 and portable alike: the form is scalar code), times 2.3 to 3.3.
namespace defective {

// ‖Q·T·Qᵀ − A‖_F / ‖A‖_F: the worst 3.1·eps.
constexpr double reconstruction = 8.0 * eps32;
// ‖QᵀQ − I‖_F: the worst 3.8·eps.
constexpr double orthogonality = 10.0 * eps32;
// |λ₁ + λ₂ − (a + d)| / ‖A‖_F: the worst 1.7·eps.
constexpr double sum = 4.0 * eps32;
// |((λ₁ − λ₂)/2)² − (((a − d)/2)² + b·c)| / ‖A‖_F²: the worst 0.3·eps.
constexpr double discriminant = 1.0 * eps32;

// The pair's sum and discriminant, in double.
struct Invariants {
    std::complex<double> sum, discriminant;
};

Invariants of_matrix(const std::vector<float>& a) {
    const double half = (double(a[0]) - double(a[3])) / 2;
    return {double(a[0]) + double(a[3]), half * half + double(a[1]) * double(a[2])};
}

Invariants of_values(std::complex<double> first, std::complex<double> second) {
    const std::complex<double> half = (first - second) / 2.0;
    return {first + second, half * half};
}

// Holds the form T, its rotation Q and the read-out `values` of the 2 × 2 matrix `a` to the
// bounds above.
void expect_accurate_form(Margins& margins, const std::vector<float>& a, const Dense& t,
                          const Dense& q, std::span<const pellor::Complex<float>> values,
                          std::string_view draw) {
    const Dense matrix = dense(2, 2, a);
    expect_standard_form(t);
    expect_conjugate_pairs(values);
    const double norm = frobenius(matrix);
    margins.record("reconstruction", relative_residual(matrix, q * t * transpose(q)),
                   reconstruction, draw);
    margins.record("orthogonality", orthogonality_residual(q), orthogonality, draw);

    const Invariants exact = of_matrix(a);
    const Spectrum schur_values = block_eigenvalues(t);
    const Invariants from_t = of_values(schur_values[0], schur_values[1]);
    margins.record("schur_sum", std::abs(from_t.sum - exact.sum), sum * norm, draw);
    margins.record("schur_discriminant", std::abs(from_t.discriminant - exact.discriminant),
                   discriminant * norm * norm, draw);
    // The read-out's values carry their own rounding (read_out_rounding·|μ| each) besides.
    const std::complex<double> first(values[0].re, values[0].im),
        second(values[1].re, values[1].im);
    const Invariants read = of_values(first, second);
    const double rounding = read_out_rounding * (std::abs(first) + std::abs(second));
    margins.record("read_out_sum", std::abs(read.sum - exact.sum), sum * norm + rounding, draw);
    margins.record("read_out_discriminant", std::abs(read.discriminant - exact.discriminant),
                   discriminant * norm * norm +
                       rounding * (std::abs(first - second) + rounding),
                   draw);
}

// Holds the Schur form and the read-out of the 2 × 2 matrix `a` to the bounds above.
void expect_accurate_pair(Margins& margins, const std::vector<float>& a, std::string_view draw) {
    const auto d = schur(make_matrix(2, 2, a).view());
    const auto values = real_eigenvalues(make_matrix(2, 2, a).view());
    ASSERT_TRUE(d && values) << error_text(d) << error_text(values);
    expect_accurate_form(margins, a, dense(2, 2, d->t_values), dense(2, 2, d->q_values), *values,
                         draw);
}

// The same for the block's standard form taken directly, where nothing scales the matrix first
// (schur and real_eigenvalues bring its largest entry near 1): the form must hold at every scale
// itself.
void expect_accurate_standard_block(Margins& margins, const std::vector<float>& a) {
    const auto block = omnar_ops::schur::standardize::standard_block(a[0], a[1], a[2], a[3]);
    const std::vector<pellor::Complex<float>> values = {block.first(), block.second()};
    const std::vector<float> t = {block.a, block.b, block.c, block.d},
                             q = {block.cs, -block.sn, block.sn, block.cs};
    expect_accurate_form(margins, a, dense(2, 2, t), dense(2, 2, q), values, "");
}

// [[m − p, b], [c, m + p]] for p² = −b·c, rounded to float and scaled by `scale`.
std::vector<float> pair(double m, double p, double b, double scale) {
    const double c = -p * p / b;
    return to_float({(m - p) * scale, b * scale, c * scale, (m + p) * scale});
}

struct Fixed {
    std::string name;
    std::vector<float> a;
};

void PrintTo(const Fixed& f, std::ostream* os) { *os << f.name; }

// Pairs that take the quarter turn (a sign flipped there fails each), defective and one unit in
// the last place from it, across float's range of scales (the form scales its rotation's inputs
// by powers of 2, so the turn is taken at every scale only by some pairs).
std::vector<Fixed> quarter_turn_pairs() {
    std::vector<Fixed> out;
    const auto scaled = [&](std::string name, std::vector<float> a, double scale) {
        for (float& x : a) x = float(double(x) * scale);
        out.push_back({name + "_" + scale_name(scale), a});
    };
    for (const double scale : {1e-37, 1e-30, 1e-12, 1.0, 1e19, 1e30, 3e36}) {
        scaled("ZeroTwo", {0, -1, 1, 2}, scale);       // double value 1
        scaled("ZeroEight", {0, -4, 4, 8}, scale);     // double value 4
    }
    out.push_back({"TwoFour", {2, -1, 1, 4}});
    // Pairs whose a − d and b + c are both nonzero, at 2^±100, where the form's rotation takes
    // them through its rescaling to [2^-51, 2^51] (both scaled alike, or the rotation is wrong).
    for (const int exponent : {0, -100, 100}) {
        const auto name = [&](std::string base) {
            if (exponent == 0) return base;
            return base + (exponent < 0 ? "_2m" : "_2p") + std::to_string(std::abs(exponent));
        };
        const auto power = [&](std::vector<float> a) {
            for (float& x : a) x = std::ldexp(x, exponent);
            return a;
        };
        out.push_back({name("MinusOneSeven"), power({-1, -2, 8, 7})});
        out.push_back({name("NineMinusThree"), power({9, -1, 36, -3})});
        out.push_back({name("ZeroEightSixteen"), power({0, -1, 16, 8})});
    }
    out.push_back({"EightMinusFour", {8, -6, 6, -4}});
    out.push_back({"OneFive", {1, -2, 2, 5}});
    out.push_back({"ZeroTwoNear", {std::nextafter(0.0f, 1.0f), -1, 1, 2}});
    out.push_back({"TwoFourNear", {2, -1, std::nextafter(1.0f, 2.0f), 4}});
    out.push_back({"OneFiveNear", {1, -2, std::nextafter(2.0f, 3.0f), 5}});
    out.push_back({"ZeroEightSixteenNear", {std::nextafter(0.0f, 1.0f), -1, 16, 8}});
    return out;
}

class QuarterTurn : public ::testing::TestWithParam<Fixed> {};

TEST_P(QuarterTurn, FormAndValuesAccurate) {
    Margins margins("DefectivePairs_" + GetParam().name, "n2");
    expect_accurate_pair(margins, GetParam().a, "");
}

// The block's standard form called directly: schur pre-scales the matrix so that the rotation's
// inputs a − d and b + c never reach 2^51 (its largest entry stays below 2^29), and the rows at
// 1e19 and above and at 2^100 reach that side of the rescaling only so.
TEST_P(QuarterTurn, StandardBlockAccurateAtItsOwnScale) {
    Margins margins("DefectivePairsStandardBlock_" + GetParam().name, "n2");
    expect_accurate_standard_block(margins, GetParam().a);
}

INSTANTIATE_TEST_SUITE_P(Pairs, QuarterTurn, ::testing::ValuesIn(quarter_turn_pairs()),
                         [](const auto& info) { return info.param.name; });

// Complex pairs next to the standard form (b = −c, the diagonal entries one unit apart) at the bottom of the normal range: the equalising rotation's
// input a − d is subnormal (2^-133), and only its rescaling keeps the rotation's cosine and sine
// of unit length (without it, 19 eps for the reconstruction and 13 for the orthogonality, on each
// row). Through schur the matrix is scaled up first; called directly, the form must hold them.
std::vector<Fixed> nearly_standard_pairs() {
    const float x = 0x1p-110f, d = std::nextafter(x, 1.0f);
    const float y = 0x1p-100f;
    return {{"SkewUlp", {x, y, -y, d}}, {"SkewUlpNegative", {-d, -1.25f * y, 1.25f * y, -x}}};
}

class NearlyStandardPairs : public ::testing::TestWithParam<Fixed> {};

TEST_P(NearlyStandardPairs, FormAndValuesAccurate) {
    Margins margins("NearlyStandardPairs_" + GetParam().name, "n2");
    expect_accurate_pair(margins, GetParam().a, "");
}

TEST_P(NearlyStandardPairs, StandardBlockAccurateAtItsOwnScale) {
    Margins margins("NearlyStandardPairsStandardBlock_" + GetParam().name, "n2");
    expect_accurate_standard_block(margins, GetParam().a);
}

INSTANTIATE_TEST_SUITE_P(Pairs, NearlyStandardPairs, ::testing::ValuesIn(nearly_standard_pairs()),
                         [](const auto& info) { return info.param.name; });

// `draws(20)` random pairs, defective before they are rounded to float, with m, p and b uniform
// in [−1, 1] and a scale 10^k for k uniform in [−30, 30].
TEST(DefectivePairs, Random) {
    Margins margins("DefectivePairs_Random", "n2");
    std::mt19937 engine(2024);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-30.0, 30.0);
    for (std::uint32_t d = 0; d < draws(20); ++d) {
        const double m = unit(engine), p = unit(engine), b = unit(engine);
        const double scale = std::pow(10.0, exponent(engine));
        if (b == 0.0) continue;
        expect_accurate_pair(margins, pair(m, p, b, scale), std::to_string(d));
    }
}

// The quarter turn's pair as a block of a larger matrix, between two complex pairs, under a dense
// upper part: the Hessenberg form and the iteration leave the blocks as they are, up to signs
// (a reflector of a vector with nothing below its first entry is −1 there), and the form's
// rotation reaches the rows right of the block, the columns above it and Q. Each pair at the
// matrix's scale takes the quarter turn there (a sign flipped in it fails each).
// The read-out factor of these matrices (`read_out_spread`), set by the first pair at scale 1e30.
constexpr double defective_block_read_out_factor = 0.6;

TEST(DefectivePairs, AsABlockOfALargerMatrix) {
    const std::size_t n = 6;
    struct Row {
        std::vector<float> pair;
        double scale;       // of the whole matrix
        float pair_scale;   // of the pair alone
    };
    // The pair at 2^-70 of the rest leaves the form's rotation inputs (a − d and b + c) below
    // 2^-51 after the matrix's own scaling, which the rotation's rescaling brings back up.
    const std::vector<Row> rows = {{{0, 1, -1, 2}, 1e-30, 1.0f}, {{0, 1, -1, 2}, 1.0, 1.0f},
                                   {{0, 1, -1, 2}, 1e30, 1.0f},  {{2, 1, -1, 0}, 1.0, 1.0f},
                                   {{2, 1, -1, 0}, 1e30, 1.0f},  {{0, 1, -1, 2}, 1.0, 0x1p-70f},
                                   {{0, 1, -1, 2}, 1e30, 0x1p-70f}};
    for (const auto& [pair_at_one, scale, pair_scale] : rows) {
        std::vector<float> pair = pair_at_one;
        for (float& x : pair) x *= pair_scale;
        const std::vector<std::vector<float>> blocks = {{1, -2, 3, 1}, pair, {-1, -1, 4, -1}};
        auto a = uniform_24bit(n * n, 61);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                if (i / 2 > j / 2) a[i * n + j] = 0.0f;
                if (i / 2 == j / 2) a[i * n + j] = blocks[i / 2][(i % 2) * 2 + j % 2];
                a[i * n + j] = float(double(a[i * n + j]) * scale);
            }
        const std::string name = std::string("DefectivePairInBlock") +
                                 (pair_at_one[0] == 0 ? "Zero" : "Two") +
                                 (pair_scale == 1.0f ? "" : "Tiny") + "_" + scale_name(scale);
        SCOPED_TRACE(name);
        expect_accurate(name, a, n, Spectra::Clustered, defective_block_read_out_factor);
    }
}

}  // namespace defective

}  // namespace schur_convergence_checks
