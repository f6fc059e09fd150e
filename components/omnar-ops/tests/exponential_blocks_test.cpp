// The exponential's two splits of a pattern against a reference from the transitive closure: the
// strongly connected blocks are the sets of mutually reachable indices, listed so that every
// non-zero entry leads forwards; the independent blocks are the sets linked by non-zero entries
// either way. Random patterns of several densities, chains, cycles and permuted triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exponential_blocks.hpp"

namespace exponential_blocks {

using omnar_ops::exponential::IndexBlocks;

struct PatternCase {
    const char* name;
    std::size_t n;
    std::vector<float> (*pattern)(std::size_t n, std::uint32_t seed);
};

std::vector<float> random_pattern(std::size_t n, std::uint32_t seed, double density) {
    std::mt19937 random(seed);
    std::bernoulli_distribution nonzero(density);
    std::vector<float> a(n * n, 0.0f);
    for (float& x : a)
        if (nonzero(random)) x = 1.0f;
    return a;
}

// A random upper triangle (diagonal included) under a seeded symmetric permutation.
std::vector<float> permuted_triangle(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i;
    std::shuffle(p.begin(), p.end(), random);
    std::bernoulli_distribution nonzero(0.3);
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j)
            if (j == i + 1 || nonzero(random)) a[p[i] * n + p[j]] = -2.0f;
    return a;
}

// Cycles of lengths 1, 2, 3, … one after another, each linked to the next by one entry.
std::vector<float> chained_cycles(std::size_t n, std::uint32_t) {
    std::vector<float> a(n * n, 0.0f);
    std::size_t start = 0;
    for (std::size_t length = 1; start < n; start += length++) {
        const std::size_t end = std::min(n, start + length);
        for (std::size_t i = start; i < end; ++i) a[i * n + (i + 1 < end ? i + 1 : start)] = 0.5f;
        if (end < n) a[(end - 1) * n + end] = 3.0f;
    }
    return a;
}

const PatternCase CASES[] = {
    {"One", 1, [](std::size_t n, std::uint32_t s) { return random_pattern(n, s, 0.5); }},
    {"Empty", 9, [](std::size_t n, std::uint32_t) { return std::vector<float>(n * n, 0.0f); }},
    {"Sparse", 40, [](std::size_t n, std::uint32_t s) { return random_pattern(n, s, 0.02); }},
    {"Medium", 40, [](std::size_t n, std::uint32_t s) { return random_pattern(n, s, 0.05); }},
    {"Dense", 30, [](std::size_t n, std::uint32_t s) { return random_pattern(n, s, 0.5); }},
    {"PermutedTriangle", 50, permuted_triangle},
    {"ChainedCycles", 45, chained_cycles},
};

// reach[i][j]: a path of non-zero entries leads from i to j (every index reaches itself).
std::vector<std::vector<bool>> closure(const std::vector<float>& a, std::size_t n,
                                       bool either_way) {
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            reach[i][j] = i == j || a[i * n + j] != 0.0f || (either_way && a[j * n + i] != 0.0f);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                reach[i][j] = reach[i][j] || (reach[i][k] && reach[k][j]);
    return reach;
}

// Which block holds each index, checking that the blocks cover every index once, ascending.
std::vector<std::size_t> block_of(const IndexBlocks& blocks, std::size_t n) {
    std::vector<std::size_t> of(n, SIZE_MAX);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_TRUE(std::ranges::is_sorted(blocks[b])) << "block " << b;
        for (std::size_t i : blocks[b]) {
            EXPECT_EQ(of[i], SIZE_MAX) << "index " << i << " in two blocks";
            of[i] = b;
        }
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(of[i], SIZE_MAX) << "index " << i << " in none";
    return of;
}

class ExponentialBlocks : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ExponentialBlocks, StronglyConnectedBlocksAreMutuallyReachableInTopologicalOrder) {
    const PatternCase& c = GetParam();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto a = c.pattern(c.n, seed);
        const auto reach = closure(a, c.n, false);
        const auto of = block_of(omnar_ops::exponential::strongly_connected_blocks(a, c.n), c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            for (std::size_t j = 0; j < c.n; ++j) {
                EXPECT_EQ(of[i] == of[j], reach[i][j] && reach[j][i]) << i << " " << j;
                if (a[i * c.n + j] != 0.0f) {
                    EXPECT_LE(of[i], of[j]) << "entry " << i << " " << j;
                }
            }
    }
}

TEST_P(ExponentialBlocks, IndependentBlocksAreTheLinkedSetsInOrderOfTheirFirstIndex) {
    const PatternCase& c = GetParam();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto a = c.pattern(c.n, seed);
        const auto reach = closure(a, c.n, true);
        const auto blocks = omnar_ops::exponential::independent_blocks(a, c.n);
        const auto of = block_of(blocks, c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            for (std::size_t j = 0; j < c.n; ++j)
                EXPECT_EQ(of[i] == of[j], reach[i][j]) << i << " " << j;
        for (std::size_t b = 1; b < blocks.size(); ++b) EXPECT_LT(blocks[b - 1][0], blocks[b][0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, ExponentialBlocks, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PatternCase>& info) {
                             return std::string(info.param.name);
                         });

// A chain of 2000 indices, each leading to the next: the search goes 2000 deep from index 0.
TEST(ExponentialBlocks, DeepChainComesInOrder) {
    const std::size_t n = 2000;
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i + 1 < n; ++i) a[i * n + i + 1] = 1.0f;
    const auto blocks = omnar_ops::exponential::strongly_connected_blocks(a, n);
    ASSERT_EQ(blocks.size(), n);
    for (std::size_t b = 0; b < n; ++b) EXPECT_EQ(blocks[b], std::vector<std::size_t>{b});
}

}  // namespace exponential_blocks
