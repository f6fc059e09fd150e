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

#include <cmath>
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

// The spectra; the random ones (the similarity transforms, perturbations and coefficients) differ
// from draw to draw. Which eigenvalue check each takes (a "separated" input whose values turn out
// closer than E can move them on some draw takes the clustered one; see schur_oracle.hpp):
// - separated (first-order theory): the cyclic shift (the n-th roots of unity), rotations by
//   1e-2 and 1e-4 (pairs 1e-4 apart at least, far beyond κ·‖E‖₂), companions of random
//   polynomials;
// - clustered or defective: the ones matrices (0 is (n − 1)-fold), rotations by 1e-6 (pairs 1e-6
//   apart, as close as the backward error), identities plus small noise, Jordan blocks and the
//   companion of a repeated root.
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
    Margins margins("HardSpectra_" + c.name, "n" + std::to_string(c.n));
    for (std::uint32_t d = 0; d < draws_of(c); ++d) {
        const auto a = c.make(d);
        for (const bool accumulate : {true, false})
            EXPECT_LE(iteration_steps(a, c.n, accumulate), 30 * c.n) << "draw " << d;
        expect_accurate(margins, a, c.n, c.spectra, std::to_string(d), Order::RowMajor, c.share);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, HardSpectra, ::testing::ValuesIn(hard_spectra()),
                         [](const auto& info) { return info.param.name; });

// Orders 3 to 50 in turn; each order's draws are one family.
TEST(RandomSpectra, HundredsOfSeedsConverge) {
    std::size_t worst_steps = 0;
    std::map<std::size_t, Margins> margins;
    for (std::uint32_t seed = 0; seed < draws(300); ++seed) {
        const std::size_t n = 3 + seed % 48;
        const auto a = uniform_24bit(n * n, 1000 + seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " n " << n);
        const std::size_t steps = iteration_steps(a, n, true);
        EXPECT_LE(steps, 30 * n);
        worst_steps = std::max(worst_steps, steps / n);
        auto& at_n = margins.try_emplace(n, "RandomSpectra", "n" + std::to_string(n)).first->second;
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
    for (const auto& base : bases)
        for (const double scale : {1e-30, 1e-19, 1e-12, 1.0, 1e9, 2e11, 1e19, 1e30})
            cases.push_back({base, scale});
    return cases;
}

class ScaledSpectra : public ::testing::TestWithParam<Scaled> {};

TEST_P(ScaledSpectra, SameAccuracyAtEveryScale) {
    const Case& c = GetParam().base;
    Margins margins("ScaledSpectra_" + c.name + "_" + scale_name(GetParam().scale),
                    "n" + std::to_string(c.n));
    for (std::uint32_t d = 0; d < draws_of(c); ++d) {
        auto a = c.make(d);
        for (float& x : a) x = static_cast<float>(double(x) * GetParam().scale);
        expect_accurate(margins, a, c.n, c.spectra, std::to_string(d));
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
    expect_accurate(std::string("TwoByTwoBlocks_") + b.name, b.a, 2, b.spectra);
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

}  // namespace schur_convergence_checks
