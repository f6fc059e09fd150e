// The host matrix product against a double-precision reference product, over every memory
// order of a, b and out (so every route and body runs), serial and parallel sizes, and the
// listed edge cases: k = 0, empty products, NaN propagation by route, errors, strided outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/matrix.hpp"
#include "quellis_executor/executor.hpp"

namespace {

using namespace omnar_ops_test;
using omnar::ArrayViewMut;
using omnar_ops::matrix::matmul;
using omnar_ops::matrix::route_matmul;

ArrayViewMut mutable_view(HostMatrix& m) { return {m.storage, m.layout}; }

// The logical [rows, cols] matrix a view shows.
std::vector<float> logical(const HostMatrix& m) { return values_of(m.view().to_contiguous()); }

void expect_product(const std::vector<float>& a, const std::vector<float>& b,
                    const std::vector<float>& out, std::size_t m, std::size_t k, std::size_t n) {
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0, magnitude = 0.0;
            for (std::size_t l = 0; l < k; ++l) {
                s += double(a[i * k + l]) * b[l * n + j];
                magnitude += std::abs(double(a[i * k + l]) * b[l * n + j]);
            }
            ASSERT_NEAR(out[i * n + j], s, 1e-5 * (1.0 + magnitude)) << i << "," << j;
        }
}

using Shape3 = std::tuple<std::size_t, std::size_t, std::size_t>;
class MatmulLayouts : public ::testing::TestWithParam<std::tuple<Shape3, Order, Order, Order>> {};

TEST_P(MatmulLayouts, MatchesReference) {
    const auto [shape, a_order, b_order, out_order] = GetParam();
    const auto [m, k, n] = shape;
    const auto a_values = uniform_24bit(m * k, 1), b_values = uniform_24bit(k * n, 2);
    auto a_values_sparse = a_values;  // zeros exercise the skipped coefficients
    for (std::size_t i = 0; i < a_values_sparse.size(); i += 7) a_values_sparse[i] = 0.0f;
    const auto a = make_matrix(m, k, a_values_sparse, a_order),
               b = make_matrix(k, n, b_values, b_order);
    auto out = make_matrix(m, n, std::vector<float>(m * n, 123.0f), out_order);
    ASSERT_TRUE(matmul(a.view(), b.view(), mutable_view(out)));
    expect_product(a_values_sparse, b_values, logical(out), m, k, n);
    if (out_order == Order::Padded) {  // the elements between the output's own keep their values
        for (std::size_t i = 0; i < out.storage.size(); ++i) {
            if (i < 3 || (i - 3) % 2 == 1) {
                ASSERT_EQ(out.storage[i], -777.0f) << i;
            }
        }
    }
}

const auto all_orders =
    ::testing::Values(Order::RowMajor, Order::ColumnMajor, Order::ReversedRows, Order::Padded);

// 63 rows stay serial; 64 × 64 × 64 (exactly 2^18) runs in parallel, 64 × 64 × 63 does not;
// 130 rows reach the blocked and batched bodies in parallel.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MatmulLayouts,
    ::testing::Combine(::testing::Values(Shape3{1, 1, 1}, Shape3{5, 7, 3}, Shape3{63, 70, 65},
                                         Shape3{64, 64, 64}, Shape3{64, 64, 63},
                                         Shape3{130, 33, 47}),
                       all_orders, all_orders, all_orders));

