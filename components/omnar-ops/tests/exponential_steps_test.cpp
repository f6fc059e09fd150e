// The schedule of the exponential's squarings (exponential_steps.hpp): a run resumed from the
// record of any squaring, the change of form included, ends with the bits of the run that went
// through; the forms change where the last PLAIN_SQUARINGS begin.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exponential_double_matrix.hpp"
#include "exponential_steps.hpp"

namespace exponential_steps {

using omnar_ops::exponential::DoubleMatrix;
using omnar_ops::exponential::Form;
using omnar_ops::exponential::Squaring;

// The squarings from `at` on, and the record of the power taken just before squaring `keep` (at
// the end when keep ≥ s), where the extended-exponent carrier takes the start of its sign pass.
struct Run {
    DoubleMatrix result;
    Squaring<DoubleMatrix> kept;
};

Run squarings(Squaring<DoubleMatrix> at, std::uint32_t s, std::uint32_t keep) {
    std::optional<Squaring<DoubleMatrix>> kept;
    for (; at.next < s; ++at.next) {
        at = in_its_form(std::move(at), s);
        if (at.next == keep) kept = at;
        at.power = squared(at.power, at.form);
    }
    at = in_its_form(std::move(at), s);
    return {at.power, kept.value_or(at)};
}

std::vector<std::uint64_t> bits(const DoubleMatrix& m) {
    std::vector<std::uint64_t> out;
    for (double x : m.values) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// s below, at and past PLAIN_SQUARINGS: the change of form at the first squaring, at 1, 4 and 20.
class ResumedSquarings : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ResumedSquarings, EndWithTheBitsOfTheRunThatWentThrough) {
    const std::uint32_t s = GetParam();
    // P − I for X = A/2^s, A = [[0.25, 0.125], [−0.0625, 0.375]], whose squarings all round.
    const std::vector<float> a{0.25f, 0.125f, -0.0625f, 0.375f};
    const Squaring<DoubleMatrix> start{
        pade_minus_identity(omnar_ops::exponential::halved(a, 2, s))};
    const auto through = bits(squarings(start, s, s + 1).result);
    for (std::uint32_t k = 0; k <= s; ++k) {
        const Squaring<DoubleMatrix> kept = squarings(start, s, k).kept;
        EXPECT_EQ(kept.next, k);
        EXPECT_EQ(kept.form, omnar_ops::exponential::form_of_squaring(k, s)) << "squaring " << k;
        EXPECT_EQ(bits(squarings(kept, s, s + 1).result), through)
            << "resumed at squaring " << k << " of " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ResumedSquarings, ::testing::Values(0, 1, 20, 21, 24, 40),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return "S" + std::to_string(info.param);
                         });

}  // namespace exponential_steps
