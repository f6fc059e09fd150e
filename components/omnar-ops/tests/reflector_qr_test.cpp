// Householder reflectors and the packed QR record: the exact small reflectors, the left
// application against H·A formed explicitly, and Q and R of records made by reference
// LAPACK's sgeqrf, unpacked against sorgqr.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/qr.hpp"
#include "omnar_ops/reflector.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::QrDecomposition;
using omnar_ops::householder::apply_left;
using omnar_ops::householder::reflector;

// One row of the table below. When built is false the loop stops after checking that no reflector
// came back, so the alpha, v and beta of such a row are only fillers.
struct ReflectorCase {
    std::vector<float> x;
    bool built;
    float alpha;
    std::vector<float> v;
    float beta;
};

TEST(Householder, ReflectorsOfSmallVectorsAreExact) {
    // Take {3, 4}: the norm is 5, and alpha gets the sign opposite to x[0], so alpha = -5, v = (3
    // + 5, 4) = (8, 4) and beta = 2 / (64 + 16) = 0.025. In the first rescaled row x is 2^-69 ·
    // (1.5, 2) with norm 2^-69 · 2.5; v is proportional to (4, 2), stored as (1, 0.5), and beta =
    // 2 / 1.25 = 1.6.
    const ReflectorCase cases[] = {
        {{3, 4}, true, -5, {8, 4}, 0.025f},
        {{-3, 4}, true, 5, {-8, 4}, 0.025f},
        {{0, 2}, true, -2, {2, 2}, 0.25f},
        {{-0.0f, 2}, true, -2, {2, 2}, 0.25f},
        {{2}, true, -2, {4}, 0.125f},
        {{-2}, true, 2, {-4}, 0.125f},
        {{0, 0}, false, 0, {}, 0},
        {{}, false, 0, {}, 0},
        {{2e-19f}, true, -2e-19f, {4e-19f}, 2.0f / (4e-19f * 4e-19f)},
        // Beyond the plain range the reflector is built for x scaled to a largest magnitude in
        // [1, 2) and v is rescaled to |v[0]| ∈ [1, 2): the same H; alpha keeps x's scale.
        {{0x1.8p-69f, 0x1p-68f}, true, -0x1.4p-68f, {1, 0.5f}, 1.6f},
        {{0x1.8p71f, -0x1p72f}, true, -0x1.4p72f, {1, -0.5f}, 1.6f},
        {{0, 0x1p-149f}, true, -0x1p-149f, {1, 1}, 1.0f},
    };
    for (const auto& c : cases) {
        const auto h = reflector(c.x);
        // This has to stop the test on a mismatch, because the lines after it dereference h.
        ASSERT_EQ(h.has_value(), c.built) << ::testing::PrintToString(c.x);
        if (!h) continue;
        EXPECT_EQ(h->alpha, c.alpha);
        EXPECT_EQ(h->reflector.v, c.v);
        EXPECT_EQ(h->reflector.beta, c.beta);
    }
}

TEST(Householder, ReflectorMapsOntoTheFirstAxis) {
    const auto x = uniform_24bit(9, 3);
    const auto h = reflector(x);
    ASSERT_TRUE(h);
    // H is never formed: H·x = x − beta · v · (vᵀx) needs only this one dot product. It is summed
    // in double so that the check adds little rounding of its own.
    double vx = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) vx += double(h->reflector.v[i]) * x[i];
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double hx = x[i] - h->reflector.beta * h->reflector.v[i] * vx;
        EXPECT_NEAR(hx, i == 0 ? h->alpha : 0.0, 1e-5) << i;
    }
}

// The reflector as it was built before scaled vectors were handled: the plain sums of squares.
std::optional<omnar_ops::householder::ReflectorAndAlpha> plain_formula(
    const std::vector<float>& x) {
    float s = 0.0f;
    for (const float xi : x) s += xi * xi;
    // Zero and empty vectors leave here, which is also what keeps x[0] below from being read on an
    // empty vector.
    if (s < std::numeric_limits<float>::min()) return std::nullopt;
    // With alpha opposite in sign to x[0], the subtraction in v[0] adds two magnitudes and cannot
    // cancel. A negative zero is not below 0.0f, so it takes the negative alpha just as +0 does.
    const float alpha = x[0] < 0.0f ? std::sqrt(s) : -std::sqrt(s);
    std::vector<float> v = x;
    v[0] = x[0] - alpha;
    float w = 0.0f;
    // The sum runs over v after its head was replaced, since beta = 2 / (vᵀv) is what makes I −
    // beta · v · vᵀ orthogonal.
    for (const float vi : v) w += vi * vi;
    return omnar_ops::householder::ReflectorAndAlpha{{v, 2.0f / w}, alpha};
}

