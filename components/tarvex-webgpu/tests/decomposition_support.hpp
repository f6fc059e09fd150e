// Matrices for the decomposition tests: seeded random fill, well-conditioned and SPD builders,
// and a double-precision product for the identities the factors must satisfy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "shared_device.hpp"

namespace tarvex_webgpu::testing {

// The dense row-major layout of a rows x cols matrix.
inline omnar::Layout<2> dense(std::size_t rows, std::size_t cols) {
    return omnar::Layout<2>{{rows, cols}, {static_cast<std::int64_t>(cols), 1}, 0};
}

// rows x cols values uniform in [-1, 1), row-major.
inline std::vector<float> random_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
    return random_floats(rows * cols, seed, -1.0F, 1.0F);
}

// A random n x n matrix plus n on the diagonal: far from singular, pivots stay moderate.
inline std::vector<float> well_conditioned(std::size_t n, unsigned seed) {
    std::vector<float> a = random_matrix(n, n, seed);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += static_cast<float>(n);
    return a;
}

// B·Bᵀ / n + I for a random B: symmetric positive-definite with eigenvalues in [1, n + 1].
inline std::vector<float> spd_matrix(std::size_t n, unsigned seed) {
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

// (rows x inner) · (inner x cols) in double, row-major.
inline std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b, std::size_t rows,
                                   std::size_t inner, std::size_t cols) {
    std::vector<double> out(rows * cols, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t l = 0; l < inner; ++l) {
            const double x = a[i * inner + l];
            for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] += x * b[l * cols + j];
        }
    }
    return out;
}

inline std::vector<double> widen(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// The largest |a[i]|.
template <class A>
double max_abs(const A& a) {
    double worst = 0.0;
    for (const auto& x : a) worst = std::max(worst, std::abs(double(x)));
    return worst;
}

// The largest |a[i] - b[i]|.
template <class A, class B>
double max_abs_difference(const A& a, const B& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(double(a[i]) - double(b[i])));
    return worst;
}

// A decomposition reduced to its failure text, so that one table covers operations of
// different result types.
using Failing = std::function<std::optional<std::string>(const WebGpuBuffer<float>&, const omnar::Layout<2>&)>;

template <class Operation>
Failing failure_of(Operation operation) {
    return [operation](const WebGpuBuffer<float>& a, const omnar::Layout<2>& layout) -> std::optional<std::string> {
        auto result = operation(test_device(), DeviceView<2>{a, layout});
        if (result) return std::nullopt;
        return text_of(result.error());
    };
}

struct FailureCase {
    const char* name;
    Failing operation;
    std::vector<float> storage;
    omnar::Layout<2> layout;
    const char* text;
};

inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each case fails with exactly its text and leaves its operand as it was.
class DecompositionFailure : public ::testing::TestWithParam<FailureCase> {};

inline std::string failure_name(const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

}  // namespace tarvex_webgpu::testing
