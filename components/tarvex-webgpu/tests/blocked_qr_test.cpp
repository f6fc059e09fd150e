// The blocked Householder QR: R and the reflectors against reference LAPACK (sgeqrf, whose
// reflectors are ours scaled to a unit head), Q·R = A with Q formed here from the reflectors,
// the device holding R alone, the input untouched, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"

namespace tarvex_webgpu {
namespace {

using decomposition::qr::qr_decompose_blocked;
using namespace testing;

// R with zeros under the diagonal, from the packed factorization.
std::vector<float> r_of(const omnar_ops::QrDecomposition& f) {
    std::vector<float> r(f.m * f.n, 0.0F);
    for (std::size_t i = 0; i < f.m; ++i) {
        for (std::size_t j = i; j < f.n; ++j) r[i * f.n + j] = f.qr[i * f.n + j];
    }
    return r;
}

// Q·R = H_0·(H_1·(…·(H_{n-1}·R))) in double, each H_j = I - beta_j v_j v_jᵀ on rows j..m-1.
std::vector<double> q_times_r(const omnar_ops::QrDecomposition& f) {
    const std::size_t m = f.m;
    const std::size_t n = f.n;
    const std::vector<float> r = r_of(f);
    std::vector<double> x(r.begin(), r.end());
    for (std::size_t j = n; j-- > 0;) {
        std::vector<double> v(m, 0.0);
        v[j] = f.heads[j];
        for (std::size_t i = j + 1; i < m; ++i) v[i] = f.qr[i * n + j];
        for (std::size_t c = 0; c < n; ++c) {
            double dot = 0.0;
            for (std::size_t i = j; i < m; ++i) dot += v[i] * x[i * n + c];
            for (std::size_t i = j; i < m; ++i) x[i * n + c] -= double(f.tau[j]) * v[i] * dot;
        }
    }
    return x;
}

struct Shape {
    std::size_t m;
    std::size_t n;
};

class BlockedQr : public ::testing::TestWithParam<Shape> {};

TEST_P(BlockedQr, MatchesLapackAndReproducesTheMatrix) {
    const auto [m, n] = GetParam();
    const std::vector<float> a =
        testing::random_matrix(m, n, 71 + static_cast<unsigned>(m * 3 + n));
    WebGpuBuffer<float> input = upload(a);
    auto f = qr_decompose_blocked(test_device(), {input, row_major(m, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    ASSERT_EQ(f->m, m);
    ASSERT_EQ(f->n, n);
    const omnar_ops::QrDecomposition& h = f->host;
    ASSERT_EQ(h.m, m);
    ASSERT_EQ(h.n, n);
    ASSERT_EQ(h.qr.size(), m * n);
    ASSERT_EQ(h.heads.size(), n);
    ASSERT_EQ(h.tau.size(), n);

    const auto [lapack, lapack_tau] = testing::lapack_qr(a, m, n);
    const double tolerance = 1e-5 * double(m) * testing::max_abs(a);
    for (std::size_t j = 0; j < n; ++j) {
        // LAPACK's reflector is ours divided by its head: tau = beta·head², tail = ours / head.
        // Where the column has nothing under the diagonal (the last of a square matrix) LAPACK
        // takes H = I (tau 0) and ours reflects the one entry: R's row j differs in sign only.
        const double head = h.heads[j];
        const bool lapack_identity = lapack_tau[j] == 0.0F;
        const double row_sign = lapack_identity ? -1.0 : 1.0;
        if (!lapack_identity) {
            EXPECT_NEAR(double(h.tau[j]) * head * head, lapack_tau[j], 1e-4) << "reflector " << j;
        }
        for (std::size_t i = 0; i < m; ++i) {
            const double ours = h.qr[i * n + j];
            const double theirs = lapack[i * n + j];
            if (i < j) {
                ASSERT_NEAR(ours, theirs, tolerance) << "R at (" << i << ", " << j << ")";
            } else if (i == j) {
                ASSERT_NEAR(ours, row_sign * theirs, tolerance)
                    << "R at (" << i << ", " << j << ")";
            } else {
                ASSERT_NEAR(ours / head, theirs, 1e-3) << "tail at (" << i << ", " << j << ")";
            }
        }
    }
    EXPECT_LT(testing::max_abs_diff(q_times_r(h), a), tolerance);
    EXPECT_EQ(download(f->device), r_of(h));
    EXPECT_EQ(download(input), a);
}

// One block (n <= 32), two blocks with one trailing column (n = 33), exactly two blocks, a
// narrow last block, panels taller than one 256-invocation workgroup, and square.
INSTANTIATE_TEST_SUITE_P(Shapes, BlockedQr,
                         ::testing::Values(Shape{1, 1}, Shape{4, 3}, Shape{40, 31}, Shape{40, 32},
                                           Shape{40, 33}, Shape{100, 64}, Shape{70, 65},
                                           Shape{300, 70}, Shape{64, 64}),
                         [](const auto& info) {
                             return std::to_string(info.param.m) + "x" +
                                    std::to_string(info.param.n);
                         });

TEST(BlockedQrCases, NoColumnsGivesAnEmptyFactorization) {
    auto f = qr_decompose_blocked(test_device(), {upload(std::vector<float>{}), row_major(5, 0)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_TRUE(f->host.qr.empty());
    EXPECT_TRUE(f->host.heads.empty());
    EXPECT_TRUE(f->host.tau.empty());
    EXPECT_EQ(f->host.m, 5U);
    EXPECT_EQ(f->host.n, 0U);
    EXPECT_EQ(f->m, 5U);
    EXPECT_EQ(f->n, 0U);
    EXPECT_EQ(f->device.len, 0U);
}

// alpha = -sqrt(s) when the diagonal is positive, +sqrt(s) otherwise (zero included).
TEST(BlockedQrCases, FirstDiagonalOfRTakesTheSignOppositeToA00) {
    for (const float a00 : {2.0F, -2.0F, 0.0F}) {
        auto f = qr_decompose_blocked(
            test_device(), {upload(std::vector<float>{a00, 1.0F, 1.0F, 1.0F}), row_major(2, 2)});
        ASSERT_TRUE(f);
        if (a00 > 0.0F) {
            EXPECT_LT(f->host.qr[0], 0.0F) << a00;
        } else {
            EXPECT_GT(f->host.qr[0], 0.0F) << a00;
        }
    }
}

// A random matrix with awkward entries: columns scaled across float32's range (2^-40 .. 2^40), -0
// and subnormals scattered (on diagonals, so no column is left without norm).
std::vector<float> awkward_entries(std::size_t m, std::size_t n, unsigned seed) {
    std::vector<float> a = testing::random_matrix(m, n, seed);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float& x = a[i * n + j];
            x *= std::ldexp(1.0F, static_cast<int>(j * 29 % 81) - 40);
            if ((3 * i + j) % 5 == 4) x = -0.0F;
            if ((i + 4 * j) % 13 == 6) x = std::numeric_limits<float>::denorm_min();
        }
    }
    return a;
}

class BlockedQrAgainstPrevious : public ::testing::TestWithParam<Shape> {};

// `qr` returns the device copy of R where it used to upload R formed on the host from the packed
// factors: the two are the same bits, zeros below the diagonal included.
TEST_P(BlockedQrAgainstPrevious, DeviceRIsTheHostRBitForBit) {
    const auto [m, n] = GetParam();
    const std::vector<float> a = awkward_entries(m, n, 91 + static_cast<unsigned>(m + n));
    auto f = qr_decompose_blocked(test_device(), {upload(a), row_major(m, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(testing::bits_of(download(f->device)), testing::bits_of(f->host.r().storage()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockedQrAgainstPrevious,
                         ::testing::Values(Shape{1, 1}, Shape{2, 1}, Shape{5, 3}, Shape{33, 33},
                                           Shape{70, 65}, Shape{150, 150}, Shape{300, 40}),
                         [](const auto& info) {
                             return std::to_string(info.param.m) + "x" +
                                    std::to_string(info.param.n);
                         });

std::vector<float> with_column_zero(std::size_t m, std::size_t n, std::size_t column) {
    std::vector<float> a = testing::random_matrix(m, n, 81);
    for (std::size_t i = 0; i < m; ++i) a[i * n + column] = 0.0F;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    BlockedQr, DecompositionFailure,
    ::testing::Values(
        // Column 40 is column 8 of the second block.
        FailureCase{
            "zero_column_in_second_block", failure_of(qr_decompose_blocked),
            with_column_zero(50, 45, 40), row_major(50, 45),
            "kernel dispatch failed: QR pivot column 8 has zero norm: matrix is rank-deficient"},
        FailureCase{
            "non_finite_entry",
            failure_of(qr_decompose_blocked),
            {1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F, 7.0F, -std::numeric_limits<float>::infinity(),
             9.0F, 1.0F, 0.0F, 2.0F},
            row_major(4, 3),
            "kernel dispatch failed: QR panel factorisation failed: entry 7 is non-finite (-inf)"},
        // Wider than tall is refused before the layout is compared with the one-element buffer.
        FailureCase{"wider_than_tall", failure_of(qr_decompose_blocked),
                    std::vector<float>(1, 1.0F), row_major(3, 4),
                    "kernel dispatch failed: QR requires m ≥ n, got shape [3, 4]"},
        FailureCase{"past_the_buffer", failure_of(qr_decompose_blocked),
                    std::vector<float>(11, 1.0F), row_major(4, 3),
                    "kernel dispatch failed: layout rejected: Storage error: storage length 11 "
                    "does not cover layout "
                    "physical offsets 0..=11"},
        FailureCase{"transposed_view",
                    failure_of(qr_decompose_blocked),
                    std::vector<float>(12, 1.0F),
                    {{4, 3}, {1, 4}, 0},
                    "kernel dispatch failed: QR blocked decomposition requires a dense "
                    "C-contiguous zero-offset "
                    "operand; got shape [4, 3], strides [1, 4], offset 0 — materialize the view "
                    "first (e.g. an "
                    "identity strided copy into a fresh buffer)"}),
    testing::failure_name);

}  // namespace
}  // namespace tarvex_webgpu
