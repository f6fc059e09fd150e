// Real Schur form and eigenvalues: on random matrices, the backward errors and the eigenvalues
// against reference LAPACK (dgeevx) within what the backward error allows; on matrices whose
// zeros isolate eigenvalues, the exact parts exactly (the permuted matrix itself wherever the
// reduction does not reach, the window it must leave found from the matrix's zeros alone); the
// exact small cases and the bulge reflection's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/schur.hpp"
#include "schur_oracle.hpp"

namespace schur_checks {

using namespace omnar_ops_test;
using test_support::draws;
using test_support::Margins;
using omnar_ops::schur::real_eigenvalues;
using omnar_ops::schur::schur;
using C = pellor::Complex<float>;

class SchurAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

// `draws(1)` matrices of each order and layout, draw d seeded by 101·n + 7 + 1000·d.
TEST_P(SchurAgainstLapack, BackwardStableWithEigenvaluesAsAccurateAsTheyAllow) {
    const auto [n, order] = GetParam();
    SchurFamily family(std::string("SchurAgainstLapack") + order_name(order),
                       "n" + std::to_string(n), dense_read_out_factor);
    for (std::uint32_t d = 0; d < draws(1); ++d) {
        const auto values =
            uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 101 + 7 + 1000 * d);
        expect_accurate(family, values, n, Spectra::Separated, std::to_string(d), order);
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
    // Eigenvalues its construction makes exact (imaginary part 0), in any order; the others come
    // out as accurate as the backward error allows (see schur_oracle.hpp).
    std::vector<float> exact;
    // An upper triangular matrix: T = A, Q = I, and the eigenvalues in the diagonal's order.
    bool upper = false;
    Spectra spectra = Spectra::Separated;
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

// A under a random symmetric permutation: entry (i, j) is A's (order[i], order[j]) for a shuffled
// order, which sends index order[i] to i.
std::vector<float> randomly_permuted(const std::vector<float>& a, std::size_t n,
                                     std::uint32_t seed) {
    std::vector<std::size_t> order(n), to(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (std::size_t i = 0; i < n; ++i) to[order[i]] = i;
    return permuted(a, to);
}

// Draw `seed` of the families below, named after it.
std::string drawn(const char* family, std::uint32_t seed) {
    return family + std::to_string(seed);
}

// Blocks of 1, 4, 1, 3 and 1 under a random upper part (or its transpose), permuted: only the
// outer 1 × 1 blocks are reached from either end.
Structured block_triangular(bool lower, std::uint32_t seed) {
    const std::size_t n = 10;
    auto a = uniform_24bit(n * n, 17 + 2 * seed);
    const std::vector<std::size_t> starts = {0, 1, 5, 6, 9, 10};
    for (std::size_t b = 0; b + 1 < starts.size(); ++b)
        for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
            for (std::size_t j = 0; j < starts[b]; ++j) a[i * n + j] = 0.0f;
    const std::vector<float> outer = {a[0], a[n * n - 1]};
    if (lower) a = transposed(a, n, n);
    return {drawn(lower ? "BlockLower" : "BlockUpper", seed), n,
            randomly_permuted(a, n, 23 + 2 * seed + (lower ? 1 : 0)), outer};
}

// A zero row (or column): eigenvalue 0, the rest those of what remains.
Structured zero_line(bool column, std::uint32_t seed) {
    const std::size_t n = 6;
    auto a = uniform_24bit(n * n, 31 + 2 * seed + (column ? 1 : 0));
    for (std::size_t k = 0; k < n; ++k) (column ? a[k * n + 3] : a[2 * n + k]) = 0.0f;
    return {drawn(column ? "ZeroColumn" : "ZeroRow", seed), n, a, {0.0f}};
}

// [[B, X], [0, C]] of order 6, B dense of order 2, 3 or 4 and C upper triangular, permuted: the
// search must isolate C's rows one after another, each exposed only once the one below it has
// left the window, before it turns to the columns. Its transpose takes the columns one after
// another the same way. C's diagonal comes out exactly.
Structured one_after_another(bool columns, std::uint32_t seed) {
    const std::size_t n = 6, b = 2 + seed % 3;
    auto a = uniform_24bit(n * n, 41 + 2 * seed + (columns ? 1 : 0));
    for (std::size_t i = b; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a[i * n + j] = 0.0f;
    std::vector<float> exact;
    for (std::size_t i = b; i < n; ++i) exact.push_back(a[i * n + i]);
    if (columns) a = transposed(a, n, n);
    return {drawn(columns ? "ColumnsOneAfterAnother" : "RowsBeforeColumns", seed), n,
            randomly_permuted(a, n, 47 + 2 * seed + (columns ? 1 : 0)), exact};
}

std::vector<Structured> structured_cases() {
    std::vector<Structured> cases;
    for (const std::size_t n : {1, 2, 3, 5, 33}) {
        const auto a = lower_part(uniform_24bit(n * n, 40 + n), n);
        cases.push_back(triangular("Lower" + std::to_string(n), n, a));
        cases.push_back(triangular("Upper" + std::to_string(n), n, transposed(a, n, n), true));
    }
    for (const std::size_t n : {7, 33, 40}) {
        const auto upper = transposed(lower_part(uniform_24bit(n * n, 60 + n), n), n, n);
        cases.push_back(
            triangular("PermutedUpper" + std::to_string(n), n,
                       randomly_permuted(upper, n, 3 + n)));
    }
    {  // across the range: scaled whole, and a diagonal from 1e-10 to 1e10
        const std::size_t n = 12;
        const auto lower = lower_part(uniform_24bit(n * n, 9), n);
        for (const float scale : {1e-30f, 1e30f}) {
            cases.push_back(triangular(std::string("Lower") + (scale < 1 ? "Tiny" : "Huge"), n,
                                       times(lower, scale)));
        }
        auto spread = transposed(lower, n, n);
        for (std::size_t i = 0; i < n; ++i)
            spread[i * n + i] = float(std::pow(10.0, -10.0 + 20.0 * double(i) / double(n - 1)));
        cases.push_back(triangular("PermutedUpperSpread", n, randomly_permuted(spread, n, 5)));
    }
    {  // a diagonal keeps its order; a zero matrix is upper triangular
        const std::vector<float> d = {3, -1, 0, 2, -0.0f, 5};
        std::vector<float> a(36, 0.0f);
        for (std::size_t i = 0; i < 6; ++i) a[i * 6 + i] = d[i];
        cases.push_back(triangular("Diagonal", 6, a, true));
        cases.push_back(triangular("Zero", 6, std::vector<float>(36, 0.0f), true));
    }
    {  // two exchanges and a fixed point: the fixed point is isolated, the exchanges give ±1
       // twice each (a symmetric matrix: multiple eigenvalues, no first-order theory)
        const std::vector<float> p = {0, 1, 0, 0, 0,  // 0 ↔ 1
                                      1, 0, 0, 0, 0,  //
                                      0, 0, 1, 0, 0,  // 2
                                      0, 0, 0, 0, 1,  // 3 ↔ 4
                                      0, 0, 0, 1, 0};
        cases.push_back({"Permutation", 5, p, {1}, false, Spectra::Clustered});
    }
    // Two rows isolated before the columns: 11, then 9 once the last column has left; in place,
    // and reversed (each row then has to move to the bottom of the window).
    const std::vector<float> two_rows = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 10, 0, 0, 0, 11};
    cases.push_back({"TwoRowsBeforeColumns", 4, two_rows, {9, 11}});
    cases.push_back({"TwoRowsBeforeColumnsReversed", 4, {two_rows.rbegin(), two_rows.rend()},
                     {9, 11}});
    for (std::uint32_t seed = 0; seed < 3; ++seed) {
        cases.push_back(block_triangular(false, seed));
        cases.push_back(block_triangular(true, seed));
        cases.push_back(zero_line(false, seed));
        cases.push_back(zero_line(true, seed));
    }
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
        cases.push_back(one_after_another(false, seed));
        cases.push_back(one_after_another(true, seed));
    }
    return cases;
}

std::vector<float> identity_values(std::size_t n) {
    std::vector<float> e(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) e[i * n + i] = 1.0f;
    return e;
}

// Expects one of `values` for each of `exact`, bit for bit, with imaginary part +0.0.
void expect_exact_among(std::vector<C> values, const std::vector<float>& exact) {
    for (const float x : exact) {
        const auto found = std::find_if(values.begin(), values.end(), [x](const C& z) {
            return std::bit_cast<std::uint32_t>(z.re) == std::bit_cast<std::uint32_t>(x) &&
                   std::bit_cast<std::uint32_t>(z.im) == 0u;
        });
        EXPECT_TRUE(found != values.end()) << "exact eigenvalue " << x << " missing";
        if (found != values.end()) values.erase(found);
    }
}

// The rows and columns of A that no search may isolate: what remains when every index whose row,
// or whose column, has no nonzero off the diagonal among the remaining indices is taken out, for
// as long as one is left. Taking one out only removes entries from the others' rows and columns,
// so the set that remains does not depend on the order they are taken out in.
std::vector<bool> closure_window(const std::vector<float>& a, std::size_t n) {
    std::vector<bool> inside(n, true);
    const auto isolated = [&](std::size_t i) {
        bool row = true, column = true;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !inside[j]) continue;
            row = row && a[i * n + j] == 0.0f;
            column = column && a[j * n + i] == 0.0f;
        }
        return row || column;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i)
            if (inside[i] && isolated(i)) inside[i] = false, changed = true;
    }
    return inside;
}

