// The matrix exponential against closed forms, on the families whose powers span far more than
// double's range: λI + sJ (J the shift: ones on the first superdiagonal) and its symmetric
// permutations, whose entry (i, i + k) is e^λ·sᵏ/k!; triangular matrices, whose diagonal is
// e^tᵢᵢ and whose first superdiagonal is a divided difference; and block diagonal and block
// triangular matrices under a symmetric permutation, each diagonal block its own exponential,
// and the couplings of a zero-order hold [[a, b], [0, 0]], b·(e^a − 1)/a.
// Every entry is the one rounding to float of a value within the carriers' relative error of the
// exact one (exponential_oracles.hpp). The seeded families (the permutations, the triangular
// matrices, the couplings) take `draws` draws each and hold their entries in `Margins`.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_closed_forms {

using namespace omnar_ops_test;
using exponential_oracles::carried_error;
using exponential_oracles::divided_difference;
using exponential_oracles::expect_entry;
using exponential_oracles::Exact;
using exponential_oracles::exponential;
using exponential_oracles::record_entry;
using exponential_oracles::shifted_nilpotent;
using exponential_oracles::shifted_nilpotent_entry;
using test_support::draws;
using test_support::Margins;

// A seeded symmetric permutation: index i of the plain matrix goes to p[i]; the identity when
// not `shuffled`.
std::vector<std::size_t> permutation(std::size_t n, std::uint32_t seed, bool shuffled = true) {
    std::vector<std::size_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i;
    if (!shuffled) return p;
    std::mt19937 random(seed);
    for (std::size_t i = n; i > 1; --i) std::swap(p[i - 1], p[random() % i]);
    return p;
}

// ---- λI + sJ ---------------------------------------------------------------------------------

using NilpotentCase = std::tuple<std::size_t, float, float, bool>;  // n, λ, s, permuted

std::string nilpotent_size(const NilpotentCase& c) {
    const auto [n, lambda, s, is_permuted] = c;
    std::string name = "n" + std::to_string(n) + "_lambda" + std::to_string(std::lround(lambda)) +
                       "_s1e" + std::to_string(std::lround(std::log10(s)));
    for (char& ch : name)
        if (ch == '-') ch = 'm';
    return name;
}

std::string nilpotent_name(const ::testing::TestParamInfo<NilpotentCase>& info) {
    return nilpotent_size(info.param) + (std::get<3>(info.param) ? "_permuted" : "");
}

class ShiftedNilpotentExponential : public ::testing::TestWithParam<NilpotentCase> {};

