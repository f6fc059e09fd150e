// The exponential's long double kernels against the plain loops, bit for bit: the product's
// tiles and the terms it skips outside the operands' non-zero ranges (triangular, banded, zero
// rows and columns, signed zeros, odd orders), the elimination and the substitutions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exponential_kernels.hpp"

namespace exponential_wide_kernels {

namespace kernels = omnar_ops::exponential::kernels;
using Wide = long double;

// The 80 bits of a long double (the six bytes of padding left out).
std::vector<std::uint8_t> bytes_of(const std::vector<Wide>& values) {
    std::vector<std::uint8_t> bytes;
    for (Wide x : values) {
        std::uint8_t raw[sizeof(Wide)];
        std::memcpy(raw, &x, sizeof(Wide));
        bytes.insert(bytes.end(), raw, raw + 10);
    }
    return bytes;
}

enum class Pattern { Dense, Upper, Lower, Band, ZeroLines, SignedZeros };

const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::Dense: return "Dense";
        case Pattern::Upper: return "Upper";
        case Pattern::Lower: return "Lower";
        case Pattern::Band: return "Band";
        case Pattern::ZeroLines: return "ZeroLines";
        case Pattern::SignedZeros: return "SignedZeros";
    }
    return "?";
}

// Entries over exponents 2^±3000 (long double's range), zero where the pattern says.
std::vector<Wide> matrix(std::size_t n, Pattern pattern, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-3000, 3000);
    std::vector<Wide> m(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            Wide x = std::ldexp(static_cast<Wide>(mantissa(random)), exponent(random));
            const bool zero = (pattern == Pattern::Upper && j < i) ||
                              (pattern == Pattern::Lower && j > i) ||
                              (pattern == Pattern::Band && (j + 2 < i || i + 3 < j)) ||
                              (pattern == Pattern::ZeroLines && (i % 3 == 1 || j % 4 == 2));
            if (zero) x = 0;
            if (pattern == Pattern::SignedZeros && (i + j) % 2 == 0) x = (i % 3 == 0) ? -0.0L : 0.0L;
            m[i * n + j] = x;
        }
    return m;
}

using KernelCase = std::tuple<std::size_t, Pattern>;

class WideKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(WideKernels, ProductGivesThePlainLoopsBits) {
    const auto [n, pattern] = GetParam();
    const auto p = matrix(n, pattern, static_cast<std::uint32_t>(n));
    const auto q = matrix(n, pattern, static_cast<std::uint32_t>(n) + 100);
    std::vector<Wide> plain(n * n, 0.0L), tiled(n * n, 0.0L);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k) plain[i * n + j] += p[i * n + k] * q[k * n + j];
    kernels::product(p, q, tiled, n);
    EXPECT_EQ(bytes_of(tiled), bytes_of(plain));
}

TEST_P(WideKernels, SolveGivesThePlainLoopsBits) {
    const auto [n, pattern] = GetParam();
    // A diagonally dominant d, as the Padé denominator is, with b of any pattern.
    auto d = matrix(n, pattern, static_cast<std::uint32_t>(n) + 200);
    for (Wide& x : d) x = std::ldexp(x, -3100) / static_cast<Wide>(n);
    for (std::size_t i = 0; i < n; ++i) d[i * n + i] = 1.0L + static_cast<Wide>(i) / 7;
    const auto b = matrix(n, pattern, static_cast<std::uint32_t>(n) + 300);

    auto lu = d;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = k + 1; i < n; ++i) {
            lu[i * n + k] /= lu[k * n + k];
            for (std::size_t j = k + 1; j < n; ++j) lu[i * n + j] -= lu[i * n + k] * lu[k * n + j];
        }
    auto x = b;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < i; ++k)
            for (std::size_t j = 0; j < n; ++j) x[i * n + j] -= lu[i * n + k] * x[k * n + j];
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) x[i * n + j] -= lu[i * n + k] * x[k * n + j];
        for (std::size_t j = 0; j < n; ++j) x[i * n + j] /= lu[i * n + i];
    }

    auto factored = d;
    kernels::factor_dominant(factored, n);
    EXPECT_EQ(bytes_of(factored), bytes_of(lu));
    auto solved = b;
    kernels::substitute(factored, solved, n);
    EXPECT_EQ(bytes_of(solved), bytes_of(x));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WideKernels,
    ::testing::Combine(::testing::Values(1, 2, 3, 7, 8, 9, 17, 33, 64, 67),
                       ::testing::Values(Pattern::Dense, Pattern::Upper, Pattern::Lower,
                                         Pattern::Band, Pattern::ZeroLines, Pattern::SignedZeros)),
    [](const ::testing::TestParamInfo<KernelCase>& info) {
        return std::string(pattern_name(std::get<1>(info.param))) +
               std::to_string(std::get<0>(info.param));
    });

}  // namespace exponential_wide_kernels
