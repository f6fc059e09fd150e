// The Hessenberg reduction, the Schur form and the eigenvalues against the previous routines
// (tests/previous_schur.cpp): the same input through both gives the same bits, on awkward
// orders and on matrices that exercise complex pairs, deflation, zeros, the exceptional shifts
// and the scaling path. The previous routines did not isolate eigenvalues by permutation, so
// the Schur form and the eigenvalues replay on every matrix that has none to isolate (a row or
// column with nothing off the diagonal).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "previous_schur.hpp"

namespace {

using namespace omnar_ops_test;
namespace previous = omnar_ops_previous;

// A named family of n × n matrices (row-major values).
struct Family {
    const char* name;
    std::function<std::vector<float>(std::size_t)> make;
};

std::vector<float> random_of(std::size_t n) {
    return uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 31 + 5);
}

// Block upper triangular with zero blocks below: several windows split off early.
std::vector<float> deflating(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (i / 5 != j / 5) a[i * n + j] = 0.0f;
    return a;
}

// Every third row and column zero, and exact repeated entries: rank-deficient and nilpotent
// parts, zero diagonals, reflectors that are skipped.
std::vector<float> with_zeros(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i % 3 == 1 || j % 3 == 2) a[i * n + j] = 0.0f;
    return a;
}

// The cyclic shift: no shift deflates until the exceptional ones break the cycle.
std::vector<float> cyclic(std::size_t n) {
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) a[i * n + (i + 1) % n] = 1.0f;
    return a;
}

// Rotation blocks on the diagonal under a random upper part: complex pairs throughout.
std::vector<float> rotations(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a[i * n + j] = 0.0f;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        a[i * n + i] = a[(i + 1) * n + i + 1] = 0.25f * float(i % 7);
        a[(i + 1) * n + i] = -a[i * n + i + 1] - 0.5f;
    }
    return a;
}

// Every other entry subnormal beside entries near 1, so no scaling applies: products and
// reflectors meet values below the normal range.
std::vector<float> subnormals(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 0; i < a.size(); i += 2) a[i] *= 0x1p-140f;
    return a;
}

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {"Random", random_of},
        {"Deflating", deflating},
        {"Zeros", with_zeros},
        {"Cyclic", cyclic},
        {"Rotations", rotations},
        {"Tiny", [](std::size_t n) { return times(random_of(n), 0x1p-100f); }},
        {"Huge", [](std::size_t n) { return times(deflating(n), 0x1p90f); }},
        {"Subnormals", subnormals},
    };
    return all;
}

using test_support::bits_of;

// Whether every row and every column holds a nonzero entry off the diagonal: then no symmetric
// permutation isolates an eigenvalue, and the Schur form must keep its bits.
bool nothing_to_isolate(const std::vector<float>& a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        bool row = false, column = false;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) {
                row = row || a[i * n + j] != 0.0f;
                column = column || a[j * n + i] != 0.0f;
            }
        if (!row || !column) return false;
    }
    return true;
}

std::vector<std::uint32_t> bits_of(const std::vector<pellor::Complex<float>>& values) {
    std::vector<std::uint32_t> out;
    for (const auto& z : values) {
        out.push_back(std::bit_cast<std::uint32_t>(z.re));
        out.push_back(std::bit_cast<std::uint32_t>(z.im));
    }
    return out;
}

template <class T, class Same>
void expect_same_result(const omnar::Result<T>& ours, const omnar::Result<T>& before, Same same) {
    ASSERT_EQ(error_text(ours), error_text(before));
    if (ours) same(*ours, *before);
}

// The Schur form and the eigenvalues bit for bit as the previous routines give them.
void expect_same_schur(const omnar::ArrayView& view) {
    expect_same_result(omnar_ops::schur::schur(view), previous::schur(view),
                       [](const auto& ours, const auto& before) {
                           EXPECT_EQ(bits_of(ours.q_values), bits_of(before.q_values));
                           EXPECT_EQ(bits_of(ours.t_values), bits_of(before.t_values));
                       });
    expect_same_result(
        omnar_ops::schur::real_eigenvalues(view), previous::real_eigenvalues(view),
        [](const auto& ours, const auto& before) { EXPECT_EQ(bits_of(ours), bits_of(before)); });
}

class SchurAgainstPrevious
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, Order>> {};

TEST_P(SchurAgainstPrevious, SameBitsAsThePreviousRoutines) {
    const auto [n, family, order] = GetParam();
    const auto values = families()[family].make(n);
    const auto matrix = make_matrix(n, n, values, order);
    const auto view = matrix.view();

    expect_same_result(omnar_ops::hessenberg::hessenberg(view), previous::hessenberg(view),
                       [](const auto& ours, const auto& before) {
                           EXPECT_EQ(bits_of(ours.q.storage()), bits_of(before.q.storage()));
                           EXPECT_EQ(bits_of(ours.h.storage()), bits_of(before.h.storage()));
                       });
    if (n >= 3 && !nothing_to_isolate(values, n)) return;  // see SchurIsolation* in schur_test
    expect_same_schur(view);
}

