// The matrix exponential against its previous implementation (tests/previous_exponential.cpp),
// which held every entry of its squarings at ±2^500: an input whose squarings never passed
// 2^500 gives the same bits through both; one that did (only the families marked so may) gives
// the closed form now where its family has one, and no NaN in any case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"
#include "previous_exponential.hpp"

// The families' names are common words: a namespace of their own keeps them apart from the
// other files of the batch.
namespace held_squarings_replay {

using namespace omnar_ops_test;

using exponential_oracles::Exact;

struct ExpFamily {
    const char* name;
    std::vector<float> (*values)(std::size_t n, std::uint32_t seed);
    bool may_pass_hold;  // the squarings may take an entry past 2^500
    // Entry (i, j) of the exponential of `a` (n × n), where the family has a closed form.
    Exact (*exact)(const std::vector<float>& a, std::size_t n, std::size_t i,
                   std::size_t j) = nullptr;
};

Exact diagonal_exponential(const std::vector<float>& a, std::size_t n, std::size_t i,
                           std::size_t j) {
    return i == j ? std::exp(static_cast<Exact>(a[i * n + i])) : 0;
}

Exact shifted_nilpotent_exponential(const std::vector<float>& a, std::size_t n, std::size_t i,
                                    std::size_t j) {
    return exponential_oracles::shifted_nilpotent_entry(a[0], n > 1 ? a[1] : 0.0f, i, j);
}

// Uniform entries, scaled after drawing so that even 3e38 stays finite.
std::vector<float> dense_at_norm(std::size_t n, std::uint32_t seed, float norm) {
    return times(uniform_24bit(n * n, seed), norm / static_cast<float>(n));
}

std::vector<float> diagonal(std::size_t n, std::uint32_t seed, float low, float high) {
    const auto d = uniform_24bit(n, seed, low, high);
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] = d[i];
    return a;
}

// Upper triangular, a decaying diagonal under off-diagonal entries of up to `coupling`.
std::vector<float> triangular(std::size_t n, std::uint32_t seed, float coupling) {
    auto a = uniform_24bit(n * n, seed, -coupling, coupling);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) a[i * n + j] = 0.0f;
        a[i * n + i] = -std::abs(a[i * n + i]) - 1.0f;
    }
    return a;
}

// 2 × 2 rotation generators [[c, t], [−t, c]] down the diagonal.
std::vector<float> rotations(std::size_t n, std::uint32_t seed, float t) {
    const auto r = uniform_24bit(n, seed, 0.5f, 1.0f);
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        a[i * n + i + 1] = t * r[i];
        a[(i + 1) * n + i] = -t * r[i];
        a[i * n + i] = a[(i + 1) * n + i + 1] = r[i + 1] - 0.75f;
    }
    return a;
}

// Apart down the diagonal: e^346 = 2^499.2, as close to the hold as it comes; a nilpotent block
// [[r, r], [−r, −r]] at a norm where its rounding shows; and −1e6, whose norm sets the count of
// squarings. Computed whole, as the previous exponential did; split into blocks, as a matrix
// whose powers pass the hand-over point is, the nilpotent block would take fewer squarings and
// other bits.
std::vector<float> blocks_below_the_hold(std::size_t n, std::uint32_t seed) {
    std::vector<float> a(n * n, 0.0f);
    a[0] = 346.0f;
    if (n >= 3) {
        const float r = uniform_24bit(1, seed, 2e4f, 1.2e5f)[0];
        a[1 * n + 1] = a[1 * n + 2] = r;
        a[2 * n + 1] = a[2 * n + 2] = -r;
    }
    if (n >= 4) a[3 * n + 3] = -1e6f;
    return a;
}

