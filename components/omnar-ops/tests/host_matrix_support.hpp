// Test support for the host factorizations: matrices under several layouts, error texts and
// fatal-assertion capture, over the shared kit of generators, dense oracles and LAPACK wrappers
// (this suite's random matrices come from its `uniform_24bit` stream).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "base/fatal.hpp"
#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "test_support/dense.hpp"
#include "test_support/lapack.hpp"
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
// be met exactly).
template <class Values>
double singular_value_error(const Values& s, const std::vector<double>& reference) {
    EXPECT_EQ(std::size(s), reference.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min<std::size_t>(std::size(s), reference.size()); ++i)
        worst = std::max(worst, std::abs(double(s[i]) - reference[i]));
    const double largest = reference.empty() ? 0.0 : reference[0];
    return largest == 0.0 ? (worst == 0.0 ? 0.0 : INFINITY) : worst / largest;
}

inline std::vector<float> values_of(const omnar::Array<2>& a) {
    const auto s = a.storage();
    return {s.begin(), s.end()};
}

// Test names such as "40x20ColumnMajor" for (rows, cols, order) parameters.
using ShapeOrder = std::tuple<std::size_t, std::size_t, Order>;

inline std::string shape_order_name(const ::testing::TestParamInfo<ShapeOrder>& info) {
    return std::to_string(std::get<0>(info.param)) + "x" + std::to_string(std::get<1>(info.param)) +
           order_name(std::get<2>(info.param));
}

}  // namespace omnar_ops_test
