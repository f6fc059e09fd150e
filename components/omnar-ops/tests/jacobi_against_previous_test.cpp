// The Jacobi eigensolver, the Jacobi SVD and the pseudo-inverse against their previous
// implementations (kept under previous_jacobi/): the same bits in every output, and the same
// step counts, on awkward shapes and values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/eigen.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "previous_jacobi/eigen.hpp"
#include "previous_jacobi/jacobi_svd.hpp"

namespace {

using namespace omnar_ops_test;

// Builds repeatable test matrices and runs each through the current solver and its predecessor,
// requiring identical bits rather than closeness. The matrix generator derives its seed from the
// shape and the fill, so a case is the same on every run. Each parameterised case stores the same
// values in row-major and then column-major order and hands one view to both implementations. Both
// results must hold a value before they are dereferenced; then the step counts and outputs are
// compared. The fill's integer value enters the seed, so reordering the enumerators changes the
// matrices drawn.
enum class Fill { Random, SmallIntegers, Zeros, Repeated, Tiny, Huge, Subnormal };

// The text ends up in the parameterised test names, where GoogleTest accepts only letters, digits
// and underscores and needs every name in a suite to be distinct.
const char* fill_name(Fill fill) {
    switch (fill) {
        case Fill::Random: return "Random";
        case Fill::SmallIntegers: return "SmallIntegers";
        case Fill::Zeros: return "Zeros";
        case Fill::Repeated: return "Repeated";
        case Fill::Tiny: return "Tiny";
        case Fill::Huge: return "Huge";
        case Fill::Subnormal: return "Subnormal";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace that
// declares the enum.
void PrintTo(Fill fill, std::ostream* os) { *os << fill_name(fill); }

// rows × cols values: uniform, small integers (many equal magnitudes, so ties decide pivots and
// rank is lost), all zeros, a few columns repeated over (repeated singular values; for a
// symmetric matrix, I + a block of ones: a repeated eigenvalue), or uniform scaled far down or
// up, or into the subnormal numbers.
std::vector<float> filled(std::size_t rows, std::size_t cols, Fill fill) {
    // For 17 × 3 with Tiny the seed is 17·131 + 3·7 + 4 = 2252. A shape and its transpose get
    // different seeds here, so 65 × 130 Random is not the transpose of 130 × 65 Random.
    const auto seed = static_cast<std::uint32_t>(rows * 131 + cols * 7 + static_cast<int>(fill));
    std::vector<float> a = uniform_24bit(rows * cols, seed);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            float& x = a[i * cols + j];
            switch (fill) {
                case Fill::Random: break;
                // The remainder becomes an int before 2 is subtracted, since the unsigned type
                // would wrap below zero. Row 0 starts −2, 1, −1, 2, 0. Rows and columns repeat
                // with period 5, so the rank is at most 5.
                case Fill::SmallIntegers: x = float(int((i * 7 + j * 3) % 5) - 2); break;
                case Fill::Zeros: x = 0.0f; break;
                // The diagonal holds 1.5, entries whose indices agree modulo 3 hold 0.5 and the
                // rest 0: row 0 of a 1 × 5 matrix is 1.5, 0, 0, 0.5, 0.
                case Fill::Repeated: x = (i == j ? 1.0f : 0.0f) + (i % 3 == j % 3 ? 0.5f : 0.0f); break;
                case Fill::Tiny: x *= 1e-30f; break;
                case Fill::Huge: x *= 1e30f; break;
                // The factor lies below the smallest normal float, about 1.18e-38, so it is itself
                // subnormal.
                case Fill::Subnormal: x *= 1e-39f; break;
            }
        }
    return a;
}

using EigenCase = std::tuple<std::size_t, Fill>;

class EigenAgainstPrevious : public ::testing::TestWithParam<EigenCase> {};

TEST_P(EigenAgainstPrevious, SameBits) {
    const auto [n, fill] = GetParam();
    const auto values = symmetrized(filled(n, n, fill), n);
    for (const Order order : {Order::RowMajor, Order::ColumnMajor}) {
        const auto matrix = make_matrix(n, n, values, order);
        const auto ours = omnar_ops::eigen::symmetric_eigen_jacobi(matrix.view());
        const auto before = omnar_ops_test::previous_eigen::symmetric_eigen_jacobi(matrix.view());
        ASSERT_TRUE(ours && before);
        // Equal outputs could still come from a different amount of work, so the rotation count is
        // checked as well.
        EXPECT_EQ(ours->rotations, before->rotations);
        EXPECT_EQ(bits_of(ours->eigenvalues), bits_of(before->eigenvalues));
        EXPECT_EQ(bits_of(ours->eigenvectors.storage()), bits_of(before->eigenvectors.storage()));
    }
}

// Six sizes times seven fills give 42 cases.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EigenAgainstPrevious,
    ::testing::Combine(::testing::Values(1, 2, 3, 17, 65, 130),
                       ::testing::Values(Fill::Random, Fill::SmallIntegers, Fill::Zeros,
                                         Fill::Repeated, Fill::Tiny, Fill::Huge, Fill::Subnormal)),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + fill_name(std::get<1>(info.param));
    });

