// The LU and Cholesky panels against their previous implementation (tests/previous_panels.cpp):
// on every awkward family and panel shape, both give the same bits, pivots, permutation and
// sign, or the same error.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "previous_panels.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "test_support/awkward.hpp"
#include "test_support/dense.hpp"

namespace {

namespace dec = tarvex_core::domain::decomposition;
namespace previous = tarvex_core_previous;
using test_support::Awkward;
using test_support::bits_of;

// rows x cols panels: square blocks and tall panels, with widths on both sides of the SIMD
// lane counts.
struct Shape {
    // cols must not exceed rows: the step tests compute rows - cols in an unsigned type, and the
    // LU panel treats a wider panel as a fatal error.
    std::size_t rows, cols;
};
using FamilyShape = std::tuple<Awkward, Shape>;

// The two shapes without columns must succeed or fail alike as well; {5, 0} still has five rows
// below an empty block.
const Shape kShapes[] = {{0, 0},   {5, 0},   {1, 1},   {2, 2},  {3, 2},
                         {17, 17}, {40, 33}, {64, 64}, {150, 64}};

std::string case_name(const ::testing::TestParamInfo<FamilyShape>& info) {
    const Shape shape = std::get<1>(info.param);
    return test_support::awkward_name(std::get<0>(info.param)) + std::to_string(shape.rows) + "x" +
           std::to_string(shape.cols);
}

// The offset of the panel in a larger matrix, for the steps that update its permutation.
constexpr std::size_t kOffset = 3;

template <class T>
std::string outcome(const tarvex_core::Result<T>& result) {
    // Folding success into one fixed string lets a single comparison check both whether two calls
    // failed and with which text.
    return result ? "<success>" : tarvex_core::to_string(result.error());
}

class PanelsAgainstPrevious : public ::testing::TestWithParam<FamilyShape> {
protected:
    std::size_t rows() const { return std::get<1>(GetParam()).rows; }
    std::size_t cols() const { return std::get<1>(GetParam()).cols; }
    // The seed depends on the shape alone, for example 40 * 7 + 33 = 313 for 40x33, so the tests
    // of one parameter start from the same arguments.
    std::vector<float> input() const {
        return test_support::awkward_matrix(std::get<0>(GetParam()), rows(), cols(),
                                            static_cast<std::uint32_t>(rows() * 7 + cols()));
    }
};

TEST_P(PanelsAgainstPrevious, LuPanelGivesTheSameBits) {
    auto now = input();
    // Both routines factor in place, so the copy has to be taken before either runs.
    auto before = now;
    const auto pivots = dec::panel_lu_packed(now, rows(), cols());
    const auto previous_pivots = previous::panel_lu_packed(before, rows(), cols());
    ASSERT_EQ(outcome(pivots), outcome(previous_pivots));
    // After the assertion both calls succeeded or both failed. A failed call has no pivots to
    // read, and the partly eliminated panels are not compared.
    if (!pivots) return;
    EXPECT_EQ(*pivots, *previous_pivots);
    // Bits are compared because float equality would accept 0.0 for -0.0 and reject two identical
    // NaNs.
    EXPECT_EQ(bits_of(now), bits_of(before));
}

TEST_P(PanelsAgainstPrevious, LuStepGivesTheSameBitsPermutationAndSign) {
    auto now = input();
    auto before = now;
    std::vector<std::size_t> perm(kOffset + rows());
    // Filling through reverse iterators gives descending values: a 3x2 panel has six entries, 5 4
    // 3 2 1 0. A step that wrote row indices instead of swapping the existing entries would then
    // differ.
    std::iota(perm.rbegin(), perm.rend(), std::size_t{0});  // not the identity
    auto previous_perm = perm;
    // Starting from -1 exposes a step that sets the sign afresh instead of flipping the one it was
    // given.
    std::int8_t sign = -1;
    std::int8_t previous_sign = -1;
    const std::size_t below = rows() - cols();
    const auto step = dec::factor_lu_panel(now, kOffset, cols(), below, perm, sign);
    const auto previous_step =
        previous::factor_lu_panel(before, kOffset, cols(), below, previous_perm, previous_sign);
    ASSERT_EQ(outcome(step), outcome(previous_step));
    // These are compared on failure too, so a failing step must leave the same permutation and
    // sign as the previous one, which returns before touching either.
    EXPECT_EQ(perm, previous_perm);
    EXPECT_EQ(sign, previous_sign);
    if (step) {
        EXPECT_EQ(bits_of(now), bits_of(before));
    }
}

TEST_P(PanelsAgainstPrevious, CholeskyBlockGivesTheSameBits) {
    // The square block on top of the panel.
    auto now = input();
    // Rows are packed cols wide, so truncating keeps exactly the first cols rows: 33 * 33 = 1089
    // of the 1320 elements for 40x33.
    now.resize(cols() * cols());
    auto before = now;
    const auto done = dec::panel_cholesky_packed(now, cols());
    const auto previous_done = previous::panel_cholesky_packed(before, cols());
    ASSERT_EQ(outcome(done), outcome(previous_done));
    if (done) {
        EXPECT_EQ(bits_of(now), bits_of(before));
    }
}

TEST_P(PanelsAgainstPrevious, CholeskyStepGivesTheSameBits) {
    auto now = input();
    auto before = now;
    // Zero for the square shapes, where the step reduces to the block factorisation; 150x64 leaves
    // 86 rows to solve.
    const std::size_t below = rows() - cols();
    const auto done = dec::factor_cholesky_panel(now, cols(), below);
    const auto previous_done = previous::factor_cholesky_panel(before, cols(), below);
    ASSERT_EQ(outcome(done), outcome(previous_done));
    if (done) {
        EXPECT_EQ(bits_of(now), bits_of(before));
    }
}

// Combine pairs each family with each of the shapes, and case_name must give each pair a distinct
// name because gtest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Families, PanelsAgainstPrevious,
                         ::testing::Combine(::testing::ValuesIn(test_support::all_awkward()),
                                            ::testing::ValuesIn(kShapes)),
                         case_name);

}  // namespace
