// Symmetric Jacobi eigensolver against reference LAPACK (dsyev), the identities A·V = V·Λ and
// VᵀV = I at every scale and past the eigenvector rotations' blocks of 64 columns, inputs
// symmetric only up to rounding, the exact small cases and the order of the input checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/eigen.hpp"
#include "test_support/draws.hpp"

namespace eigen_checks {

using namespace omnar_ops_test;
using omnar_ops::eigen::symmetric_eigen_jacobi;

// The bounds, in units of eps(float32)·‖A‖_F. Every rotation is backward stable (Higham, §19.6),
// so the computed Λ and the orthogonal polar factor of V decompose some A + E exactly, E
// symmetric: each eigenvalue lies within ‖E‖₂ of A's, in order (Weyl), and ‖AV − VΛ‖_F is of
// ‖E‖_F's size. Each row and column of V passes a few sweeps' worth of rotations, O(n), whose
// roundings add up like a random walk (relative_residual in test_support/dense.hpp):
// - values: |λ̂_i − λ_i| ≤ c·eps·‖A‖_F, flat, since the 2-norm of an error spread over every
//   entry is about 2‖E‖_F/√n, which cancels E's √n;
// - residual: ‖AV − VΛ‖_F ≤ (a + b·√n)·eps·‖A‖_F, the last rotations' roundings at any order and
//   the random walk;
// - orthogonality: ‖VᵀV − I‖_F ≤ c·n^¾·eps, slower than the random walk's n, since the late
//   rotations are small and nearly exact.
// The constants are measured over 1000 draws per order (OMNAR_TEST_DRAWS=1000,
// scripts/measure_margins.sh) at n = 2 to 130; the worst stays within a half and a quarter of
// each bound from n = 5 on (n = 2 takes a single rotation).
constexpr double symmetric_values = 6.0;
constexpr double symmetric_residual_fixed = 2.0, symmetric_residual_per_root = 2.4;
constexpr double symmetric_orthogonality = 4.5;

// The decomposition of the symmetric `values` held to the bounds above, against dsyev's
// eigenvalues of the same floats.
void check_symmetric_eigen(Margins& margins, std::size_t n, const std::vector<float>& values,
                           const omnar_ops::SymmetricEigenDecomposition& result,
                           const std::string& draw) {
    ASSERT_EQ(result.eigenvalues.size(), n);
    const auto reference = lapack_symmetric_eigenvalues<double>(n, values, 'U');
    const Dense a = dense(n, n, values), v = dense(n, n, result.eigenvectors.storage());
    margins.record("values", max_abs_diff(result.eigenvalues, reference),
                   symmetric_values * eps32 * frobenius(a), draw);
    margins.record("residual", frobenius(a * v - v * diagonal(n, n, result.eigenvalues)),
                   (symmetric_residual_fixed + symmetric_residual_per_root * std::sqrt(double(n))) *
                       eps32 * frobenius(a),
                   draw);
    margins.record("orthogonality", orthogonality_residual(v),
                   symmetric_orthogonality * std::pow(double(n), 0.75) * eps32, draw);
}

// `draws(1)` matrices per order, draw d seeded by 3·n + 2 + 1000·d (draw 0 is the matrix this
// case has always used). The eigenvectors rotate in blocks of 64 columns: 65, 100 and 130 end in
// a partial block, 130 in a third.
class EigenAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(EigenAgainstLapack, EigenpairsMatchDsyev) {
    const auto [n, order] = GetParam();
    Margins margins("EigenAgainstLapack", std::to_string(n) + order_name(order));
    for (std::size_t d = 0; d < draws(1); ++d) {
        const auto seed = static_cast<std::uint32_t>(n * 3 + 2 + 1000 * d);
        const auto values = symmetrized(uniform_24bit(n * n, seed), n);
        const auto result = symmetric_eigen_jacobi(make_matrix(n, n, values, order).view());
        ASSERT_TRUE(result) << error_text(result);
        check_symmetric_eigen(margins, n, values, *result, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EigenAgainstLapack,
                         ::testing::Combine(::testing::Values(1, 2, 5, 16, 40, 65, 100, 130),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor,
                                                              Order::ReversedRows)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

// The same well-conditioned matrices from 1e-30 to 1e30: the stopping test is relative, so a
// tiny matrix is rotated as far as an ordinary one (an absolute 1e-12 left [[2, 1], [1, 3]]·1e-12
// unrotated) and a large one stops as soon.
class ScaledEigen : public ::testing::TestWithParam<float> {};

TEST_P(ScaledEigen, MatchesDsyevAtEveryScale) {
    const float scale = GetParam();
    Margins margins("ScaledEigen", ::testing::PrintToString(scale));
    for (const auto& [n, base] : {std::pair<std::size_t, std::vector<float>>{2, {2, 1, 1, 3}},
                                  {12, symmetrized(uniform_24bit(12 * 12, 77), 12)}}) {
        SCOPED_TRACE(::testing::Message() << "order " << n);
        const auto values = times(base, scale);
        const auto result = symmetric_eigen_jacobi(make_matrix(n, n, values).view());
        ASSERT_TRUE(result) << error_text(result);
        EXPECT_LT(result->rotations, 4 * n * n);
        check_symmetric_eigen(margins, n, values, *result, std::to_string(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledEigen,
                         ::testing::Values(1e-30f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e30f));

// C·D·Cᵀ formed in float32 differs from its transpose by rounding: it is accepted, and its
// eigenpairs are those of the mean of the two triangles.
TEST(SymmetricEigen, AcceptsMatricesSymmetricUpToRounding) {
    const std::size_t n = 20;
    const auto c = uniform_24bit(n * n, 91);
    const auto d = uniform_24bit(n, 92, 0.1f, 10.0f);
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k)
                a[i * n + j] += (c[i * n + k] * d[k]) * c[j * n + k];
    std::vector<float> mean(a);
    float asymmetry = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            asymmetry = std::max(asymmetry, std::abs(a[i * n + j] - a[j * n + i]));
            mean[i * n + j] = static_cast<float>((double(a[i * n + j]) + a[j * n + i]) / 2);
        }
    ASSERT_GT(asymmetry, 0.0f);
    const auto result = symmetric_eigen_jacobi(make_matrix(n, n, a).view());
    ASSERT_TRUE(result) << error_text(result);
    Margins margins("SymmetricUpToRounding", std::to_string(n));
    check_symmetric_eigen(margins, n, mean, *result, "");
}

// The classical Jacobi method exactly as stated: a full search of the upper triangle before
// every rotation, stopping when the pivot is negligible beside its diagonal entries. Returns the
// final matrix and the accumulated rotations (eigenvectors as columns), unsorted.
std::pair<std::vector<float>, std::vector<float>> reference_jacobi(std::vector<float> a,
                                                                   std::size_t n) {
    constexpr float eps = std::numeric_limits<float>::epsilon();
    std::vector<float> v(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0f;
    for (std::size_t steps = 0; steps < 32 * n * n;) {
        std::size_t p = 0, q = 0;
        float largest = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (std::abs(a[i * n + j]) > largest) {
                    largest = std::abs(a[i * n + j]);
                    p = i;
                    q = j;
                }
        if (largest == 0.0f) break;
        const float bound =
            eps * std::sqrt(std::abs(a[p * n + p])) * std::sqrt(std::abs(a[q * n + q]));
        if (largest <= std::max(bound, std::numeric_limits<float>::min())) break;
        const float apq = a[p * n + q], app = a[p * n + p], aqq = a[q * n + q];
        const float theta = 0.5f * atan2f(apq + apq, aqq - app);
        const float c = cosf(theta), s = sinf(theta);
        for (std::size_t l = 0; l < n; ++l) {
            if (l == p || l == q) continue;
            const float alp = a[l * n + p], alq = a[l * n + q];
            a[l * n + p] = a[p * n + l] = c * alp - s * alq;
            a[l * n + q] = a[q * n + l] = alq * c + alp * s;
        }
        const float t = apq * (c * s + c * s);
        const float shift = (s * s) * (aqq - app) - t;
        a[p * n + p] = app + shift;
        a[q * n + q] = aqq - shift;
        a[p * n + q] = a[q * n + p] = 0.0f;
        const float tau = s / (1.0f + c);
        for (std::size_t l = 0; l < n; ++l) {
            const float vlp = v[l * n + p], vlq = v[l * n + q];
            v[l * n + p] = vlp - s * (vlq + tau * vlp);
            v[l * n + q] = vlq + s * (vlp - tau * vlq);
        }
        ++steps;
    }
    return {a, v};
}

TEST(SymmetricEigen, PivotsAsAFullSearchWould) {
    // Small integers make many equal magnitudes, so the first-in-row-major-order rule decides.
    std::vector<float> ties(10 * 10);
    for (std::size_t i = 0; i < 10; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            ties[i * 10 + j] = ties[j * 10 + i] = float(int((i * 7 + j * 3) % 5) - 2);
    for (const auto& [n, a] : {std::pair<std::size_t, std::vector<float>>{10, ties},
                               {23, symmetrized(uniform_24bit(23 * 23, 8), 23)}}) {
        const auto [diag, v] = reference_jacobi(a, n);
        const auto result = symmetric_eigen_jacobi(make_matrix(n, n, a).view());
        ASSERT_TRUE(result);
        // Converged well before the step limit.
        EXPECT_LT(result->rotations, 4 * n * n);
        const auto vectors = values_of(result->eigenvectors);
        for (std::size_t k = 0; k < n; ++k) {
            // Find the reference column with this eigenvalue's bits (the sort is checked
            // elsewhere).
            bool found = false;
            for (std::size_t j = 0; j < n && !found; ++j) {
                if (diag[j * n + j] != result->eigenvalues[k]) continue;
                bool same = true;
                for (std::size_t l = 0; l < n; ++l)
                    same = same && v[l * n + j] == vectors[l * n + k];
                found = same;
            }
            EXPECT_TRUE(found) << "eigenpair " << k << " of order " << n;
        }
    }
}

TEST(SymmetricEigen, SmallCases) {
    const auto empty = symmetric_eigen_jacobi(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->eigenvalues.empty());
    EXPECT_EQ(empty->eigenvectors.shape(), (omnar::Shape<2>{0, 0}));

    const auto one = symmetric_eigen_jacobi(make_matrix(1, 1, {-7}).view());
    EXPECT_EQ(one->eigenvalues, std::vector<float>{-7});
    EXPECT_EQ(values_of(one->eigenvectors), std::vector<float>{1});

    // One rotation by π/4.
    const auto two = symmetric_eigen_jacobi(make_matrix(2, 2, {2, 1, 1, 2}).view());
    EXPECT_NEAR(two->eigenvalues[0], 1.0f, 1e-6);
    EXPECT_NEAR(two->eigenvalues[1], 3.0f, 1e-6);
    const float h = std::sqrt(0.5f);
    const std::vector<float> vectors = {h, h, -h, h};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(values_of(two->eigenvectors)[i], vectors[i], 1e-6) << i;

    // A diagonal matrix needs no rotation; equal values keep their index order.
    const auto diag = symmetric_eigen_jacobi(
        make_matrix(4, 4, {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2}).view());
    EXPECT_EQ(diag->eigenvalues, (std::vector<float>{1, 2, 3, 3}));
    EXPECT_EQ(values_of(diag->eigenvectors),
              (std::vector<float>{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}));
}

TEST(SymmetricEigen, InputChecksInRowMajorOrder) {
    expect_errors(
        symmetric_eigen_jacobi,
        {
            {2, 3, std::vector<float>(6, 0.0f), "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
            // The tolerance is relative to the largest entry, at every scale.
            {2,
             2,
             {1, 2, 2.001f, 1},
             "Storage error: symmetric eigensolver input is not symmetric"},
            {2,
             2,
             {0, 1e-13f, 0, 0},
             "Storage error: symmetric eigensolver input is not symmetric"},
            {2,
             2,
             {1e30f, 2e30f, 2.001e30f, 1e30f},
             "Storage error: symmetric eigensolver input is not symmetric"},
            // The pair (0, 1) comes before the NaN.
            {2, 2, {1, 2, 3, NAN}, "Storage error: symmetric eigensolver input is not symmetric"},
            {2,
             2,
             {1, INFINITY, INFINITY, 1},
             "Storage error: symmetric eigensolver input contains a non-finite value"},
            {2,
             2,
             {NAN, 2, 3, 1},
             "Storage error: symmetric eigensolver input contains a non-finite value"},
        });
}

}  // namespace eigen_checks
