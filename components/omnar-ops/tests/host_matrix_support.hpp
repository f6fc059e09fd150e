// Test support for the host factorizations: matrices under several layouts, error texts and
// fatal-assertion capture, the oracles of singular values and vectors, over the shared kit of
// generators, dense oracles and LAPACK wrappers (this suite's random matrices come from its
// `uniform_24bit` stream).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/fatal.hpp"
#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "test_support/dense.hpp"
#include "test_support/draws.hpp"
#include "test_support/lapack.hpp"
#include "test_support/names.hpp"
#include "test_support/random.hpp"

namespace omnar_ops_test {

// The suite's helpers and the kit under one name.
using namespace ::test_support;

// A storage and a layout showing the logical matrix `values` (row-major, rows × cols).
struct HostMatrix {
    std::vector<float> storage;
    omnar::Layout<2> layout;
    omnar::ArrayView view() const { return omnar::ArrayView(storage, layout); }
};

enum class Order { RowMajor, ColumnMajor, ReversedRows, Padded };

inline const char* order_name(Order order) {
    switch (order) {
        case Order::RowMajor: return "RowMajor";
        case Order::ColumnMajor: return "ColumnMajor";
        case Order::ReversedRows: return "ReversedRows";
        case Order::Padded: return "Padded";
    }
    return "?";
}

inline HostMatrix make_matrix(std::size_t rows, std::size_t cols, const std::vector<float>& values,
                              Order order = Order::RowMajor) {
    HostMatrix m;
    const auto r = static_cast<std::int64_t>(rows), c = static_cast<std::int64_t>(cols);
    switch (order) {
        case Order::RowMajor:
            m.storage = values;
            m.layout = {{rows, cols}, {c, 1}, 0};
            break;
        case Order::ColumnMajor:
            m.storage.resize(rows * cols);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j)
                    m.storage[j * rows + i] = values[i * cols + j];
            m.layout = {{rows, cols}, {1, r}, 0};
            break;
        case Order::ReversedRows:  // rows stored bottom-up, reached with a negative stride
            m.storage.resize(rows * cols);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j)
                    m.storage[(rows - 1 - i) * cols + j] = values[i * cols + j];
            m.layout = {{rows, cols}, {-c, 1}, rows == 0 ? 0 : (rows - 1) * cols};
            break;
        case Order::Padded:  // every other element of a wider storage, after a 3-element prefix
            m.storage.assign(3 + rows * cols * 2, -777.0f);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j)
                    m.storage[3 + (i * cols + j) * 2] = values[i * cols + j];
            m.layout = {{rows, cols}, {2 * c, 2}, 3};
            break;
    }
    return m;
}

template <class T>
std::string error_text(const omnar::Result<T>& result) {
    return result ? std::string("<success>") : omnar::to_string(result.error());
}

template <class F>
std::string fatal_message(F&& f) {
    try {
        f();
    } catch (const base::FatalAssertion& e) {
        return e.what();
    }
    return "<no fatal assertion>";
}

// A routine's input and the display text of the error it must return.
struct ErrorCase {
    std::size_t rows, cols;
    std::vector<float> a;
    std::string text;
};

template <class Routine>
void expect_errors(Routine routine, const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        const auto m = make_matrix(c.rows, c.cols, c.a);
        const auto result = routine(m.view());
        if (result) {
            ADD_FAILURE() << "expected the error: " << c.text;
        } else {
            EXPECT_EQ(omnar::to_string(result.error()), c.text);
        }
    }
}

// Float's machine epsilon, for bounds stated in units of it.
inline constexpr double eps32 = std::numeric_limits<float>::epsilon();

// `values` with every element multiplied by `factor` (one rounding each).
inline std::vector<float> times(std::vector<float> values, float factor) {
    for (float& x : values) x *= factor;
    return values;
}