// The plain matrix once; permuted, under `draws(1)` permutations, draw d seeded by n + 1000·d. A
// permutation changes only the order of the sums that form the couplings; the diagonal e^λ,
// which carries the doubled error, sums no term but its own product. In 1000 draws no entry
// came off its correct rounding: the permuted margins read ∞ (record_entry says why).
TEST_P(ShiftedNilpotentExponential, EveryEntryMatchesTheClosedForm) {
    const auto [n, lambda, s, is_permuted] = GetParam();
    const auto a = shifted_nilpotent(n, lambda, s);
    const Exact carried = carried_error(a, n);
    std::vector<Exact> exact(n);  // entry (i, i + k) by k
    for (std::size_t k = 0; k < n; ++k) exact[k] = shifted_nilpotent_entry(lambda, s, 0, k);
    const auto entry = [&](std::size_t i, std::size_t j) {
        return j < i ? Exact(0) : exact[j - i];
    };
    Margins margins("ShiftedNilpotentPermuted", nilpotent_size(GetParam()));
    const std::size_t count = is_permuted ? draws(1) : 1;
    for (std::size_t d = 0; d < count; ++d) {
        const auto p = permutation(n, static_cast<std::uint32_t>(n + 1000 * d), is_permuted);
        const auto f = exponential(permuted(a, p), n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const auto label = [&] {
                    return "draw " + std::to_string(d) + " (" + std::to_string(i) + ", " +
                           std::to_string(j) + ")";
                };
                if (is_permuted)
                    record_entry(margins, "entries", f[p[i] * n + p[j]], entry(i, j), carried,
                                 label);
                else
                    expect_entry(f[i * n + j], entry(i, j), carried, label());
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grid, ShiftedNilpotentExponential,
    ::testing::Combine(::testing::Values(2, 10, 14, 19, 41, 64),
                       ::testing::Values(-1500.0f, -743.19818f, -30.0f, -1.0f, 1.0f, 88.0f),
                       ::testing::Values(1e3f, 1e15f, 1e30f, 3e38f), ::testing::Bool()),
    nilpotent_name);

// The cases that were once wrong: a partly squared power (13 and 14 beside 3e38, 19 beside
// 1e30, 41 beside 1e15), entries past double's range on both sides (20, −1500, 1e36), a
// held entry (10, −743.2, 3.03e36 and 12, −600, e^60) and zero, subnormal, normal and infinite
// entries in one result (12, −600, e^65).
INSTANTIATE_TEST_SUITE_P(OnceWrong, ShiftedNilpotentExponential,
                         ::testing::Values(NilpotentCase{13, -1.0f, 3e38f, false},
                                           NilpotentCase{14, -1.0f, 3e38f, true},
                                           NilpotentCase{14, 1.0f, 3e38f, false},
                                           NilpotentCase{19, -20.0f, 1e30f, true},
                                           NilpotentCase{41, -30.0f, 1e15f, false},
                                           NilpotentCase{20, -1500.0f, 1e36f, false},
                                           NilpotentCase{10, -743.19818f, 3.0250773e36f, false},
                                           NilpotentCase{12, -600.0f, 1.1420074e26f, false},
                                           NilpotentCase{12, -600.0f, 1.6948892e28f, true},
                                           NilpotentCase{16, -1000.0f, 1e30f, false},
                                           NilpotentCase{8, -300.0f, 3e38f, false},
                                           NilpotentCase{6, -150.0f, 1e20f, false}),
                         nilpotent_name);

// Chains whose powers span more than any one scale holds: 1 beside 3e38^142 / 142!, a corner of
// 4.3e-18 beside the diagonal e^-12640.9, long chains decaying and growing, permuted.
INSTANTIATE_TEST_SUITE_P(Long, ShiftedNilpotentExponential,
                         ::testing::Values(NilpotentCase{143, 0.0f, 3e38f, false},
                                           NilpotentCase{150, -12640.9f, 3e38f, true},
                                           NilpotentCase{120, -1.0f, 3e38f, false},
                                           NilpotentCase{200, -2000.0f, 3e38f, true},
                                           NilpotentCase{256, 88.0f, 1e3f, true},
                                           NilpotentCase{300, -1.0f, 1e15f, false}),
                         nilpotent_name);

// ---- triangular --------------------------------------------------------------------------------

struct TriangularCase {
    const char* name;
    std::size_t n;
    float diagonal_low, diagonal_high;    // the diagonal, uniform in between
    float magnitude_low, magnitude_high;  // off the diagonal ±10^u, u uniform in between
    bool lower;
    std::vector<float> huge = {};  // put on the diagonal, spread evenly over it
    bool permuted = false;         // under a seeded symmetric permutation
};

std::vector<float> triangular(const TriangularCase& c, std::uint32_t seed) {
    const std::size_t n = c.n;
    auto diagonal = uniform_24bit(n, seed, c.diagonal_low, c.diagonal_high);
    for (std::size_t k = 0; k < c.huge.size(); ++k)
        diagonal[(2 * k + 1) * n / (2 * c.huge.size())] = c.huge[k];
    const auto exponents = uniform_24bit(n * n, seed + 1, c.magnitude_low, c.magnitude_high);
    const auto signs = uniform_24bit(n * n, seed + 2);
    std::vector<float> t(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        t[i * n + i] = diagonal[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const float magnitude = std::pow(10.0f, exponents[i * n + j]);
            t[c.lower ? j * n + i : i * n + j] = signs[i * n + j] < 0 ? -magnitude : magnitude;
        }
    }
    return t;
}

class TriangularExponential : public ::testing::TestWithParam<TriangularCase> {};

// `draws(2)` seeded matrices: draw d seeded by 10·(d + 1), its permutation by d + 1.
TEST_P(TriangularExponential, DiagonalAndFirstSuperdiagonalMatchTheClosedForm) {
    const TriangularCase& c = GetParam();
    const std::size_t n = c.n;
    Margins margins("Triangular", c.name);
    for (std::size_t d = 0; d < draws(2); ++d) {
        const auto seed = static_cast<std::uint32_t>(d + 1);
        const auto t = triangular(c, 10 * seed);
        const auto p = permutation(n, seed, c.permuted);
        const auto f = exponential(permuted(t, p), n);
        const Exact carried = carried_error(t, n);
        const auto at = [&](std::size_t i, std::size_t j) { return p[i] * n + p[j]; };
        for (std::size_t i = 0; i < n; ++i) {
            const auto where = [&](const char* what) {
                return [&d, &i, what] {
                    return "draw " + std::to_string(d) + " " + what + " " + std::to_string(i);
                };
            };
            record_entry(margins, "diagonal", f[at(i, i)],
                         std::exp(static_cast<Exact>(t[i * n + i])), carried, where("diagonal"));
            if (i + 1 == n) continue;
            const auto [r, k] = c.lower ? std::pair{i + 1, i} : std::pair{i, i + 1};
            record_entry(margins, "superdiagonal", f[at(r, k)],
                         t[r * n + k] * divided_difference(t[i * n + i], t[(i + 1) * n + i + 1]),
                         carried, where("next to diagonal"));
        }
        for (float v : f) EXPECT_FALSE(std::isnan(v));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, TriangularExponential,
    ::testing::Values(
        TriangularCase{"Wide2", 2, -1500, 88, -30, 30, false},
        TriangularCase{"Wide5", 5, -1500, 88, -30, 30, false},
        TriangularCase{"Wide16", 16, -1500, 88, -30, 30, false},
        TriangularCase{"Wide33Lower", 33, -1500, 88, -30, 30, true},
        TriangularCase{"Wide64", 64, -1500, 88, -30, 30, false},
        TriangularCase{"Narrow16", 16, -5, 5, -30, 30, false},
        TriangularCase{"NarrowCoupled33", 33, -5, 5, 25, 30, true},
        TriangularCase{"Decaying16", 16, -100, -50, -30, 30, false},
        TriangularCase{"EqualDiagonal16", 16, -20, -20, 0, 30, false},
        TriangularCase{"Growing64Lower", 64, 40, 88, 29, 30, true},
        TriangularCase{"Mild8", 8, -2, 2, -1, 1, false},
        // Eigenvalues past any scale beside the decaying ones: e^(3e38) and e^1e6 are infinite,
        // the rest must keep their values, also under a permutation and at larger orders.
        TriangularCase{"Huge5", 5, -3000, 88, -30, 30, false, {2.5e4f, 1e6f}},
        TriangularCase{"Huge16Lower", 16, -3000, 88, -30, 30, true, {3e38f, 2.5e4f, 1e6f}},
        TriangularCase{
            "Huge64Permuted", 64, -3000, 88, -30, 30, false, {1e6f, 3e38f, 2.5e4f}, true},
        TriangularCase{"Huge200LowerPermuted",
                       200,
                       -3000,
                       88,
                       -30,
                       30,
                       true,
                       {2.5e4f, 3e38f, 1e6f, 2.5e4f},
                       true},
        TriangularCase{"NarrowBesideHuge100", 100, -1, 1, -30, 30, false, {3e38f}, true}),
    [](const ::testing::TestParamInfo<TriangularCase>& info) { return info.param.name; });

// ---- block diagonal and block triangular ------------------------------------------------------

// A diagonal block and its exponential, each entry by its indices within the block, with how much
// larger than the entry the terms are that its sums cancel down to it (1 where none cancel).
struct Block {
    std::size_t n;
    std::vector<float> values;
    std::function<Exact(std::size_t, std::size_t)> exact;
    std::function<Exact(std::size_t, std::size_t)> cancellation = [](std::size_t, std::size_t) {
        return Exact(1);
    };
};

Block scalar(float x) {
    return {1, {x}, [x](std::size_t, std::size_t) { return std::exp(static_cast<Exact>(x)); }};
}

// [[a, −b], [b, a]]: e^a times the rotation by b, whose entries the powers' sums form from terms
// of size e^a.
Block rotation(float a, float b) {
    const auto entry = [a, b](std::size_t i, std::size_t j) {
        const Exact scale = std::exp(static_cast<Exact>(a));
        if (i == j) return scale * std::cos(static_cast<Exact>(b));
        return (i < j ? -scale : scale) * std::sin(static_cast<Exact>(b));
    };
    return {2, {a, -b, b, a}, entry, [a, entry](std::size_t i, std::size_t j) {
                return std::exp(static_cast<Exact>(a)) / std::abs(entry(i, j));
            }};
}

Block nilpotent_block(std::size_t n, float lambda, float s) {
    return {n, shifted_nilpotent(n, lambda, s), [lambda, s](std::size_t i, std::size_t j) {
                return shifted_nilpotent_entry(lambda, s, i, j);
            }};
}

// The n × n zero block: e^0 = I.
Block zeros(std::size_t n) {
    return {n, std::vector<float>(n * n, 0.0f),
            [](std::size_t i, std::size_t j) { return i == j ? Exact(1) : Exact(0); }};
}

// Blocks down the diagonal of a matrix under a seeded symmetric permutation; coupled, every
// entry above them is non-zero too, so the matrix is block upper triangular with them as its
// diagonal blocks. The couplings of a zero-order hold of a scalar have a closed form too.
struct BlockCase {
    const char* name;
    std::vector<Block> blocks;
    bool coupled = false;
};

class BlockTriangularExponential : public ::testing::TestWithParam<std::size_t> {};

const std::vector<BlockCase>& block_cases() {
    static const std::vector<BlockCase> cases = {
        {"OverflowBesideARotation", {scalar(2400), rotation(800, 1)}},
        {"OverflowBesideANilpotent", {scalar(1500), nilpotent_block(16, -1000, 1e30f)}},
        {"UnderflowBesideANilpotent", {scalar(-1e3f), nilpotent_block(20, -1, 3e38f)}},
        {"Mixed",
         {scalar(3e3f), rotation(-5, 2), nilpotent_block(10, -743.19818f, 3.0250773e36f),
          scalar(-88), rotation(700, 0.5f), nilpotent_block(14, 1, 3e38f)}},
        {"TwoWideNilpotents", {nilpotent_block(19, -20, 1e30f), nilpotent_block(5, 88, 3e38f)}},
        // The zero-order hold [[A, B], [0, 0]]: its last rows are exactly [0, I].
        {"ZeroOrderHoldOfAHugeEigenvalue", {scalar(5e4f), zeros(3)}, true},
        {"ZeroOrderHoldOfADecay", {scalar(-3000), zeros(2)}, true},
        {"ZeroOrderHoldOfARotation", {rotation(-5, 2), scalar(3e38f), zeros(2)}, true},
        {"DecayBelowAHugeEigenvalue", {scalar(5e4f), rotation(-5, 2), scalar(-3000)}, true},
        {"HumpAboveOverflow",
         {nilpotent_block(10, -743.19818f, 3.0250773e36f), scalar(2400)},
         true},
        {"ChainOfBlocks",
         {rotation(3, 1), scalar(1e6f), nilpotent_block(8, 1, 3e38f), scalar(-3000), zeros(2)},
         true},
    };
    return cases;
}

// The coupling (0, j) of the zero-order hold [[a, b], [0, 0]] of a scalar a: b_j·(e^a − 1)/a;
// nothing for the other cases.
std::optional<Exact> held_coupling(const BlockCase& c, const std::vector<float>& a, std::size_t i,
                                   std::size_t j) {
    const auto is_zero = [](float x) { return x == 0.0f; };
    if (c.blocks.size() != 2 || c.blocks[0].n != 1 ||
        !std::ranges::all_of(c.blocks[1].values, is_zero) || i != 0)
        return std::nullopt;
    const Exact diagonal = a[0];
    return a[j] * std::expm1(diagonal) / diagonal;
}

// `draws(1)` draws of the couplings and the permutation, draw d seeded by 5 + 1000·d and
// 7 + 1000·d.
TEST_P(BlockTriangularExponential, EachDiagonalBlockIsItsOwnExponential) {
    const BlockCase& c = block_cases()[GetParam()];
    std::size_t n = 0;
    std::vector<std::size_t> start;
    for (const Block& b : c.blocks) {
        start.push_back(n);
        n += b.n;
    }
    std::vector<int> block_of(n);
    for (std::size_t k = 0; k < c.blocks.size(); ++k)
        for (std::size_t i = 0; i < c.blocks[k].n; ++i)
            block_of[start[k] + i] = static_cast<int>(k);
    std::vector<std::vector<float>> alone;  // each block's exponential, computed alone
    for (const Block& b : c.blocks) alone.push_back(exponential(b.values, b.n));
    Margins margins("BlockTriangular", c.name);
    for (std::size_t d = 0; d < draws(1); ++d) {
        const auto seed = static_cast<std::uint32_t>(1000 * d);
        const auto couplings = uniform_24bit(n * n, 5 + seed, -3.0f, 3.0f);
        std::vector<float> a(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t k = static_cast<std::size_t>(block_of[i]);
                if (block_of[i] == block_of[j])
                    a[i * n + j] =
                        c.blocks[k].values[(i - start[k]) * c.blocks[k].n + j - start[k]];
                else if (c.coupled && block_of[i] < block_of[j])
                    a[i * n + j] = couplings[i * n + j];
            }
        const auto p = permutation(n, 7 + seed);
        const auto f = exponential(permuted(a, p), n);
        const Exact carried = carried_error(a, n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const float got = f[p[i] * n + p[j]];
                const auto label = [&] {
                    return "draw " + std::to_string(d) + " (" + std::to_string(i) + ", " +
                           std::to_string(j) + ")";
                };
                if (block_of[i] > block_of[j] || (block_of[i] < block_of[j] && !c.coupled)) {
                    EXPECT_EQ(got, 0.0f) << label();
                } else if (block_of[i] == block_of[j]) {
                    const std::size_t k = static_cast<std::size_t>(block_of[i]);
                    const Block& block = c.blocks[k];
                    const std::size_t r = i - start[k], q = j - start[k];
                    record_entry(margins, "diagonal blocks", got, block.exact(r, q),
                                 carried * block.cancellation(r, q), label);
                } else if (const auto held = held_coupling(c, a, i, j)) {
                    record_entry(margins, "held couplings", got, *held, carried, label);
                } else {
                    EXPECT_FALSE(std::isnan(got)) << label();
                }
            }
        // The same bits as each block gives alone.
        for (std::size_t k = 0; k < c.blocks.size(); ++k) {
            const Block& b = c.blocks[k];
            for (std::size_t i = 0; i < b.n; ++i)
                for (std::size_t j = 0; j < b.n; ++j)
                    EXPECT_EQ(
                        std::bit_cast<std::uint32_t>(f[p[start[k] + i] * n + p[start[k] + j]]),
                        std::bit_cast<std::uint32_t>(alone[k][i * b.n + j]))
                        << "draw " << d << " block " << k << " (" << i << ", " << j << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockTriangularExponential,
                         ::testing::Range<std::size_t>(0, block_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(block_cases()[info.param].name);
                         });

}  // namespace exponential_closed_forms
