/*
 * Pins the exact text of each error kind, both the message shown to users and the debug form,
 * along with the numeric tags and the scientific notation used for residuals. Each table row
 * builds its error through a function, and one parameterised test compares both strings.
 */
#include <gtest/gtest.h>

#include "omnar/error.hpp"

namespace {

using namespace omnar;

// make is a plain function pointer, which works because the lambdas in the table capture nothing;
// the error is built only when its test runs.
struct DisplayCase {
    const char* name;
    OmnarError (*make)();
    const char* display;
    const char* debug;
};

const DisplayCase display_cases[] = {
    {"out_of_bounds",
     [] {
         return OmnarError(OutOfBounds{{3, 0}, {2, 2}});
     },
     "Index out of bounds: index [3, 0], shape [2, 2]",
     "OutOfBounds { index: [3, 0], shape: [2, 2] }"},
    {"empty_index",
     [] {
         // An empty index list must print as [], with no stray separator.
         return OmnarError(OutOfBounds{{}, {2}});
     },
     "Index out of bounds: index [], shape [2]", "OutOfBounds { index: [], shape: [2] }"},
    {"incompatible_slice",
     [] {
         return OmnarError(IncompatibleSlice{{4, 5}, {3}});
     },
     "Incompatible slice: range (4, 5), shape [3]",
     "IncompatibleSlice { range: (4, 5), shape: [3] }"},
    {"shape_mismatch",
     [] {
         return OmnarError(ShapeMismatch{{2, 3}, {3, 3}});
     },
     "Shape mismatch: lhs [2, 3], rhs [3, 3]", "ShapeMismatch { lhs: [2, 3], rhs: [3, 3] }"},
    {"broadcast",
     [] {
         return OmnarError(IncompatibleBroadcast{{1, 3}, {4, 2}});
     },
     "Incompatible broadcast: from [1, 3] to [4, 2]",
     "IncompatibleBroadcast { from: [1, 3], to: [4, 2] }"},
    {"overflow", [] { return OmnarError(Overflow{"layout shape product"}); },
     "Arithmetic overflow in layout calculations: layout shape product",
     "Overflow { reason: \"layout shape product\" }"},
    {"storage_with_quotes", [] { return OmnarError(StorageError{"bad \"x\"\\y"}); },
     "Storage error: bad \"x\"\\y", "StorageError { reason: \"bad \\\"x\\\"\\\\y\" }"},
    {"convergence",
     [] {
         // The display form writes 0.1 as 1e-1, while the debug form keeps 0.1.
         return OmnarError(ConvergenceError{30, 0.1, 2.5});
     },
     "Solver did not converge after 30 iterations (residual 1e-1, tolerance 2.5e0)",
     "ConvergenceError { max_iters: 30, residual: 0.1, tol: 2.5 }"},
    {"convergence_large_exponent",
     [] {
         // At these magnitudes the debug form switches to an exponent as well, and 6e22 carries no
         // plus sign in either.
         return OmnarError(ConvergenceError{1, 1.25e-300, 6e22});
     },
     "Solver did not converge after 1 iterations (residual 1.25e-300, tolerance 6e22)",
     "ConvergenceError { max_iters: 1, residual: 1.25e-300, tol: 6e22 }"},
};

class OmnarErrorText : public testing::TestWithParam<DisplayCase> {};

TEST_P(OmnarErrorText, DisplayAndDebugForms) {
    const auto& c = GetParam();
    const OmnarError error = c.make();
    EXPECT_EQ(to_string(error), c.display);
    EXPECT_EQ(debug_string(error), c.debug);
}

INSTANTIATE_TEST_SUITE_P(Variants, OmnarErrorText, testing::ValuesIn(display_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the first, fifth and seventh kinds, so inserting or moving a kind before one of them
// shifts its tag and fails here.
TEST(OmnarError, TagOrderIsTheVariantOrder) {
    EXPECT_EQ(OmnarError(OutOfBounds{}).tag(), 0u);
    EXPECT_EQ(OmnarError(Overflow{"x"}).tag(), 4u);
    EXPECT_EQ(OmnarError(ConvergenceError{}).tag(), 6u);
}

// Covers the mantissa without a trailing .0 (1e-5), the kept sign of negative zero, and 1/3, which
// needs sixteen digits to read back as the same double.
TEST(ScientificForm, ShortestRoundTripWithoutPlusOrPadding) {
    const std::pair<double, const char*> cases[] = {
        {0.1, "1e-1"},           {2.5, "2.5e0"}, {1e-5, "1e-5"},
        {123456.0, "1.23456e5"}, {-0.0, "-0e0"}, {1.0 / 3, "3.333333333333333e-1"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(scientific_form(value), text) << value;
}

}  // namespace