// A matrix symmetric only up to rounding takes the averaging path first.
TEST(EigenAgainstPrevious, NearlySymmetricInput) {
    const std::size_t n = 33;
    auto values = symmetrized(filled(n, n, Fill::Random), n);
    // Only entries below the diagonal move, each by one float step towards 2, so they part from
    // their mirror images by the least possible amount.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) values[i * n + j] = std::nextafter(values[i * n + j], 2.0f);
    const auto matrix = make_matrix(n, n, values);
    const auto ours = omnar_ops::eigen::symmetric_eigen_jacobi(matrix.view());
    const auto before = omnar_ops_test::previous_eigen::symmetric_eigen_jacobi(matrix.view());
    ASSERT_TRUE(ours && before);
    EXPECT_EQ(bits_of(ours->eigenvalues), bits_of(before->eigenvalues));
    EXPECT_EQ(bits_of(ours->eigenvectors.storage()), bits_of(before->eigenvectors.storage()));
}

using SvdCase = std::tuple<std::size_t, std::size_t, Fill>;

class JacobiSvdAgainstPrevious : public ::testing::TestWithParam<SvdCase> {};

TEST_P(JacobiSvdAgainstPrevious, SameBits) {
    const auto [m, n, fill] = GetParam();
    const auto values = filled(m, n, fill);
    for (const Order order : {Order::RowMajor, Order::ColumnMajor}) {
        const auto matrix = make_matrix(m, n, values, order);
        // Zero is the smallest tolerance the solver can be given; 1e-6 gives the stopping test a
        // nonzero one.
        for (const float tol : {0.0f, 1e-6f}) {
            int sweeps = 0, sweeps_before = 0;
            const auto ours =
                omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(matrix.view(), tol, &sweeps);
            const auto before = omnar_ops_test::previous_svd::svd_rank_revealing_with_tolerance(
                matrix.view(), tol, &sweeps_before);
            ASSERT_TRUE(ours && before);
            EXPECT_EQ(sweeps, sweeps_before);
            EXPECT_EQ(bits_of(ours->s), bits_of(before->s));
            EXPECT_EQ(bits_of(ours->u.storage()), bits_of(before->u.storage()));
            EXPECT_EQ(bits_of(ours->v.storage()), bits_of(before->v.storage()));
        }
        // The call takes no tolerance, so it runs once per storage order, outside the tolerance
        // loop.
        const auto p = omnar_ops::pseudoinverse::pinv(matrix.view());
        const auto p_before = omnar_ops_test::previous_svd::pinv(matrix.view());
        ASSERT_TRUE(p && p_before);
        EXPECT_EQ(bits_of(p->storage()), bits_of(p_before->storage()));
    }
}

// Square, tall and wide, each with every fill.
std::vector<SvdCase> svd_cases() {
    // Thirteen shapes times seven fills give 91 cases. Single rows and columns and the 130s, past
    // 128 values, are the extremes.
    const std::pair<std::size_t, std::size_t> shapes[] = {
        {1, 1}, {2, 2}, {3, 3}, {17, 17}, {65, 65}, {130, 130}, {1, 5},
        {5, 1}, {17, 3}, {3, 17}, {130, 65}, {65, 130}, {33, 31}};
    std::vector<SvdCase> cases;
    for (const auto& [m, n] : shapes)
        for (const Fill fill : {Fill::Random, Fill::SmallIntegers, Fill::Zeros, Fill::Repeated,
                                Fill::Tiny, Fill::Huge, Fill::Subnormal})
            cases.emplace_back(m, n, fill);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, JacobiSvdAgainstPrevious, ::testing::ValuesIn(svd_cases()),
                         [](const auto& info) {
                             // The separator keeps shapes apart: without it 17 × 3 and 1 × 73
                             // would both read 173.
                             return std::to_string(std::get<0>(info.param)) + "x" +
                                    std::to_string(std::get<1>(info.param)) +
                                    fill_name(std::get<2>(info.param));
                         });

}  // namespace