TEST(Matmul, SmallProductsStayOnTheCallingThread) {
    // Jobs run by the executor's workers, before and after one product of each size: below 64
    // rows or 2^18 multiply-adds nothing is submitted; at 64 × 64 × 64 the workers take chunks.
    const auto& scheduler = quellis_executor::global().scheduler();
    const auto jobs_for = [&](std::size_t m, std::size_t k, std::size_t n, Order b_order,
                              bool expect_jobs) {
        const auto a = make_matrix(m, k, uniform_24bit(m * k, 1)),
                   b = make_matrix(k, n, uniform_24bit(k * n, 2), b_order);
        auto out = make_matrix(m, n, std::vector<float>(m * n, 0.0f));
        const auto before = scheduler.inner().completed();
        EXPECT_TRUE(matmul(a.view(), b.view(), mutable_view(out)));
        // A worker counts its job just after the loop sees the chunk done: allow it a moment.
        for (int wait = 0; expect_jobs && wait < 1000 && scheduler.inner().completed() == before;
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return scheduler.inner().completed() - before;
    };
    const Order b_orders[] = {Order::RowMajor, Order::ColumnMajor, Order::Padded};
    for (Order b_order : b_orders) {  // every serial product first: no late count can reach them
        EXPECT_EQ(jobs_for(63, 200, 200, b_order, false), 0u) << order_name(b_order);
        EXPECT_EQ(jobs_for(64, 64, 63, b_order, false), 0u) << order_name(b_order);
    }
    for (Order b_order : b_orders)
        EXPECT_GT(jobs_for(64, 64, 64, b_order, true), 0u) << order_name(b_order);
}

TEST(RouteMatmul, RowStridedOutputsTakeTheBatchedAndRowWiseBodies) {
    // An output whose rows are padded is not contiguous: the general route's blocked body runs
    // with the batched kernel (m ≥ 128) or the row-wise kernel, and the padding is untouched.
    for (std::size_t m : {40u, 128u, 150u}) {
        const std::size_t k = 37, n = 29, pad = 5;
        const auto a_values = uniform_24bit(m * k, 3), b_values = uniform_24bit(k * n, 4);
        const auto a = make_matrix(m, k, a_values, Order::ColumnMajor),
                   b = make_matrix(k, n, b_values);
        std::vector<float> storage(m * (n + pad), -5.0f);
        const omnar::Layout<2> layout{{m, n}, {static_cast<std::int64_t>(n + pad), 1}, 0};
        ASSERT_TRUE(route_matmul(a.view(), b.view(), ArrayViewMut{storage, layout}));
        std::vector<float> dense(m * n);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n + pad; ++j) {
                if (j < n) {
                    dense[i * n + j] = storage[i * (n + pad) + j];
                } else {
                    ASSERT_EQ(storage[i * (n + pad) + j], -5.0f);
                }
            }
        expect_product(a_values, b_values, dense, m, k, n);
    }
}

// route_matmul takes outputs of any order itself (matmul turns a column-major one round and
// computes any other into a row-major temporary): a column-major or padded output (column stride
// other than 1) takes the strided row-by-row body, serially and one row per job in parallel; a
// reversed one (negative row stride) the row-blocked body's one-axpy-per-row form; a single row
// from strided operands the row-by-row body along contiguous rows. Every operand order reaches
// each, so the copies to row-major form run too.
TEST(RouteMatmul, OutputsOfEveryOrderTakeTheStridedBodies) {
    for (const auto& [m, k, n] : {Shape3{1, 7, 3}, Shape3{5, 7, 3}, Shape3{64, 64, 64}})
        for (Order out_order :
             {Order::RowMajor, Order::ColumnMajor, Order::Padded, Order::ReversedRows})
            for (Order operand_order : {Order::RowMajor, Order::ColumnMajor, Order::Padded}) {
                auto a_values = uniform_24bit(m * k, 5);
                for (std::size_t i = 0; i < a_values.size(); i += 5) a_values[i] = 0.0f;
                const auto b_values = uniform_24bit(k * n, 6);
                const auto a = make_matrix(m, k, a_values, operand_order),
                           b = make_matrix(k, n, b_values, operand_order);
                auto out = make_matrix(m, n, std::vector<float>(m * n, 123.0f), out_order);
                ASSERT_TRUE(route_matmul(a.view(), b.view(), mutable_view(out)));
                SCOPED_TRACE(::testing::Message() << m << " rows, out " << order_name(out_order)
                                                  << ", operands " << order_name(operand_order));
                expect_product(a_values, b_values, logical(out), m, k, n);
            }
}

