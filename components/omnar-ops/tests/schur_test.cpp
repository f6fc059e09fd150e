// Real Schur form and eigenvalues against reference LAPACK (dgeev), the identities
// A = Q·T·Qᵀ and QᵀQ = I, the block structure of T, the exact small cases, and the eigenvalues
// that triangular structure isolates exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/schur.hpp"
#include "schur_oracle.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::schur::real_eigenvalues;
using omnar_ops::schur::schur;
using C = pellor::Complex<float>;

class SchurAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(SchurAgainstLapack, FactorsReconstructAndSpectrumMatchesDgeev) {
    const auto [n, order] = GetParam();
    const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 101 + 7);
    const auto matrix = make_matrix(n, n, values, order);
    const auto view = matrix.view();
    const auto result = schur(view);
    ASSERT_TRUE(result) << error_text(result);
    ASSERT_EQ(result->n, n);
    const Dense q = dense(n, n, result->q_values), t = dense(n, n, result->t_values);
    EXPECT_LT(orthogonality_error(q), 5e-5);
    EXPECT_LT(max_abs_diff(q * t * transpose(q), dense(n, n, values)), 5e-5 * double(n));
    for (std::size_t i = 2; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) EXPECT_EQ(t(i, j), 0.0) << i << "," << j;

    const auto ref = lapack_eigenvalues(n, values);
    expect_same_spectrum(block_eigenvalues(t), ref, 1e-3);
    const auto eigenvalues = real_eigenvalues(view);
    ASSERT_TRUE(eigenvalues) << error_text(eigenvalues);
    expect_same_spectrum(*eigenvalues, ref, 1e-3);
    for (std::size_t i = 0; i + 1 < n; ++i)
        if ((*eigenvalues)[i].im >
            0.0f) {  // a pair: positive imaginary part first, then its conjugate
            EXPECT_EQ((*eigenvalues)[i + 1].re, (*eigenvalues)[i].re);
            EXPECT_EQ((*eigenvalues)[i + 1].im, -(*eigenvalues)[i].im);
            ++i;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SchurAgainstLapack,
                         ::testing::Combine(::testing::Values(3, 4, 9, 40, 150),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

// A matrix whose zeros isolate some eigenvalues: triangular, permuted triangular and
// block-triangular matrices and their relatives.
struct Structured {
    std::string name;
    std::size_t n;
    std::vector<float> a;
    // Eigenvalues that come out exactly (imaginary part 0), in any order; the others come out
    // within their condition number times the backward error bound (see `backward_bound`).
    std::vector<float> exact;
    // An upper triangular matrix: T = A, Q = I, and the eigenvalues in the diagonal's order.
    bool upper = false;
};

void PrintTo(const Structured& c, std::ostream* os) { *os << c.name; }

std::vector<float> diagonal_of(const std::vector<float>& a, std::size_t n) {
    std::vector<float> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = a[i * n + i];
    return d;
}

// A triangular or permuted triangular case: every eigenvalue exact.
Structured triangular(std::string name, std::size_t n, std::vector<float> a, bool upper = false) {
    auto exact = diagonal_of(a, n);
    return {std::move(name), n, std::move(a), std::move(exact), upper};
}

std::vector<float> lower_part(std::vector<float> a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) a[i * n + j] = 0.0f;
    return a;
}

std::vector<float> transposed_square(const std::vector<float>& a, std::size_t n) {
    std::vector<float> t(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) t[j * n + i] = a[i * n + j];
    return t;
}

// Pᵀ·A·P for a random permutation P: entry (i, j) is A's (p[i], p[j]).
std::vector<float> permuted(const std::vector<float>& a, std::size_t n, std::uint32_t seed) {
    std::vector<std::size_t> p(n);
    std::iota(p.begin(), p.end(), std::size_t{0});
    std::shuffle(p.begin(), p.end(), std::mt19937(seed));
    std::vector<float> b(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) b[i * n + j] = a[p[i] * n + p[j]];
    return b;
}

std::vector<Structured> structured_cases() {
    std::vector<Structured> cases;
    for (const std::size_t n : {1, 2, 3, 5, 33}) {
        const auto a = lower_part(uniform_24bit(n * n, 40 + n), n);
        cases.push_back(triangular("Lower" + std::to_string(n), n, a));
        cases.push_back(triangular("Upper" + std::to_string(n), n, transposed_square(a, n), true));
    }
    for (const std::size_t n : {7, 33, 40}) {
        const auto upper = transposed_square(lower_part(uniform_24bit(n * n, 60 + n), n), n);
        cases.push_back(
            triangular("PermutedUpper" + std::to_string(n), n, permuted(upper, n, 3 + n)));
    }
    {  // across the range: scaled whole, and a diagonal from 1e-10 to 1e10
        const std::size_t n = 12;
        const auto lower = lower_part(uniform_24bit(n * n, 9), n);
        for (const float scale : {1e-30f, 1e30f}) {
            cases.push_back(triangular(std::string("Lower") + (scale < 1 ? "Tiny" : "Huge"), n,
                                       times(lower, scale)));
        }
        auto spread = transposed_square(lower, n);
        for (std::size_t i = 0; i < n; ++i)
            spread[i * n + i] = float(std::pow(10.0, -10.0 + 20.0 * double(i) / double(n - 1)));
        cases.push_back(triangular("PermutedUpperSpread", n, permuted(spread, n, 5)));
    }
    {  // a diagonal keeps its order; a zero matrix is upper triangular
        const std::vector<float> d = {3, -1, 0, 2, -0.0f, 5};
        std::vector<float> a(36, 0.0f);
        for (std::size_t i = 0; i < 6; ++i) a[i * 6 + i] = d[i];
        cases.push_back(triangular("Diagonal", 6, a, true));
        cases.push_back(triangular("Zero", 6, std::vector<float>(36, 0.0f), true));
    }
    {  // blocks of 1, 4, 1, 3 and 1 under a random upper part, permuted; only the outer 1 × 1
       // blocks are reached from either end
        const std::size_t n = 10;
        auto a = uniform_24bit(n * n, 17);
        const std::vector<std::size_t> starts = {0, 1, 5, 6, 9, 10};
        for (std::size_t b = 0; b + 1 < starts.size(); ++b)
            for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
                for (std::size_t j = 0; j < starts[b]; ++j) a[i * n + j] = 0.0f;
        const std::vector<float> outer = {a[0], a[n * n - 1]};
        cases.push_back({"BlockUpper", n, permuted(a, n, 23), outer});
        cases.push_back({"BlockLower", n, permuted(transposed_square(a, n), n, 29), outer});
    }
    {  // two exchanges and a fixed point: the fixed point is isolated, the exchanges give ±1
        const std::vector<float> p = {0, 1, 0, 0, 0,  // 0 ↔ 1
                                      1, 0, 0, 0, 0,  //
                                      0, 0, 1, 0, 0,  // 2
                                      0, 0, 0, 0, 1,  // 3 ↔ 4
                                      0, 0, 0, 1, 0};
        cases.push_back({"Permutation", 5, p, {1}});
    }
    {  // a zero row and a zero column: eigenvalue 0, the rest those of what remains
        const std::size_t n = 6;
        auto row = uniform_24bit(n * n, 31), column = uniform_24bit(n * n, 32);
        for (std::size_t j = 0; j < n; ++j) row[2 * n + j] = column[j * n + 3] = 0.0f;
        cases.push_back({"ZeroRow", n, row, {0}});
        cases.push_back({"ZeroColumn", n, column, {0}});
    }
    return cases;
}

// Expects one of `values` for each of `exact`, bit for bit, with imaginary part +0.0.
void expect_exact_among(std::vector<C> values, const std::vector<float>& exact) {
    for (const float x : exact) {
        const auto found = std::find_if(values.begin(), values.end(), [x](const C& z) {
            return std::bit_cast<std::uint32_t>(z.re) == std::bit_cast<std::uint32_t>(x) &&
                   std::bit_cast<std::uint32_t>(z.im) == 0u;
        });
        EXPECT_NE(found, values.end()) << "exact eigenvalue " << x;
        if (found != values.end()) values.erase(found);
    }
}

// The search as plainly stated: rows from the bottom up, each one found moved to the bottom
// of the window, then columns from the top down to its top, each search started afresh after
// every exchange. Gives the order (position i holds A's row and column order[i]) and the
// window [lo, end) left to reduce.
struct SearchModel {
    std::vector<std::size_t> order;
    std::size_t lo = 0, end = 0;
};

SearchModel search_model(std::vector<float> a, std::size_t n) {
    SearchModel m{std::vector<std::size_t>(n), 0, n};
    std::iota(m.order.begin(), m.order.end(), std::size_t{0});
    const auto exchange = [&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < n; ++k) std::swap(a[i * n + k], a[j * n + k]);
        for (std::size_t k = 0; k < n; ++k) std::swap(a[k * n + i], a[k * n + j]);
        std::swap(m.order[i], m.order[j]);
    };
    const auto empty_off_diagonal = [&](std::size_t i, bool column) {
        for (std::size_t j = m.lo; j < m.end; ++j)
            if (j != i && (column ? a[j * n + i] : a[i * n + j]) != 0.0f) return false;
        return true;
    };
    for (std::size_t i = m.end; i-- > m.lo;)
        if (empty_off_diagonal(i, false)) {
            exchange(i, --m.end);
            i = m.end;
        }
    for (std::size_t j = m.lo; j < m.end; ++j)
        if (empty_off_diagonal(j, true)) {
            exchange(j, m.lo++);
            j = m.lo - 1;
        }
    return m;
}

