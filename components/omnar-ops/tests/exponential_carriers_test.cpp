// Where the exponential's carriers hand the power on or stop (exponential.cpp): each case sits
// where one carrier must leave the matrix to the next, or the double squarings may stop, or give
// wrong entries, and is checked against its closed form entry by entry; then matrices the block
// floating point squarings carry to the end, against closed forms; then blocks whose result
// depends on the squaring count, computed alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_carriers {

using namespace omnar_ops_test;
using exponential_oracles::Exact;
using exponential_oracles::exponential;
using exponential_oracles::case_name;
using exponential_oracles::expect_entries;
using exponential_oracles::expect_entry;

using HandOverCase = exponential_oracles::EntryCase;

// A cycle through 18 indices with weights 1e-37, index 0 at 1500 and the others at −1: strongly
// connected, so the whole matrix goes through one carrier. Going round the cycle costs 2^-2212
// against e^1500 = 2^2164 over gaps of 1501: the cycle moves the decaying entries by under
// 2^-230 of themselves, and they keep their chain's values e^-1 and 1e-37·e^-1.
HandOverCase long_cycle() {
    const std::size_t n = 18;
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = i == 0 ? 1500.0f : -1.0f;
        a[i * n + (i + 1) % n] = 1e-37f;
    }
    HandOverCase c{"LongCycleOfTinyWeights", n, a, {{0, 0, INFINITY}}};
    for (std::size_t i = 1; i < n; ++i) {
        c.entries.push_back({i, i, std::exp(-1.0L)});
        if (i + 1 < n) c.entries.push_back({i, i + 1, Exact(1e-37f) * std::exp(-1.0L)});
    }
    return c;
}

// A lower triangular matrix with e^(3e38) twice on its diagonal: every entry that a path of
// non-zero entries joins to index 1 or 2 overflows, and takes the sign of its largest path. For
// (3, 0) that is 3 → 1 → 0, whose weights +2.35e19·4.51e20 beat those of 3 → 2 → 0 and
// 3 → 2 → 1 → 0 by a factor of 1e40 under the same e^(3e38)/(3e38)² (the path 3 → 0 alone is
// finite): +inf. Its terms are all past the extended exponent's limit.
HandOverCase two_equal_huge_eigenvalues() {
    // clang-format off
    std::vector<float> a{
        -1681.9503173828125f,   0,                        0,                      0,              0,
        4.506618446495718e+20f, 3e38f,                    0,                      0,              0,
        1124068622336.0f,       -4.406382103638862e-08f,  3e38f,                  0,              0,
        -164605394944.0f,       2.3500205068084314e+19f,  9.676446817662493e-17f, 60.0f,          0,
        1.3994289485435296e+24f, -181.1034393310547f,     0.010347017087042332f,  9193.130859375f, 1e6f};
    // clang-format on
    return {"SignPastTheExponentLimit",
            5,
            std::move(a),
            {{3, 0, INFINITY}, {3, 3, std::exp(60.0L)}, {0, 0, 0}, {1, 1, INFINITY}}};
}

// Where the double squarings stop: a power of ∞-norm under 2^-150 rounds to float zero, and so
// does every later one. Just past that the power lies in [2^-150, 2^-149), where its largest
// entry would round to the smallest subnormal: a stop there would give 1.4e-45 for e^-207.2
// ≈ 1.0e-90. [[−207.2]] reaches it one squaring before the end, [[−414.5]] two, and a diagonal
// and a triangular matrix through a row of their own; e^-103.6 ≈ 1.0e-45 is that subnormal.
std::vector<HandOverCase> stop_cases() {
    const auto exp = [](float x) { return std::exp(static_cast<Exact>(x)); };
    const float a = -207.2f, b = -300, t = 1e-10f;
    return {
        {"StopBelowFloat", 1, {a}, {{0, 0, exp(a)}}},
        {"StopTwoSquaringsEarly", 1, {-414.5f}, {{0, 0, exp(-414.5f)}}},
        {"StopOfADiagonal", 2, {a, 0, 0, b}, {{0, 0, exp(a)}, {0, 1, 0}, {1, 0, 0}, {1, 1, exp(b)}}},
        {"StopOfATriangular",
         2,
         {a, t, 0, b},
         {{0, 0, exp(a)}, {0, 1, t * (exp(a) - exp(b)) / (a - b)}, {1, 0, 0}, {1, 1, exp(b)}}},
        {"SmallestSubnormal", 1, {-103.6f}, {{0, 0, exp(-103.6f)}}},
    };
}

