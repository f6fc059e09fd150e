// The oracle side of a comparison: row-major matrices of doubles, their products, and the
// measures the factorization tests hold results to (largest differences, orthogonality,
// Frobenius norms, relative residuals, the product of packed LU factors).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <vector>

namespace test_support {

// The worse of two errors: the larger, or NaN if either is NaN. Every worst-of in the oracles
// goes through it, since std::max(worst, NaN) keeps worst and so lets a NaN result pass.
inline double worse(double worst, double error) {
    if (std::isnan(worst)) return worst;
    return error <= worst ? worst : error;
}

// A row-major matrix of doubles.
struct Dense {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;
    double operator()(std::size_t i, std::size_t j) const { return v[i * cols + j]; }
};

inline Dense dense(std::size_t rows, std::size_t cols, std::span<const float> values) {
    return {rows, cols, std::vector<double>(values.begin(), values.end())};
}

// The transpose of the row-major rows × cols matrix `a` (floats or doubles).
template <class T>
std::vector<T> transposed(const std::vector<T>& a, std::size_t rows, std::size_t cols) {
    std::vector<T> t(a.size());
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) t[j * rows + i] = a[i * cols + j];
    return t;
}

inline Dense transpose(const Dense& a) { return {a.cols, a.rows, transposed(a.v, a.rows, a.cols)}; }

// P·A·Pᵀ for the n × n row-major `a` and the permutation P that sends index i to p[i]: entry
// (p[i], p[j]) is A's (i, j).
inline std::vector<float> permuted(const std::vector<float>& a, std::span<const std::size_t> p) {
    const std::size_t n = p.size();
    std::vector<float> out(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[p[i] * n + p[j]] = a[i * n + j];
    return out;
}

// The product in double, each entry summed over the inner index in ascending order.
inline Dense operator*(const Dense& a, const Dense& b) {
    Dense c{a.rows, b.cols, std::vector<double>(a.rows * b.cols, 0.0)};
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t l = 0; l < a.cols; ++l)
            for (std::size_t j = 0; j < b.cols; ++j) c.v[i * b.cols + j] += a(i, l) * b(l, j);
    return c;
}

inline Dense identity(std::size_t n) {
    Dense e{n, n, std::vector<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) e.v[i * n + i] = 1.0;
    return e;
}

// A diagonal matrix (rows × cols) with `d` on its diagonal.
inline Dense diagonal(std::size_t rows, std::size_t cols, std::span<const float> d) {
    Dense a{rows, cols, std::vector<double>(rows * cols, 0.0)};
    for (std::size_t i = 0; i < d.size(); ++i) a.v[i * cols + i] = d[i];
    return a;
}

// The largest |a[i] − b[i]| of two equally long sequences (floats or doubles), in double; NaN
// where any difference is NaN, so that no tolerance passes it.
template <std::ranges::random_access_range A, std::ranges::random_access_range B>
double max_abs_diff(const A& a, const B& b) {
    EXPECT_EQ(std::ranges::size(a), std::ranges::size(b));
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(std::ranges::size(a), std::ranges::size(b)); ++i) {
        worst = worse(worst, std::abs(double(a[i]) - double(b[i])));
    }
    return worst;
}

inline double max_abs_diff(const Dense& a, const Dense& b) {
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    return max_abs_diff(a.v, b.v);
}

// The largest |a[i]| of a sequence (floats or doubles), in double.
template <std::ranges::input_range A>
double max_abs(const A& a) {
    double worst = 0.0;
    for (const auto& x : a) worst = worse(worst, std::abs(double(x)));
    return worst;
}

inline double max_abs(const Dense& a) { return max_abs(a.v); }

// max |QᵀQ − I| over the columns of Q (NaN if an entry is): the largest entry, for the checks
// held to an entrywise tolerance. A new bound is stated in `orthogonality_residual`'s measure.
inline double orthogonality_error(const Dense& q) {
    return max_abs_diff(transpose(q) * q, identity(q.cols));
}

inline double frobenius(std::span<const float> values) {
    double s = 0.0;
    for (const float x : values) s += double(x) * x;
    return std::sqrt(s);
}

inline double frobenius(const Dense& a) {
    double s = 0.0;
    for (const double x : a.v) s += x * x;
    return std::sqrt(s);
}

// a − b, entry by entry.
inline Dense operator-(Dense a, const Dense& b) {
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    for (std::size_t i = 0; i < std::min(a.v.size(), b.v.size()); ++i) a.v[i] -= b.v[i];
    return a;
}

// ‖A − X‖_F / ‖A‖_F: the backward error that the product X of a factorization of A leaves,
// relative to A (a zero A must be reproduced exactly).
//
// The rounding analysis the orthogonal reductions' bounds rest on (Householder reflections and
// Givens rotations are backward stable: Higham, Lemma 19.3, Thm 19.4 and §19.6): they leave
// A + E = Q·X·Qᵀ (or U·B·Vᵀ) for exactly orthogonal factors near the computed ones. Every column
// of A passes O(n) reflections and rotations, each leaving a relative error of a few eps. The
// worst case adds them up (n·eps per column, n²·eps in all), which is far from sharp; rounding
// errors of random sign add up like a random walk instead (the probabilistic analysis of Higham
// and Mary), about √n·eps per column: √n·eps·‖A‖_F for the product, and, n unit columns having
// ‖Q‖_F = √n, about n·eps for ‖QᵀQ − I‖_F. How the worst correct result actually grows with n
// (√n, n^¾, n, or a constant plus √n where a few roundings of their own dominate small orders)
// is measured, and each bound takes that form, so that it holds at every size with the same
// margin; the run that measured it is test_support/draws.hpp's.
inline double relative_residual(const Dense& a, const Dense& x) {
    const double residual = frobenius(a - x), norm = frobenius(a);
    return norm == 0.0 ? (residual == 0.0 ? 0.0 : INFINITY) : residual / norm;
}

// ‖QᵀQ − I‖_F: how far the columns of Q are from orthonormal, over every pair of them. The
// measure the factorizations' orthogonality bounds are stated in (see relative_residual).
inline double orthogonality_residual(const Dense& q) {
    return frobenius(transpose(q) * q - identity(q.cols));
}

// The bit patterns of `values`, for results that must agree bit for bit (float equality calls
// NaNs unequal and −0 equal to 0).
inline std::vector<std::uint32_t> bits_of(std::span<const float> values) {
    std::vector<std::uint32_t> bits;
    for (const float x : values) bits.push_back(std::bit_cast<std::uint32_t>(x));
    return bits;
}

// L·U in double for the n × n packed factors `lu`: L unit lower triangular below the diagonal,
// U on and above it.
inline Dense packed_lu_product(std::span<const float> lu, std::size_t n) {
    Dense out{n, n, std::vector<double>(n * n)};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t l = 0; l <= std::min(i, j); ++l)
                sum += (l == i ? 1.0 : double(lu[i * n + l])) * lu[l * n + j];
            out.v[i * n + j] = sum;
        }
    return out;
}

}  // namespace test_support
