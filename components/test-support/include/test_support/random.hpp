// Seeded matrices for the test suites: the same values on every run and every machine.
//
// Two uniform streams exist, and each suite's matrices are fixed by the one it was written
// with (changing a suite's stream would change every matrix it checks):
// - `uniform_24bit`: the top 24 bits of each mt19937 draw, spaced (high − low)·2⁻²⁴ apart;
// - `uniform_real`: std::uniform_real_distribution<float> over mt19937.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "test_support/dense.hpp"

namespace test_support {

// `count` values in [low, high) from the top 24 bits of each mt19937 draw.
inline std::vector<float> uniform_24bit(std::size_t count, std::uint32_t seed, float low = -1.0f,
                                        float high = 1.0f) {
    std::mt19937 engine(seed);
    std::vector<float> v(count);
    for (auto& x : v)
        x = low + (high - low) * static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f);
    return v;
}

// `count` values in [low, high) from std::uniform_real_distribution<float> over mt19937.
inline std::vector<float> uniform_real(std::size_t count, std::uint32_t seed, float low,
                                       float high) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> values(count);
    for (float& v : values) v = dist(engine);
    return values;
}

// rows x cols values of `uniform_real` in [-1, 1), row-major.
inline std::vector<float> random_matrix(std::size_t rows, std::size_t cols, std::uint32_t seed) {
    return uniform_real(rows * cols, seed, -1.0F, 1.0F);
}

// A `random_matrix` plus n on the diagonal: far from singular, pivots stay moderate.
inline std::vector<float> well_conditioned(std::size_t n, std::uint32_t seed) {
    std::vector<float> a = random_matrix(n, n, seed);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += static_cast<float>(n);
    return a;
}

// The n x n matrix `a` with its lower triangle mirrored into the upper one.
inline std::vector<float> symmetrized(std::vector<float> a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
    return a;
}

// B·Bᵀ + n·I for B from `uniform_24bit`: symmetric positive-definite, eigenvalues at least n.
inline std::vector<float> gram_plus_n_identity(std::size_t n, std::uint32_t seed) {
    const auto b = uniform_24bit(n * n, seed);
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = i == j ? double(n) : 0.0;
            for (std::size_t k = 0; k < n; ++k) s += double(b[i * n + k]) * b[j * n + k];
            a[i * n + j] = static_cast<float>(s);
        }
    return symmetrized(std::move(a), n);
}

// B·Bᵀ / n + I for B from `random_matrix`: symmetric positive-definite, eigenvalues in [1, n + 1].
inline std::vector<float> gram_over_n_plus_identity(std::size_t n, std::uint32_t seed) {
    const std::vector<float> b = random_matrix(n, n, seed);
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t l = 0; l < n; ++l) sum += double(b[i * n + l]) * b[j * n + l];
            a[i * n + j] = static_cast<float>(sum / double(n) + (i == j ? 1.0 : 0.0));
        }
    }
    return a;
}

// A random n × n orthogonal matrix, in double: the columns of `uniform_24bit(n·n, seed)` made
// orthonormal by Gram–Schmidt, twice over each column, which leaves them orthogonal to double's
// precision.
inline Dense random_orthogonal(std::size_t n, std::uint32_t seed) {
    const auto r = uniform_24bit(n * n, seed);
    Dense q{n, n, {r.begin(), r.end()}};
    for (std::size_t c = 0; c < n; ++c) {
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t p = 0; p < c; ++p) {
                double d = 0.0;
                for (std::size_t i = 0; i < n; ++i) d += q.v[i * n + c] * q.v[i * n + p];
                for (std::size_t i = 0; i < n; ++i) q.v[i * n + c] -= d * q.v[i * n + p];
            }
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm += q.v[i * n + c] * q.v[i * n + c];
        for (std::size_t i = 0; i < n; ++i) q.v[i * n + c] /= std::sqrt(norm);
    }
    return q;
}

}  // namespace test_support