class SchurIsolation : public ::testing::TestWithParam<Structured> {};

TEST_P(SchurIsolation, IsolatedEigenvaluesAreExactAndTheRestAccurate) {
    const Structured& c = GetParam();
    const std::size_t n = c.n;
    const auto matrix = make_matrix(n, n, c.a);
    const auto d = schur(matrix.view());
    ASSERT_TRUE(d) << error_text(d);
    const auto eigenvalues = real_eigenvalues(matrix.view());
    ASSERT_TRUE(eigenvalues) << error_text(eigenvalues);

    const double backward = backward_bound(n, frobenius(c.a));
    const Dense q = dense(n, n, d->q_values), t = dense(n, n, d->t_values);
    EXPECT_LE(orthogonality_error(q), orthogonality_bound(n));
    EXPECT_LE(max_abs_diff(q * t * transpose(q), dense(n, n, c.a)), backward);
    const bool triangular = c.exact.size() == n;
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = 0; j + (triangular ? 0 : 1) < i; ++j)
            ASSERT_EQ(t(i, j), 0.0) << i << "," << j;

    // Both the read-out and T's diagonal blocks hold the isolated eigenvalues bit for bit and
    // every eigenvalue within its condition number times the backward error; so they are within
    // twice the largest such bound of each other.
    const auto reference = lapack_conditioned_eigenvalues(n, c.a);
    const auto from_t = block_eigenvalues(t);
    for (const auto& values : {*eigenvalues, from_t}) {
        expect_exact_among(values, c.exact);
        EXPECT_LE(conditioned_distance(spectrum_of(values), reference, backward), 1.0);
    }
    double worst_condition = 0.0;
    for (const auto& e : reference) worst_condition = std::max(worst_condition, e.condition);
    EXPECT_LE(spectrum_distance(spectrum_of(*eigenvalues), spectrum_of(from_t)),
              2.0 * worst_condition * backward);

    // Outside the window the search leaves, T holds A's diagonal entries in the search's order
    // and Q the columns of the permutation.
    if (n >= 3) {
        const auto model = search_model(c.a, n);
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= model.lo && i < model.end) continue;
            const std::size_t k = model.order[i];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(d->t_values[i * n + i]),
                      std::bit_cast<std::uint32_t>(c.a[k * n + k]))
                << i;
            for (std::size_t r = 0; r < n; ++r)
                ASSERT_EQ(d->q_values[r * n + i], r == k ? 1.0f : 0.0f) << r << "," << i;
        }
    }

    if (c.upper) {
        EXPECT_EQ(bits_of(d->t_values), bits_of(c.a));
        const Dense identity_q = dense(n, n, d->q_values);
        EXPECT_EQ(max_abs_diff(identity_q, identity(n)), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>((*eigenvalues)[i].re),
                      std::bit_cast<std::uint32_t>(c.a[i * n + i]))
                << i;
            EXPECT_EQ((*eigenvalues)[i].im, 0.0f) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Structures, SchurIsolation, ::testing::ValuesIn(structured_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Schur, EmptyAndOrderOne) {
    const auto empty = schur(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->n, 0u);
    EXPECT_EQ(empty->t().shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_TRUE(real_eigenvalues(make_matrix(0, 0, {}).view())->empty());

    const auto one = schur(make_matrix(1, 1, {-4}).view());
    EXPECT_EQ(one->t_values, std::vector<float>{-4});
    EXPECT_EQ(one->q_values, std::vector<float>{1});
    EXPECT_EQ(*real_eigenvalues(make_matrix(1, 1, {-4}).view()), (std::vector<C>{{-4, 0}}));
}

TEST(Schur, RotationBlockStaysComplex) {
    const std::vector<float> a = {0, -1, 1, 0};
    EXPECT_EQ(*real_eigenvalues(make_matrix(2, 2, a).view()), (std::vector<C>{{0, 1}, {0, -1}}));
    const auto d = schur(make_matrix(2, 2, a).view());
    EXPECT_EQ(d->t_values, a);
    EXPECT_EQ(d->q_values, (std::vector<float>{1, 0, 0, 1}));
}

TEST(Schur, RealTwoByTwoBlockIsTriangularised) {
    const std::vector<float> a = {2, 1, 1, 2};
    EXPECT_EQ(*real_eigenvalues(make_matrix(2, 2, a).view()), (std::vector<C>{{3, 0}, {1, 0}}));
    const auto d = schur(make_matrix(2, 2, a).view());
    EXPECT_EQ(d->t_values[2], 0.0f);
    EXPECT_NEAR(d->t_values[0], 3.0f, 1e-6);
    EXPECT_NEAR(d->t_values[3], 1.0f, 1e-6);
    const float h = 1.0f / std::sqrt(2.0f);
    const std::vector<float> q = {h, -h, h, h};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(d->q_values[i], q[i], 1e-6) << i;
}

TEST(Schur, UpperTriangularDeflatesAtOnce) {
    const std::vector<float> a = {1, 2, 3, 4, 0, 5, 6, 7, 0, 0, -2, 8, 0, 0, 0, 9};
    EXPECT_EQ(*real_eigenvalues(make_matrix(4, 4, a).view()),
              (std::vector<C>{{1, 0}, {5, 0}, {-2, 0}, {9, 0}}));
    const auto d = schur(make_matrix(4, 4, a).view());
    EXPECT_EQ(d->t_values, a);
    EXPECT_EQ(values_of(d->q()),
              values_of(omnar::Array<2>::from_vec({4, 4},
                                                  {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})
                            .value()));
}

TEST(Schur, LowerTriangularIsReversedIntoUpperTriangular) {
    // The search from the bottom takes the first row to the bottom, then the second, and so on:
    // T = J·A·J with J the reversal, upper triangular, and the diagonal read bottom-up.
    const std::vector<float> a = {1, 0, 0, 0, 2, 5, 0, 0, 3, 6, -2, 0, 4, 7, 8, 9};
    EXPECT_EQ(*real_eigenvalues(make_matrix(4, 4, a).view()),
              (std::vector<C>{{9, 0}, {-2, 0}, {5, 0}, {1, 0}}));
    const auto d = schur(make_matrix(4, 4, a).view());
    EXPECT_EQ(d->t_values, (std::vector<float>{9, 8, 7, 4, 0, -2, 6, 3, 0, 0, 5, 2, 0, 0, 0, 1}));
    EXPECT_EQ(d->q_values, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
}

TEST(Schur, CyclicShiftNeedsTheExceptionalShift) {
    // The Francis shifts of a cyclic permutation leave it unchanged; only the exceptional shift
    // of the tenth step moves it. The eigenvalues are the cube roots of unity.
    const std::vector<float> a = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    const auto ref = std::vector<std::complex<double>>{
        {1, 0}, {-0.5, std::sqrt(3.0) / 2}, {-0.5, -std::sqrt(3.0) / 2}};
    const auto eigenvalues = real_eigenvalues(make_matrix(3, 3, a).view());
    ASSERT_TRUE(eigenvalues) << error_text(eigenvalues);
    expect_same_spectrum(*eigenvalues, ref, 1e-5);
    const auto d = schur(make_matrix(3, 3, a).view());
    ASSERT_TRUE(d) << error_text(d);
    expect_same_spectrum(block_eigenvalues(dense(3, 3, d->t_values)), ref, 1e-5);
}

TEST(Schur, BulgeResidueDoesNotStallTheSchurForm) {
    // An ordinary matrix on which the chase, had it left its bulge as rounding residue below
    // the subdiagonal, would never meet the deflation test and would give up.
    const std::vector<float> a = {0.138151765f,  0.849719763f,   0.700013041f,  -0.96360898f,
                                  -0.964598775f, -0.0391767025f, 0.304785728f,  0.126387358f,
                                  0.740196824f,  -0.131956339f,  -0.3866539f,   -0.236332297f,
                                  0.14584887f,   0.957262635f,   -0.928490281f, 0.946319818f};
    const auto d = schur(make_matrix(4, 4, a).view());
    ASSERT_TRUE(d) << error_text(d);
    const Dense q = dense(4, 4, d->q_values), t = dense(4, 4, d->t_values);
    EXPECT_LT(max_abs_diff(q * t * transpose(q), dense(4, 4, a)), 1e-5);
    expect_same_spectrum(block_eigenvalues(t), lapack_eigenvalues(4, a), 1e-4);
    for (std::size_t i = 2; i < 4; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) EXPECT_EQ(t(i, j), 0.0) << i << "," << j;
}

TEST(Schur, RankOneMatricesConverge) {
    // Their trailing windows hold rounding noise near 1e-9, whose shift vector squares below
    // the normal float range.
    for (const auto& [n, seed] :
         {std::pair<std::size_t, std::uint32_t>{6, 132}, {8, 26}, {30, 138}, {12, 7}}) {
        const auto x = uniform_24bit(n, seed * 3 + 1), y = uniform_24bit(n, seed * 3 + 2);
        std::vector<float> a(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) a[i * n + j] = x[i] * y[j];
        const auto matrix = make_matrix(n, n, a);
        const auto d = schur(matrix.view());
        ASSERT_TRUE(d) << error_text(d) << " n " << n << " seed " << seed;
        const Dense q = dense(n, n, d->q_values), t = dense(n, n, d->t_values);
        EXPECT_LT(max_abs_diff(q * t * transpose(q), dense(n, n, a)), 1e-5);
        const auto eigenvalues = real_eigenvalues(matrix.view());
        ASSERT_TRUE(eigenvalues) << error_text(eigenvalues) << " n " << n << " seed " << seed;
        expect_same_spectrum(*eigenvalues, lapack_eigenvalues(n, a), 1e-4);
    }
}

TEST(Schur, IterationGivesUpWhenNothingDeflates) {
    // A NaN never satisfies the deflation test, so the window never shrinks. (The entry points
    // refuse non-finite input before iterating.)
    for (const bool accumulate : {false, true}) {
        std::vector<float> h = {1, 2, 3, NAN, 4, 5, 0, 6, 7};
        std::vector<float> q = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const auto ran = accumulate ? omnar_ops::schur::francis::run<true>(h, q, 3)
                                    : omnar_ops::schur::francis::run<false>(h, q, 3);
        EXPECT_EQ(error_text(ran), "Storage error: Schur QR iteration failed to converge");
    }
}

TEST(Schur, NarrowAndWideReflectionsAgree) {
    for (const std::size_t entries : {2, 3})
        for (const std::size_t width : {7, 31, 32, 45}) {
            const std::size_t stride = width + 4;
            const auto h0 = uniform_24bit(4 * stride, static_cast<std::uint32_t>(width + entries));
            const auto v = uniform_24bit(entries, 77);
            const float beta = 0.7f;
            auto h = h0;
            std::vector<float> scratch(stride, -1.0f);
            omnar_ops::schur::francis::apply_left(v, beta, 1, 2, 2 + width - 1, h, stride, scratch);
            for (std::size_t j = 0; j < stride; ++j) {
                double d = 0.0;
                for (std::size_t i = 0; i < entries; ++i)
                    d += double(v[i]) * h0[(1 + i) * stride + j];
                for (std::size_t i = 0; i < 4; ++i) {
                    const bool inside = i >= 1 && i < 1 + entries && j >= 2 && j < 2 + width;
                    const double expected =
                        inside ? h0[i * stride + j] - v[i - 1] * beta * d : h0[i * stride + j];
                    EXPECT_NEAR(h[i * stride + j], expected, 1e-5)
                        << entries << " " << width << " " << i << "," << j;
                }
            }
        }
}

TEST(Schur, ReflectionOutsideTheMatrixOrItsScratchIsFatal) {
    std::vector<float> h(4 * 40, 1.0f), scratch(10);
    const std::vector<float> v = {1, 2, 3};
    using omnar_ops::schur::francis::apply_left;
    EXPECT_EQ(fatal_message([&] {
                  apply_left(v, 0.5f, 0, 0, 39, h, 40, scratch);
              }).rfind("invariant: a bulge reflector of 2 or 3 entries", 0),
              0u);
    EXPECT_EQ(fatal_message([&] {
                  apply_left(v, 0.5f, 2, 0, 5, h, 40, scratch);
              }).rfind("invariant: a bulge reflector of 2 or 3 entries", 0),
              0u);
}

TEST(Schur, Errors) {
    const auto wide = make_matrix(2, 3, std::vector<float>(6, 1.0f));
    EXPECT_EQ(error_text(schur(wide.view())), "Shape mismatch: lhs [2, 3], rhs [2, 2]");
    EXPECT_EQ(error_text(real_eigenvalues(wide.view())), "Shape mismatch: lhs [2, 3], rhs [2, 2]");
    const auto bad = make_matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, INFINITY});
    EXPECT_EQ(error_text(schur(bad.view())),
              "Storage error: Hessenberg input contains a non-finite value");
    EXPECT_EQ(error_text(real_eigenvalues(bad.view())),
              "Storage error: Hessenberg input contains a non-finite value");
}

}  // namespace