TEST(Matmul, InnerExtentZeroClearsAndEmptyProductsWriteNothing) {
    for (Order b_order : {Order::RowMajor, Order::ColumnMajor, Order::Padded}) {
        for (std::size_t m : {3u, 70u}) {
            const auto a = make_matrix(m, 0, {}), b = make_matrix(0, 4, {}, b_order);
            auto out = make_matrix(m, 4, std::vector<float>(m * 4, -9.0f));
            ASSERT_TRUE(matmul(a.view(), b.view(), mutable_view(out)));
            for (float x : out.storage) {
                EXPECT_EQ(x, 0.0f);
                EXPECT_FALSE(std::signbit(x));
            }
        }
    }
    std::vector<float> untouched(4, 8.0f);
    const auto a = make_matrix(0, 3, {}), b = make_matrix(3, 2, uniform_24bit(6, 1));
    EXPECT_TRUE(matmul(a.view(), b.view(), ArrayViewMut{untouched, {{0, 2}, {2, 1}, 0}}));
    const auto a2 = make_matrix(2, 3, uniform_24bit(6, 1)), b2 = make_matrix(3, 0, {});
    EXPECT_TRUE(matmul(a2.view(), b2.view(), ArrayViewMut{untouched, {{2, 0}, {0, 1}, 0}}));
    EXPECT_EQ(untouched, std::vector<float>(4, 8.0f));

    // Empty operands may sit at any offset, even past their storage.
    const std::vector<float> nothing;
    const omnar::ArrayView far_a(nothing, {{70, 0}, {0, 1}, 50}),
        far_b(nothing, {{0, 4}, {1, 0}, 50});  // column-major: the dot route
    std::vector<float> out(70 * 4, 3.0f);
    EXPECT_TRUE(matmul(far_a, far_b, ArrayViewMut{out, {{70, 4}, {4, 1}, 0}}));
    EXPECT_EQ(out, std::vector<float>(70 * 4, 0.0f));
}

TEST(Matmul, ZeroCoefficientsAreSkippedOnlyByTheAxpyRoutes) {
    const auto a = make_matrix(1, 2, {0, 1});
    const std::vector<float> b_values = {INFINITY, 0, 2, 3};
    auto out = make_matrix(1, 2, {7, 7});
    ASSERT_TRUE(matmul(a.view(), make_matrix(2, 2, b_values).view(), mutable_view(out)));
    EXPECT_EQ(out.storage, (std::vector<float>{2, 3}));  // cc route skips 0·∞
    ASSERT_TRUE(matmul(a.view(), make_matrix(2, 2, b_values, Order::ColumnMajor).view(),
                       mutable_view(out)));
    EXPECT_TRUE(std::isnan(out.storage[0]));  // dot route computes 0·∞
    EXPECT_EQ(out.storage[1], 3.0f);
}

TEST(Matmul, Errors) {
    const auto a = make_matrix(2, 3, uniform_24bit(6, 1)),
               b = make_matrix(4, 5, uniform_24bit(20, 2));
    auto out = make_matrix(2, 5, std::vector<float>(10, 1.0f));
    EXPECT_EQ(error_text(matmul(a.view(), b.view(), mutable_view(out))),
              "Shape mismatch: lhs [2, 3], rhs [4, 5]");
    auto out_column_major = make_matrix(2, 5, std::vector<float>(10, 1.0f), Order::ColumnMajor);
    EXPECT_EQ(error_text(matmul(a.view(), b.view(), mutable_view(out_column_major))),
              "Shape mismatch: lhs [5, 4], rhs [3, 2]");
    auto out_padded = make_matrix(2, 5, std::vector<float>(10, 1.0f), Order::Padded);
    EXPECT_EQ(error_text(matmul(a.view(), b.view(), mutable_view(out_padded))),
              "Shape mismatch: lhs [2, 3], rhs [4, 5]");

    // A zero column stride repeats an output element.
    const auto sq = make_matrix(2, 2, {1, 2, 3, 4});
    std::vector<float> aliased = {5, 6, 7, 8};
    for (auto product : {route_matmul, matmul}) {
        EXPECT_EQ(
            error_text(product(sq.view(), sq.view(), ArrayViewMut{aliased, {{2, 2}, {2, 0}, 0}})),
            "Storage error: matmul output layout must not contain zero-stride aliasing");
        EXPECT_EQ(aliased, (std::vector<float>{5, 6, 7, 8}));
    }

    // An output reaching past its storage: refused before any write, on every path.
    for (const omnar::Layout<2> layout :
         {omnar::Layout<2>{{2, 2}, {2, 1}, 1}, omnar::Layout<2>{{2, 2}, {1, 2}, 1},
          omnar::Layout<2>{{2, 2}, {3, 2}, 0}}) {
        std::vector<float> short_out = {5, 6, 7, 8};
        const auto result = matmul(sq.view(), sq.view(), ArrayViewMut{short_out, layout});
        EXPECT_FALSE(result);
        EXPECT_EQ(short_out, (std::vector<float>{5, 6, 7, 8}));
    }
}

}  // namespace