const ExpFamily FAMILIES[] = {
    {"Dense1em3", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 1e-3f); }, false},
    {"Dense1em1", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 0.1f); }, false},
    {"Dense1", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 1.0f); }, false},
    {"Dense10", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 10.0f); }, false},
    {"Dense100", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 100.0f); }, false},
    {"Dense1e3", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 1e3f); }, true},
    {"Tiny", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 1e-38f); }, false},
    {"Subnormal", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 1e-44f); },
     false},
    {"Huge", [](std::size_t n, std::uint32_t s) { return dense_at_norm(n, s, 3e38f); }, true},
    // e^346 = 2^499.2: the largest diagonal entry comes as close to the hold as it can.
    {"DiagonalToTheHold",
     [](std::size_t n, std::uint32_t s) { return diagonal(n, s, -346.0f, 346.0f); }, false},
    {"BlocksBelowTheHold", blocks_below_the_hold, false},
    {"DiagonalDecaying",
     [](std::size_t n, std::uint32_t s) { return diagonal(n, s, -1e4f, -50.0f); }, false},
    {"DiagonalPastTheHold",
     [](std::size_t n, std::uint32_t s) { return diagonal(n, s, -1e3f, 1e3f); }, true,
     diagonal_exponential},
    {"Triangular", [](std::size_t n, std::uint32_t s) { return triangular(n, s, 30.0f); }, false},
    {"NilpotentWide",
     [](std::size_t n, std::uint32_t) {
         return exponential_oracles::shifted_nilpotent(n, 0.0f, 1e3f);
     },
     false},
    {"NilpotentDecaying",
     [](std::size_t n, std::uint32_t) {
         return exponential_oracles::shifted_nilpotent(n, -300.0f, 1e6f);
     },
     true, shifted_nilpotent_exponential},
    // Powers past double's range on both sides: the squarings must all run.
    {"NilpotentHuge",
     [](std::size_t n, std::uint32_t) {
         return exponential_oracles::shifted_nilpotent(n, -1.0f, 3e38f);
     },
     true, shifted_nilpotent_exponential},
    {"Rotations1e3", [](std::size_t n, std::uint32_t s) { return rotations(n, s, 1e3f); }, false},
    // 2^100 squarings of rotations by tiny angles: the rounding grows past 2^500.
    {"RotationsHugeNorm", [](std::size_t n, std::uint32_t s) { return rotations(n, s, 1e30f); },
     true},
};

using FamilyOrder = std::tuple<std::size_t, std::size_t>;

class ScaledSquaringsAgainstPrevious : public ::testing::TestWithParam<FamilyOrder> {};

TEST_P(ScaledSquaringsAgainstPrevious, SameBitsUnlessTheHoldChangedAnEntry) {
    const auto [index, n] = GetParam();
    const ExpFamily& family = FAMILIES[index];
    const auto values = family.values(n, static_cast<std::uint32_t>(n) + 5);
    const auto a = make_matrix(n, n, values);
    const auto now = omnar_ops::exponential::matexp(a.view());
    const auto before = omnar_ops_previous::exponential::matexp_tracking_holds(a.view());
    ASSERT_EQ(error_text(now), error_text(before));
    if (!now) return;
    if (!before->held) {
        EXPECT_EQ(bits_of(now->storage()), bits_of(before->result.storage()));
        return;
    }
    EXPECT_TRUE(family.may_pass_hold) << "the squarings passed 2^500";
    const auto got = values_of(*now);
    for (float v : got) EXPECT_FALSE(std::isnan(v));
    if (!family.exact) return;
    const Exact carried = exponential_oracles::carried_error(values, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            exponential_oracles::expect_entry(
                got[i * n + j], family.exact(values, n, i, j), carried,
                "(" + std::to_string(i) + ", " + std::to_string(j) + ")");
}

INSTANTIATE_TEST_SUITE_P(Families, ScaledSquaringsAgainstPrevious,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(FAMILIES)),
                                            ::testing::Values(1, 2, 3, 5, 8, 17, 33, 64, 70)),
                         [](const ::testing::TestParamInfo<FamilyOrder>& info) {
                             return std::string(FAMILIES[std::get<0>(info.param)].name) +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace held_squarings_replay
