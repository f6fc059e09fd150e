// Identity checks for the orthogonal factorizations and spectral routines: products in double,
// orthogonality and reconstruction errors, the reference SVD of LAPACK, and the names of
// shape-and-layout test cases.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "host_matrix_support.hpp"

namespace omnar_ops_test {

// A row-major matrix of doubles, the oracle side of a comparison.
struct Dense {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;
    double operator()(std::size_t i, std::size_t j) const { return v[i * cols + j]; }
};

inline Dense dense(std::size_t rows, std::size_t cols, std::span<const float> values) {
    return {rows, cols, std::vector<double>(values.begin(), values.end())};
}

inline Dense transpose(const Dense& a) {
    Dense t{a.cols, a.rows, std::vector<double>(a.v.size())};
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.cols; ++j) t.v[j * a.rows + i] = a(i, j);
    return t;
}

inline Dense operator*(const Dense& a, const Dense& b) {
    Dense c{a.rows, b.cols, std::vector<double>(a.rows * b.cols, 0.0)};
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t l = 0; l < a.cols; ++l)
            for (std::size_t j = 0; j < b.cols; ++j) c.v[i * b.cols + j] += a(i, l) * b(l, j);
    return c;
}

inline double max_abs_diff(const Dense& a, const Dense& b) {
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(a.v.size(), b.v.size()); ++i) worst = std::max(worst, std::abs(a.v[i] - b.v[i]));
    return worst;
}

inline double max_abs(const Dense& a) {
    double worst = 0.0;
    for (const double x : a.v) worst = std::max(worst, std::abs(x));
    return worst;
}

inline Dense identity_dense(std::size_t n) {
    Dense e{n, n, std::vector<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) e.v[i * n + i] = 1.0;
    return e;
}

// max |QᵀQ − I| over the columns of Q.
inline double orthogonality_error(const Dense& q) { return max_abs_diff(transpose(q) * q, identity_dense(q.cols)); }

// A diagonal matrix (rows × cols) with `d` on its diagonal.
inline Dense diagonal(std::size_t rows, std::size_t cols, std::span<const float> d) {
    Dense a{rows, cols, std::vector<double>(rows * cols, 0.0)};
    for (std::size_t i = 0; i < d.size(); ++i) a.v[i * cols + i] = d[i];
    return a;
}

// The thin SVD of reference LAPACK (dgesvd) in double: s descending, u [m, k], vt [k, n].
struct LapackSvd {
    std::vector<double> s, u, vt;
};

inline LapackSvd lapack_svd(std::size_t m, std::size_t n, const std::vector<float>& values) {
    const std::size_t k = std::min(m, n);
    std::vector<double> a(values.begin(), values.end()), superb(k);
    LapackSvd out{std::vector<double>(k), std::vector<double>(m * k), std::vector<double>(k * n)};
    EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'S', m, n, a.data(), n, out.s.data(), out.u.data(), k,
                             out.vt.data(), n, superb.data()),
              0);
    return out;
}

// Test names such as "40x20ColumnMajor" for (rows, cols, order) parameters.
using ShapeOrder = std::tuple<std::size_t, std::size_t, Order>;

inline std::string shape_order_name(const ::testing::TestParamInfo<ShapeOrder>& info) {
    return std::to_string(std::get<0>(info.param)) + "x" + std::to_string(std::get<1>(info.param)) +
           order_name(std::get<2>(info.param));
}

}  // namespace omnar_ops_test