TEST(Householder, InRangeVectorsKeepThePlainArithmetic) {
    // The squares of these scales run from 1e-36 to 1e30, between the smallest normal float (about
    // 1.2e-38) and the largest (about 3.4e38).
    for (const float scale : {1e-18f, 1e-12f, 1.0f, 1e9f, 1e15f})
        for (std::uint32_t seed = 0; seed < 20; ++seed) {
            // Lengths cycle through 1 to 13, so the one-element vector is covered too.
            const auto x = times(uniform_24bit(1 + seed % 13, seed + 40), scale);
            const auto h = reflector(x);
            const auto expected = plain_formula(x);
            ASSERT_TRUE(h && expected);
            // Equality is exact here, so even a reordered sum in the reflector's in-range path may
            // fail the test.
            EXPECT_EQ(h->alpha, expected->alpha);
            EXPECT_EQ(h->reflector.v, expected->reflector.v);
            EXPECT_EQ(h->reflector.beta, expected->reflector.beta);
        }
}

class ReflectorScale : public ::testing::TestWithParam<float> {};

// At every scale of float, H is orthogonal, maps x onto (alpha, 0, …) with |alpha| = ‖x‖, and
// reflects a matrix of x's scale without overflow, all within a few n·eps (double oracle).
TEST_P(ReflectorScale, ReflectsAtEveryScale) {
    const float scale = GetParam();
    const std::size_t n = 9, cols = 4;
    const double eps = std::numeric_limits<float>::epsilon();
    const auto a0 = times(uniform_24bit(n * cols, 77), scale);
    // x is column 0 of the matrix, so applying H to the whole matrix must turn that column into
    // (alpha, 0, …).
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = a0[i * cols];
    double norm = 0.0;
    for (const float xi : x) norm += double(xi) * xi;
    norm = std::sqrt(norm);

    const auto h = reflector(x);
    ASSERT_TRUE(h);
    const auto& v = h->reflector.v;
    const double beta = h->reflector.beta;
    double vv = 0.0;
    for (const float vi : v) vv += double(vi) * vi;
    // beta · ‖v‖² = 2 is the condition for H to be orthogonal. The product does not depend on how
    // v is scaled, so it holds for rescaled vectors as well; the bound is 36 · eps, about 4.3e-6.
    EXPECT_NEAR(beta * vv, 2.0, 4 * n * eps);
    EXPECT_NEAR(h->alpha, x[0] < 0 ? norm : -norm, 4 * eps * norm);

    // apply_left works in place, so a0 stays behind as the input for the expected values.
    auto a = a0;
    std::vector<float> scratch;
    apply_left(h->reflector, a, cols, 0, 0, cols, scratch);
    for (std::size_t j = 0; j < cols; ++j) {
        double vta = 0.0;
        for (std::size_t i = 0; i < n; ++i) vta += double(v[i]) * a0[i * cols + j];
        for (std::size_t i = 0; i < n; ++i) {
            const double expected =
                j == 0 ? (i == 0 ? double(h->alpha) : 0.0) : a0[i * cols + j] - beta * v[i] * vta;
            ASSERT_TRUE(std::isfinite(a[i * cols + j])) << i << "," << j;
            // The error bound grows with the norm of x, which keeps it meaningful from 1e-30 up to
            // 2e37.
            EXPECT_NEAR(a[i * cols + j], expected, 4 * n * eps * norm) << i << "," << j;
        }
    }
}

// The outer scales cannot be squared in float: 1e-30 squared underflows to zero and 2e37 squared
// overflows.
INSTANTIATE_TEST_SUITE_P(Scales, ReflectorScale,
                         ::testing::Values(1e-30f, 1e-25f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e25f,
                                           1e30f, 2e37f));

// v has four elements and starts at row 2, so the block is rows 2 to 5 and columns 1 to 4. Rows 0,
// 1 and 6 and columns 0 and 5 surround it and must come back bit for bit.
TEST(Householder, ApplyLeftReflectsOnlyItsBlock) {
    const std::size_t rows = 7, stride = 6, r0 = 2, c0 = 1, c1 = 5;
    const auto a0 = uniform_24bit(rows * stride, 11);
    const auto h = reflector(uniform_24bit(4, 12));
    ASSERT_TRUE(h);
    const auto& v = h->reflector.v;
    auto a = a0;
    std::vector<float> scratch;
    apply_left(h->reflector, a, stride, r0, c0, c1, scratch);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < stride; ++j) {
            double expected = a0[i * stride + j];
            if (i >= r0 && i < r0 + v.size() && j >= c0 && j < c1) {
                double vta = 0.0;
                for (std::size_t l = 0; l < v.size(); ++l)
                    vta += double(v[l]) * a0[(r0 + l) * stride + j];
                expected -= double(h->reflector.beta) * v[i - r0] * vta;
                EXPECT_NEAR(a[i * stride + j], expected, 1e-5) << i << "," << j;
            } else {
                EXPECT_EQ(a[i * stride + j], a0[i * stride + j]) << i << "," << j;
            }
        }

    // An empty column range touches neither the matrix nor the scratch array.
    auto b = a0;
    std::vector<float> untouched = {7.0f};
    apply_left(h->reflector, b, stride, r0, 3, 3, untouched);
    EXPECT_EQ(b, a0);
    EXPECT_EQ(untouched, std::vector<float>{7.0f});

    // Four elements starting at row 4 would need rows 4 to 7 of a seven-row matrix. The column
    // range 0 to 6 fits the stride, so only the rows break the rule.
    EXPECT_NE(fatal_message([&] {
                  apply_left(h->reflector, b, stride, 4, 0, 6, scratch);
              }).find("reflector block lies inside the matrix"),
              std::string::npos);
}