// max_i |s_i − σ_i| / σ_1 for singular values s against the reference σ (both descending): the
// error that Weyl's theorem bounds by ‖E‖₂ / ‖A‖₂ for a backward error E (a zero reference must
// be met exactly; a NaN among s gives NaN).
template <class Values>
double singular_value_error(const Values& s, const std::vector<double>& reference) {
    EXPECT_EQ(std::size(s), reference.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min<std::size_t>(std::size(s), reference.size()); ++i)
        worst = worse(worst, std::abs(double(s[i]) - reference[i]));
    const double largest = reference.empty() ? 0.0 : reference[0];
    return largest == 0.0 ? (worst == 0.0 ? 0.0 : INFINITY) : worst / largest;
}

// Wedin's sin θ theorem (Stewart and Sun, Thm V.4.4) for the triplet (s_i, p_i, r_i) of A + E
// against A's (σ_i, u_i, v_i): √(sin²φ + sin²θ) ≤ √2·‖E‖₂ / δ_i, for φ and θ the angles of p_i
// to u_i and of r_i to v_i, δ_i = min over j ≠ i of |s_i − σ_j|, and s_i itself when m ≠ n (the
// value 0 of the extra dimension counts). The computed columns lie within ‖U − P‖₂ ≤ ‖UᵀU − I‖₂
// of P's (and V's of R's), and for angles below 0.1 a distance 2·sin(φ/2) is within 1% of sin φ.
// Returns the worst of the columns' distances to LAPACK's, each signed alike with LAPACK's (the
// two of a pair are not signed together: for σ_i = 0 either pairing is right), over twice that
// bound; a triplet with no gap to speak of (√2·‖E‖₂ ≥ 0.1·δ_i) is passed over. The theorem's
// bound is what the worst correct result may reach (a single column or row, whose E is mostly
// its vector's own error, comes within 1.5 of it), so twice it leaves the same margin of 2 as
// every other check. A NaN in the vectors, the values or ‖E‖₂ gives NaN.
inline double wedin_fraction(std::size_t m, std::size_t n, const Dense& u,
                             std::span<const float> s, const Dense& v, const LapackSvd& reference,
                             double backward) {
    const std::size_t k = std::min(m, n);
    const double drift = std::hypot(orthogonality_residual(u), orthogonality_residual(v));
    // min over the sign of ‖x − ±y‖², for the column x and the reference y (‖x ∓ y‖² each).
    const auto distance = [](std::size_t rows, auto x, auto y) {
        double minus = 0.0, plus = 0.0;
        for (std::size_t r = 0; r < rows; ++r) {
            minus += (x(r) - y(r)) * (x(r) - y(r));
            plus += (x(r) + y(r)) * (x(r) + y(r));
        }
        return std::min(minus, plus);
    };
    double worst = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        double gap = m == n ? INFINITY : double(s[i]);
        for (std::size_t j = 0; j < k; ++j)
            if (j != i) gap = std::min(gap, std::abs(double(s[i]) - reference.s[j]));
        const double sine = std::sqrt(2.0) * backward / gap;
        if (sine >= 0.1) continue;  // a NaN goes on, to fail
        const double du = distance(
            m, [&](std::size_t r) { return u(r, i); },
            [&](std::size_t r) { return reference.u[r * k + i]; });
        const double dv = distance(
            n, [&](std::size_t r) { return v(r, i); },
            [&](std::size_t r) { return reference.vt[i * n + r]; });
        worst = worse(worst, fraction_of(std::sqrt(du + dv), 2.0 * (1.01 * sine + drift)));
    }
    return worst;
}

inline std::vector<float> values_of(const omnar::Array<2>& a) {
    const auto s = a.storage();
    return {s.begin(), s.end()};
}

// Test names such as "40x20ColumnMajor" for (rows, cols, order) parameters.
using ShapeOrder = std::tuple<std::size_t, std::size_t, Order>;

inline std::string shape_order_name(const ::testing::TestParamInfo<ShapeOrder>& info) {
    return shape_name(std::get<0>(info.param), std::get<1>(info.param)) +
           order_name(std::get<2>(info.param));
}

}  // namespace omnar_ops_test
