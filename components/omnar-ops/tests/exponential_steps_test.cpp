// The schedule of the exponential's squarings (exponential_steps.hpp): the forms the squarings run
// in, against the schedule stated on its own; and a run resumed from the record of any squaring,
// the change of form included, ends with the bits of the run that went through.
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
using omnar_ops::exponential::Next;
using omnar_ops::exponential::Squaring;

// The squarings from `at` on, through the loop the carriers run: the form each squaring ran in,
// and the record of the power taken just before squaring `keep` (at the end when keep ≥ s), where
// the extended-exponent carrier takes the start of its sign pass.
struct SquaringsRun {
    DoubleMatrix result;
    std::vector<Form> forms;
    Squaring<DoubleMatrix> kept;
};

SquaringsRun squarings(Squaring<DoubleMatrix> from, std::uint32_t s, std::uint32_t keep) {
    std::vector<Form> forms;
    std::optional<Squaring<DoubleMatrix>> kept;
    auto run = omnar_ops::exponential::squarings_from(
        std::move(from), s, [&](const Squaring<DoubleMatrix>& at) {
            forms.push_back(at.form);
            if (at.next == keep) kept = at;
            return Next::square;
        });
    return {run.at.power, std::move(forms), kept.value_or(run.at)};
}

// The schedule as stated, apart from the code that keeps it: of s squarings, the first s − 20 run
// on P − I (none when s ≤ 20), the last 20 on P.
std::vector<Form> scheduled_forms(std::uint32_t s) {
    const std::uint32_t on_minus_identity = s > 20 ? s - 20 : 0;
    std::vector<Form> forms(s, Form::plain);
    for (std::uint32_t k = 0; k < on_minus_identity; ++k) forms[k] = Form::minus_identity;
    return forms;
}

std::vector<std::uint64_t> bits(const DoubleMatrix& m) {
    std::vector<std::uint64_t> out;
    for (double x : m.values) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// s below, at and past 20: the change of form at the first squaring, at 1, 4 and 20.
class ResumedSquarings : public ::testing::TestWithParam<std::uint32_t> {
protected:
    // P − I for X = A/2^s, A = [[0.25, 0.125], [−0.0625, 0.375]], whose squarings all round.
    Squaring<DoubleMatrix> start() const {
        const std::vector<float> a{0.25f, 0.125f, -0.0625f, 0.375f};
        return {pade_minus_identity(omnar_ops::exponential::halved(a, 2, GetParam()))};
    }
};

TEST_P(ResumedSquarings, RunInTheScheduledForms) {
    const std::uint32_t s = GetParam();
    const auto scheduled = scheduled_forms(s);
    const SquaringsRun through = squarings(start(), s, s);
    EXPECT_EQ(through.forms, scheduled);
    EXPECT_EQ(through.kept.form, Form::plain) << "the result";
    for (std::uint32_t k = 0; k < s; ++k)
        EXPECT_EQ(squarings(start(), s, k).kept.form, scheduled[k]) << "record of squaring " << k;
}

TEST_P(ResumedSquarings, EndWithTheBitsOfTheRunThatWentThrough) {
    const std::uint32_t s = GetParam();
    const auto through = bits(squarings(start(), s, s).result);
    for (std::uint32_t k = 0; k <= s; ++k) {
        const Squaring<DoubleMatrix> kept = squarings(start(), s, k).kept;
        EXPECT_EQ(kept.next, k);
        const SquaringsRun resumed = squarings(kept, s, s);
        EXPECT_EQ(bits(resumed.result), through) << "resumed at squaring " << k << " of " << s;
        EXPECT_EQ(resumed.forms.size(), s - k) << "resumed at squaring " << k << " of " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ResumedSquarings, ::testing::Values(0, 1, 20, 21, 24, 40),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return "S" + std::to_string(info.param);
                         });

}  // namespace exponential_steps