// The iteration alone, from the same Hessenberg matrix, with and without Q: the same number of
// steps and the same bits (this is also the route the entry points' scaling never takes).
// With `below` true, -0.0 and tiny values stand below the subdiagonal where a reduction leaves
// +0.0: what a caller of the iteration may pass, and what the iteration must treat alike.
void expect_same_iteration(std::size_t n, std::size_t family, bool below) {
    const auto matrix = make_matrix(n, n, families()[family].make(n));
    auto start = previous::reduce_to_hessenberg<true>(matrix.view());
    ASSERT_TRUE(start) << error_text(start);
    if (below)
        for (std::size_t i = 2; i < n; ++i) start->h[i * n + i - 2] = i % 3 == 0 ? -0.0f : 1e-30f;
    for (const bool accumulate : {false, true}) {
        auto h = start->h, q = start->q, h_before = start->h, q_before = start->q;
        const auto ours = accumulate ? omnar_ops::schur::francis::run<true>(h, q, n)
                                     : omnar_ops::schur::francis::run<false>(h, q, n);
        const auto before = accumulate ? previous::francis_run<true>(h_before, q_before, n)
                                       : previous::francis_run<false>(h_before, q_before, n);
        ASSERT_EQ(error_text(ours), error_text(before));
        if (ours) {
            EXPECT_EQ(*ours, *before);
        }
        EXPECT_EQ(bits_of(h), bits_of(h_before)) << "accumulate " << accumulate;
        EXPECT_EQ(bits_of(q), bits_of(q_before)) << "accumulate " << accumulate;
    }
}

class SchurIterationAgainstPrevious
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(SchurIterationAgainstPrevious, TakesTheSameSteps) {
    const auto [n, family] = GetParam();
    expect_same_iteration(n, family, false);
}

TEST_P(SchurIterationAgainstPrevious, TakesTheSameStepsWithEntriesBelowTheSubdiagonal) {
    const auto [n, family] = GetParam();
    expect_same_iteration(n, family, true);
}

// Matrices with nothing to isolate, for the replay of the Schur form and the eigenvalues over
// every order up to 70 and around 128.
struct DenseFamily {
    const char* name;
    std::vector<float> (*make)(std::size_t);
};

// Zeros almost everywhere, but for a cyclic superdiagonal that leaves every row and column an
// entry off the diagonal.
std::vector<float> sparse_cyclic(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (j != (i + 1) % n && (i * 7 + j * 3) % 5 != 0) a[i * n + j] = 0.0f;
    return a;
}

// Upper Hessenberg with a nonzero subdiagonal: the reduction skips or merely reflects.
std::vector<float> hessenberg_input(std::size_t n) {
    auto a = random_of(n);
    for (std::size_t i = 2; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) a[i * n + j] = 0.0f;
    for (std::size_t i = 1; i < n; ++i) a[i * n + i - 1] += a[i * n + i - 1] < 0 ? -0.5f : 0.5f;
    return a;
}

// Rotation blocks on the diagonal with a corner entry that ties the last row to the first:
// complex pairs nearly everywhere, nothing isolable even for odd n.
std::vector<float> rotations_with_corner(std::size_t n) {
    auto a = rotations(n);
    if (n > 1) a[(n - 1) * n] = 0.25f;
    return a;
}

const std::vector<DenseFamily>& dense_families() {
    static const std::vector<DenseFamily> all = {
        {"Random", random_of},
        {"Tiny", [](std::size_t n) { return times(random_of(n), 1e-30f); }},
        {"Huge", [](std::size_t n) { return times(random_of(n), 1e30f); }},
        {"SparseCyclic", sparse_cyclic},
        {"Hessenberg", hessenberg_input},
        {"RotationsWithCorner", rotations_with_corner},
        {"Cyclic", cyclic},
        {"Subnormals", subnormals},
    };
    return all;
}

class SchurDenseAgainstPrevious : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SchurDenseAgainstPrevious, NothingToIsolateKeepsEveryBit) {
    const std::size_t n = GetParam();
    for (const auto& family : dense_families()) {
        SCOPED_TRACE(family.name);
        const auto values = family.make(n);
        if (n >= 3) {
            ASSERT_TRUE(nothing_to_isolate(values, n));
        }
        const auto matrix = make_matrix(n, n, values);
        expect_same_schur(matrix.view());
    }
}

// An upper triangular matrix deflated at once before as well: it keeps every bit too, -0.0
// below its diagonal and huge entries included.
TEST_P(SchurDenseAgainstPrevious, UpperTriangularKeepsEveryBit) {
    const std::size_t n = GetParam();
    auto upper = random_of(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) upper[i * n + j] = (i + j) % 2 ? -0.0f : 0.0f;
    for (const float scale : {1.0f, 1e30f}) {
        const auto matrix = make_matrix(n, n, times(upper, scale));
        expect_same_schur(matrix.view());
    }
}

std::vector<std::size_t> dense_replay_orders() {
    std::vector<std::size_t> orders;
    for (std::size_t n = 0; n <= 70; ++n) orders.push_back(n);
    for (std::size_t n = 127; n <= 130; ++n) orders.push_back(n);
    return orders;
}

INSTANTIATE_TEST_SUITE_P(Orders, SchurDenseAgainstPrevious, ::testing::ValuesIn(dense_replay_orders()),
                         [](const auto& info) { return std::to_string(info.param); });

const auto sizes = ::testing::Values(1, 2, 3, 17, 65, 130);

INSTANTIATE_TEST_SUITE_P(Shapes, SchurAgainstPrevious,
                         ::testing::Combine(sizes, ::testing::Range<std::size_t>(0, 8),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    families()[std::get<1>(info.param)].name +
                                    order_name(std::get<2>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Shapes, SchurIterationAgainstPrevious,
                         ::testing::Combine(sizes, ::testing::Range<std::size_t>(0, 8)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    families()[std::get<1>(info.param)].name;
                         });

}  // namespace