const std::vector<HandOverCase>& hand_over_cases() {
    static const std::vector<HandOverCase> cases = {
        // The power passes 2^500 in the last squarings; one squaring later e^-30 lies 2^1125
        // below e^750, where one scale loses it: block floating point must leave the matrix.
        {"FloorAfterThePass",
         3,
         {1500, 1, 0, 0, -60, 1, 0, 0, -60},
         {{0, 0, INFINITY},
          {1, 1, std::exp(-60.0L)},
          {1, 2, std::exp(-60.0L)},
          {2, 2, std::exp(-60.0L)},
          {1, 0, 0}}},
        long_cycle(),
        // The power P passes 2^500 while the squarings still run on P − I, whose identity the
        // last rows need: e^[[0, 1], [0, 0]].
        {"PassInTheMinusIdentityForm",
         3,
         {1e10f, 1, 0, 0, 0, 1, 0, 0, 0},
         {{0, 0, INFINITY}, {1, 1, 1}, {1, 2, 1}, {2, 2, 1}, {2, 1, 0}}},
        // The same in the 20 last squarings, on P, with every entry of the power in one scale:
        // the identity of the trailing block still counts.
        {"PassInThePlainForm",
         4,
         {1e5f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1},
         {{1, 1, 1},
          {1, 2, 1},
          {1, 3, std::exp(-1.0L)},
          {2, 2, 1},
          {2, 3, 1 - std::exp(-1.0L)},
          {3, 3, std::exp(-1.0L)}}},
        two_equal_huge_eigenvalues(),
        // e^(1e16) = 2^(1.4e16) is past the extended exponent's limit, and more than the sign
        // pass keeps below e^(3e38): the coupling of the two equal eigenvalues, −e^(1e16), keeps
        // the sign of its first pass. Through them to 3e38: −e^(3e38)·(f[λ, λ, μ] > 0).
        {"HeldEntryFarBelowTheLargest",
         3,
         {1e16f, -1, 0, 0, 1e16f, 1, 0, 0, 3e38f},
         {{0, 0, INFINITY}, {0, 1, -INFINITY}, {0, 2, -INFINITY}, {1, 2, INFINITY}, {1, 0, 0}}},
    };
    return cases;
}

// A case names itself in test output.
class ExponentialCarriers : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(ExponentialCarriers, EntriesMatchTheClosedForm) { expect_entries(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HandOver, ExponentialCarriers, ::testing::ValuesIn(hand_over_cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Stop, ExponentialCarriers, ::testing::ValuesIn(stop_cases()), case_name);

// Matrices whose powers pass 2^500 in the last squarings with their entries within 2^1011 of each
// other: the block floating point squarings carry them to the end, against closed forms.
// - 30·uuᵀ with u = (1, −1, 1, …), n = 33: e^A = I + (e^990 − 1)/990·A, infinite with the sign
//   of u_i·u_j;
// - the rotation generator 800 I + [[0, −1], [1, 0]]: e^800 times the rotation by 1;
// - the growth chain −I + 1e3 J, n = 300: e^-1·1000^k/k!, finite up to k = 13.
std::vector<HandOverCase> one_exponent_cases() {
    const std::size_t n = 33;
    std::vector<float> rank_one(n * n);
    HandOverCase dense{"RankOneDense", n, {}, {}};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const bool same_sign = (i + j) % 2 == 0;
            rank_one[i * n + j] = same_sign ? 30.0f : -30.0f;
            dense.entries.push_back({i, j, same_sign ? INFINITY : -INFINITY});
        }
    dense.a = std::move(rank_one);
    HandOverCase rotation{
        "Rotation",
        2,
        {800, -1, 1, 800},
        {{0, 0, INFINITY}, {0, 1, -INFINITY}, {1, 0, INFINITY}, {1, 1, INFINITY}}};
    const std::size_t m = 300;
    HandOverCase chain{"GrowthChain", m, exponential_oracles::shifted_nilpotent(m, -1, 1e3f), {}};
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            chain.entries.push_back(
                {i, j, exponential_oracles::shifted_nilpotent_entry(-1, 1e3f, i, j)});
    return {dense, rotation, chain};
}

INSTANTIATE_TEST_SUITE_P(BlockFloatingPoint, ExponentialCarriers,
                         ::testing::ValuesIn(one_exponent_cases()), case_name);

// A block whose float result depends on the squaring count: the nilpotent [[r, r], [−r, −r]] at
// a norm of 5e4 to 2.5e5 (17 or 19 squarings, whose rounding shows), alone or with a third index
// it leads to. Beside e^(3e38) (129 squarings) it must still come out as it does alone: as an
// independent block, or as the block below or above the huge one.
TEST(ExponentialBlocksAlone, BlockKeepsTheBitsItHasAlone) {
    struct Layout {
        const char* name;
        std::size_t n;
        std::vector<float> (*a)(float r);  // the block in rows and columns 1 .. n − 1, 3e38 at 0
        std::vector<float> (*block)(float r);
    };
    const Layout layouts[] = {
        {"Independent", 4,
         [](float r) {
             return std::vector<float>{3e38f, 0, 0, 0, 0, r, r, 1, 0, -r, -r, 1, 0, 0, 0, 0};
         },
         [](float r) { return std::vector<float>{r, r, 1, -r, -r, 1, 0, 0, 0}; }},
        {"BelowTheHugeOne", 3,
         [](float r) { return std::vector<float>{3e38f, 1, 1, 0, r, r, 0, -r, -r}; },
         [](float r) {
             return std::vector<float>{r, r, -r, -r};
         }},
        {"AboveTheHugeOne", 3,
         [](float r) { return std::vector<float>{3e38f, 0, 0, 1, r, r, 1, -r, -r}; },
         [](float r) {
             return std::vector<float>{r, r, -r, -r};
         }},
    };
    for (float r : {2.3456e4f, 1.2345e5f})
        for (const Layout& layout : layouts) {
            const std::size_t m = layout.n - 1;
            const auto alone = exponential(layout.block(r), m);
            const auto f = exponential(layout.a(r), layout.n);
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < m; ++j)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(f[(i + 1) * layout.n + j + 1]),
                              std::bit_cast<std::uint32_t>(alone[i * m + j]))
                        << "r " << r << " " << layout.name << " (" << i << ", " << j << ")";
        }
}

}  // namespace exponential_carriers