// The record sgeqrf makes of an m × n matrix: unit heads, LAPACK's taus.
QrDecomposition lapack_record(std::size_t m, std::size_t n, const std::vector<float>& values) {
    auto f = lapack_qr(values, m, n);
    // The diagonal positions of qr hold R, so the first element of each vector, 1 in LAPACK's
    // convention, goes in a separate array of min(m, n) heads.
    return QrDecomposition{std::move(f.qr), std::vector<float>(std::min(m, n), 1.0f),
                           std::move(f.tau), m, n};
}

class QrRecord : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(QrRecord, UnpacksLikeSorgqrAndReconstructs) {
    const auto [m, n] = GetParam();
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 31 + n));
    const auto record = lapack_record(m, n, values);
    const auto q = record.q();
    const auto r = record.r();
    ASSERT_EQ(q.shape(), (omnar::Shape<2>{m, m}));
    ASSERT_EQ(r.shape(), (omnar::Shape<2>{m, n}));

    const std::size_t p = std::min(m, n);
    // sorgqr expects the reflector vectors in the first p columns and overwrites the array with Q.
    // For 9 × 4 the other five columns start as zeros and are filled by the call; for 4 × 9 only
    // the first four columns of the record are copied.
    std::vector<float> ref(m * m, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < p; ++k) ref[i * m + k] = record.qr[i * n + k];
    ASSERT_EQ(LAPACKE_sorgqr(LAPACK_ROW_MAJOR, m, m, p, ref.data(), m, record.tau.data()), 0);
    EXPECT_LT(max_abs_diff(dense(m, m, q.storage()), dense(m, m, ref)), 1e-5);

    const auto rv = values_of(r);
    // R is a plain copy of the part on and above the diagonal, hence the exact comparison. Below
    // it the record stores reflector vectors, which must read as zeros in R.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(rv[i * n + j], j >= i ? record.qr[i * n + j] : 0.0f) << i << "," << j;
    EXPECT_LT(max_abs_diff(dense(m, m, q.storage()) * dense(m, n, rv), dense(m, n, values)), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Shapes, QrRecord,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{1, 1},
                                           std::pair<std::size_t, std::size_t>{5, 5},
                                           std::pair<std::size_t, std::size_t>{9, 4},
                                           std::pair<std::size_t, std::size_t>{4, 9},
                                           std::pair<std::size_t, std::size_t>{33, 20}));

TEST(QrRecordEdges, DegenerateRecords) {
    // Every tau 0.0: Q = I whatever the stored vectors.
    const QrDecomposition zero_tau{uniform_24bit(12, 4), {5, 5, 5}, {0, 0, 0}, 4, 3};
    EXPECT_EQ(values_of(zero_tau.q()),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // For m > n, R keeps m − n zero rows at the bottom.
    EXPECT_EQ(values_of(zero_tau.r()).back(), 0.0f);

    // With n = 0 there are min(3, 0) = 0 reflectors, so Q is the empty product, the 3 × 3
    // identity.
    const QrDecomposition no_columns{{}, {}, {}, 3, 0};
    EXPECT_EQ(values_of(no_columns.q()), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(no_columns.r().shape(), (omnar::Shape<2>{3, 0}));

    const QrDecomposition no_rows{{}, {}, {}, 0, 4};
    EXPECT_EQ(no_rows.q().shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(no_rows.r().shape(), (omnar::Shape<2>{0, 4}));

    // A 2 × 2 record needs two taus and this one has a single tau.
    const QrDecomposition short_tau{uniform_24bit(4, 1), {1, 1}, {0.5f}, 2, 2};
    // rfind with position 0 returns 0 only when the message starts with this text, so whatever
    // follows it is left open.
    EXPECT_EQ(fatal_message([&] {
                  (void)short_tau.q();
              }).rfind("invariant: QR record holds min(m, n) reflectors", 0),
              0u);
}

}  // namespace