// The index p with column j of Q exactly the unit vector e_p, if it is one.
std::optional<std::size_t> unit_column(std::span<const float> q, std::size_t n, std::size_t j) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = std::bit_cast<std::uint32_t>(q[i * n + j]);
        if (x == 0u) continue;
        if (x != std::bit_cast<std::uint32_t>(1.0f) || at) return std::nullopt;
        at = i;
    }
    return at;
}

// The values of T's 1 × 1 diagonal blocks, as the read-out gives them (a 2 × 2 block gives NaNs).
std::vector<C> one_by_one_blocks(std::span<const float> t, std::size_t n) {
    std::vector<C> out;
    for (std::size_t i = 0; i < n; ++i) {
        const bool in_pair = (i + 1 < n && t[(i + 1) * n + i] != 0.0f) ||
                             (i > 0 && t[i * n + i - 1] != 0.0f);
        out.push_back(in_pair ? C{NAN, NAN} : C{t[i * n + i], 0.0f});
    }
    return out;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The isolated eigenvalues, exactly. Permuting moves values without rounding them, so wherever
// the reduction of the window left to it does not reach (rows and columns both outside the
// window), T is the permuted matrix PᵀAP bit for bit: exactly 0 below the diagonal outside the
// window, and Q = P outside the window's block (its columns there exact unit vectors, P's; rows of
// P outside the window hold exact zeros in the window's columns). So the eigenvalues isolated
// there come out bit for bit, at their places in the read-out. The window is a run of positions
// as long as `closure_window` is wide, wherever the routine's order puts it; P outside it is read
// from Q's unit columns and must map those positions one to one onto the indices the closure
// leaves out.
void expect_permuted_outside_window(const Structured& c, const omnar_ops::RealSchur& d,
                                    std::span<const C> values) {
    const std::size_t n = c.n;
    const std::vector<bool> inside = closure_window(c.a, n);
    const auto width = static_cast<std::size_t>(std::ranges::count(inside, true));
    // P's index at each position outside the window: one of A's indices the closure leaves out
    std::vector<std::optional<std::size_t>> index(n);
    for (std::size_t j = 0; j < n; ++j)
        if (const auto p = unit_column(d.q_values, n, j); p && !inside[*p]) index[j] = p;
    std::size_t lo = 0;
    while (lo < n - width && index[lo]) ++lo;
    const std::size_t end = lo + width;
    const auto outside = [&](std::size_t i) { return i < lo || i >= end; };
    std::vector<bool> taken(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        if (!outside(j)) continue;
        ASSERT_TRUE(index[j]) << "Q's column " << j << " outside the window " << lo << ".." << end
                              << " is not a unit vector e_p with p isolated";
        ASSERT_FALSE(taken[*index[j]]) << "index " << *index[j] << " taken twice";
        taken[*index[j]] = true;
    }
    std::size_t wrong = 0;
    std::string first;
    const auto expect = [&](bool ok, const char* what, std::size_t i, std::size_t j) {
        if (ok) return;
        if (wrong++ == 0) first = base::cat(what, " at ", i, ",", j);
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const float t = d.t_values[i * n + j];
            if (i > j && (outside(i) || outside(j)))
                expect(t == 0.0f, "T below the diagonal", i, j);
            else if (outside(i) && outside(j))
                expect(bits(t) == bits(c.a[*index[i] * n + *index[j]]), "T", i, j);
            if (!inside[i] && !outside(j))
                expect(d.q_values[i * n + j] == 0.0f, "Q's row", i, j);
            if (i == j && outside(i))
                expect(bits(values[i].re) == bits(c.a[*index[i] * (n + 1)]) &&
                           bits(values[i].im) == 0u,
                       "the read-out", i, i);
        }
    EXPECT_EQ(wrong, 0u) << "entries off PᵀAP, the first: " << first << " (window " << lo << ".."
                         << end << ")";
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
    expect_standard_form(dense(n, n, d->t_values));
    expect_conjugate_pairs(*eigenvalues);

    // The eigenvalues the construction makes exact, bit for bit in both results, wherever the
    // search puts them.
    expect_exact_among(*eigenvalues, c.exact);
    expect_exact_among(one_by_one_blocks(d->t_values, n), c.exact);
    // Orders below 3 are reduced without a search.
    if (n >= 3) expect_permuted_outside_window(c, *d, *eigenvalues);
    if (c.exact.size() < n) {
        SchurFamily family("SchurIsolation_" + c.name, "n" + std::to_string(n),
                           isolation_read_out_factor);
        family.record(accuracy(c.a, n, *d, *eigenvalues,
                               read_out_spread(isolation_read_out_factor, n)),
                      n, c.spectra);
    }

    if (c.upper) {
        EXPECT_EQ(bits_of(d->t_values), bits_of(c.a));
        EXPECT_EQ(bits_of(d->q_values), bits_of(identity_values(n)));
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(bits((*eigenvalues)[i].re), bits(c.a[i * n + i])) << i;
            EXPECT_EQ(bits((*eigenvalues)[i].im), 0u) << i;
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
    // The pair 3, 1 is split from its larger root, √(((a − d)/2)² + b·c) = 1, without
    // cancellation: every step is exact, in T as in the read-out. Q is the rotation by π/4, its
    // entries 1/√2 after two roundings (the hypotenuse and the quotient): within eps of it.
    const std::vector<float> a = {2, 1, 1, 2};
    EXPECT_EQ(*real_eigenvalues(make_matrix(2, 2, a).view()), (std::vector<C>{{3, 0}, {1, 0}}));
    const auto d = schur(make_matrix(2, 2, a).view());
    ASSERT_TRUE(d) << error_text(d);
    EXPECT_EQ(d->t_values, (std::vector<float>{3, 0, 0, 1}));
    const double h = 1.0 / std::sqrt(2.0);
    const std::vector<double> q = {h, -h, h, h};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(std::abs(d->q_values[i] - q[i]), eps32 * h) << i;
}

TEST(Schur, ExchangesSplitExactly) {
    // A permutation of exchanges and fixed points, in any order. Every step is exact: the search
    // isolates the fixed points, the Hessenberg reflectors of unit vectors are ±1 on the diagonal,
    // the exchanges deflate apart at once, and each [[0, 1], [1, 0]] is split from its larger root
    // 1 (as in the case above): T is diagonal (either zero off it) with each exchange's 1 and −1,
    // bit for bit, and so is the read-out. Q's entries are 0, ±1 or 1/√2 within the two roundings
    // above.
    const std::vector<std::vector<std::size_t>> images = {
        {1, 0, 2, 4, 3}, {2, 1, 0}, {3, 2, 1, 0}, {0, 4, 5, 6, 1, 2, 3}};
    for (const auto& image : images) {
        const std::size_t n = image.size();
        std::vector<float> a(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) a[i * n + image[i]] = 1.0f;
        SCOPED_TRACE(::testing::Message() << "order " << n);
        std::vector<float> expected_diagonal;  // 1 per fixed point, 1 and −1 per exchange
        for (std::size_t i = 0; i < n; ++i) {
            if (image[i] == i) expected_diagonal.push_back(1.0f);
            if (image[i] > i) expected_diagonal.insert(expected_diagonal.end(), {1.0f, -1.0f});
        }
        std::ranges::sort(expected_diagonal);
        const auto d = schur(make_matrix(n, n, a).view());
        const auto values = real_eigenvalues(make_matrix(n, n, a).view());
        ASSERT_TRUE(d && values) << error_text(d) << error_text(values);
        std::vector<float> diagonal, read_out;
        for (std::size_t i = 0; i < n; ++i) {
            diagonal.push_back(d->t_values[i * n + i]);
            read_out.push_back((*values)[i].re);
            EXPECT_EQ(bits((*values)[i].im), 0u) << i;
            for (std::size_t j = 0; j < n; ++j)
                EXPECT_TRUE(j == i || d->t_values[i * n + j] == 0.0f) << i << "," << j;
        }
        std::ranges::sort(diagonal);
        std::ranges::sort(read_out);
        EXPECT_EQ(bits_of(diagonal), bits_of(expected_diagonal));
        EXPECT_EQ(bits_of(read_out), bits_of(expected_diagonal));
        const double h = 1.0 / std::sqrt(2.0);
        for (const float x : d->q_values) {
            const double magnitude = std::abs(x);
            const bool unit = magnitude == 0.0 || magnitude == 1.0;
            EXPECT_TRUE(unit || std::abs(magnitude - h) <= eps32 * h) << x;
        }
    }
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
    // The read-out factor (schur_oracle.hpp) of the cycles in schur_convergence_test.cpp.
    expect_accurate("CyclicShift", {0, 0, 1, 1, 0, 0, 0, 1, 0}, 3, Spectra::Separated, 4.5);
}

TEST(Schur, BulgeResidueDoesNotStallTheSchurForm) {
    // An ordinary matrix on which the chase, had it left its bulge as rounding residue below
    // the subdiagonal, would never meet the deflation test and would give up.
    const std::vector<float> a = {0.138151765f,  0.849719763f,   0.700013041f,  -0.96360898f,
                                  -0.964598775f, -0.0391767025f, 0.304785728f,  0.126387358f,
                                  0.740196824f,  -0.131956339f,  -0.3866539f,   -0.236332297f,
                                  0.14584887f,   0.957262635f,   -0.928490281f, 0.946319818f};
    expect_accurate("BulgeResidue", a, 4, Spectra::Separated, 2.7);  // its read-out factor
}

TEST(Schur, RankOneMatricesConverge) {
    // Their trailing windows hold rounding noise near 1e-9, whose shift vector squares below
    // the normal float range. Eigenvalue 0 is (n − 1)-fold: no first-order theory.
    for (const auto& [n, seed] :
         {std::pair<std::size_t, std::uint32_t>{6, 132}, {8, 26}, {30, 138}, {12, 7}}) {
        const auto x = uniform_24bit(n, seed * 3 + 1), y = uniform_24bit(n, seed * 3 + 2);
        std::vector<float> a(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) a[i * n + j] = x[i] * y[j];
        SCOPED_TRACE(::testing::Message() << "n " << n << " seed " << seed);
        expect_accurate("RankOne", a, n, Spectra::Clustered, 1.7);  // read-out factor, set by n 8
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
    // Each reflected entry is e − v_i·(β·Σ v_k·e_k) in float: the sum of `entries` products
    // carries at most `entries` roundings of u = eps/2, the scaling, the product and the
    // difference one each, so |computed − exact| ≤ u·|exact| + (entries + 2)·u·|v_i|·β·Σ|v_k·e_k|
    // to first order (Higham, §3.1). Entries outside the block are left alone, bit for bit.
    constexpr double u = eps32 / 2;
    double worst = 0.0;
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
                double d = 0.0, size = 0.0;
                for (std::size_t i = 0; i < entries; ++i) {
                    d += double(v[i]) * h0[(1 + i) * stride + j];
                    size += std::abs(double(v[i]) * h0[(1 + i) * stride + j]);
                }
                for (std::size_t i = 0; i < 4; ++i) {
                    const std::size_t at = i * stride + j;
                    if (!(i >= 1 && i < 1 + entries && j >= 2 && j < 2 + width)) {
                        EXPECT_EQ(bits(h[at]), bits(h0[at])) << entries << " " << width << " " << i
                                                             << "," << j;
                        continue;
                    }
                    const double exact = h0[at] - v[i - 1] * beta * d;
                    const double bound = u * std::abs(exact) +
                                         double(entries + 2) * u * std::abs(v[i - 1]) * beta * size;
                    worst = worse(worst, std::abs(h[at] - exact) / bound);
                }
            }
        }
    EXPECT_LE(worst, 1.0) << "the largest error, in units of its bound";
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

}  // namespace schur_checks
