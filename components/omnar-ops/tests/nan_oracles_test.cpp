// Every oracle of the accuracy checks fed a NaN where a correct result has a number: the check
// its family holds the result to must fail. A worst taken with std::max(worst, NaN) keeps worst
// and lets the NaN pass; each oracle's worst goes through test_support::worse, and a measure
// that LAPACK would be asked to take of a NaN comes out NaN instead. One row per oracle: the
// measure, held to its bound as the families hold it, or the oracle's own expectation.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/schur.hpp"
#include "pellor/complex.hpp"
#include "schur_oracle.hpp"

namespace nan_oracles {

using namespace omnar_ops_test;

// An oracle run on a result with a NaN in it, and a piece of the one failure it must give.
struct NanCase {
    std::string name;
    std::function<void()> check;
    std::string failure;
};

void PrintTo(const NanCase& c, std::ostream* os) { *os << c.name; }

// A measure held to its bound, as the families hold theirs: a NaN fails, showing as "nan".
void expect_within(double measure, double bound) { EXPECT_LE(measure, bound); }
const std::string nan_measure = "actual: nan vs";

// The worst of `errors` taken one after another, as the oracles take theirs.
double worst_of(const std::vector<double>& errors) {
    double worst = 0.0;
    for (const double e : errors) worst = worse(worst, e);
    return worst;
}

// diag(3, 2, 1) exactly as its Schur form (Q = I, T = A) gives it, and its read-out, with `nan`
// in place of T's or the read-out's middle value.
struct ExactSchur {
    std::vector<float> a = {3, 0, 0, 0, 2, 0, 0, 0, 1};
    omnar_ops::RealSchur d{{1, 0, 0, 0, 1, 0, 0, 0, 1}, a, 3};
    std::vector<pellor::Complex<float>> values = {{3, 0}, {2, 0}, {1, 0}};
};

ExactSchur with_nan_in_t() {
    ExactSchur s;
    s.d.t_values[4] = NAN;
    return s;
}

ExactSchur with_nan_in_read_out() {
    ExactSchur s;
    s.values[1].re = NAN;
    return s;
}

Accuracy accuracy_of(const ExactSchur& s, Spectra spectra) {
    return accuracy(s.a, 3, s.d, s.values, spectra);
}

const Dense identity3 = identity(3);
const Dense with_nan_entry = Dense{3, 3, {1, 0, 0, 0, NAN, 0, 0, 0, 1}};
const Dense diagonal321 = Dense{3, 3, {3, 0, 0, 0, 2, 0, 0, 0, 1}};

std::vector<NanCase> nan_cases() {
    return {
        {"WorseKeepsAnEarlierNaN", [] { expect_within(worst_of({0.5, NAN, 0.75}), 1.0); },
         nan_measure},
        {"WorseTakesALaterNaN", [] { expect_within(worst_of({0.5, 0.25, NAN}), 1.0); },
         nan_measure},
        {"MaxAbs", [] { expect_within(max_abs(std::vector<float>{1, NAN, 2}), 10.0); },
         nan_measure},
        {"MaxAbsDiff",
         [] {
             expect_within(max_abs_diff(std::vector<float>{1, 2, 3}, std::vector<float>{1, NAN, 3}),
                           10.0);
         },
         nan_measure},
        {"OrthogonalityError", [] { expect_within(orthogonality_error(with_nan_entry), 1.0); },
         nan_measure},
        {"OrthogonalityResidual",
         [] { expect_within(orthogonality_residual(with_nan_entry), 1.0); }, nan_measure},
        {"RelativeResidual",
         [] { expect_within(relative_residual(identity3, with_nan_entry), 1.0); }, nan_measure},
        {"TwoSidedBackwardError",
         [] {
             expect_within(two_sided_backward_error(diagonal321, with_nan_entry, diagonal321,
                                                    identity3),
                           1.0);
         },
         nan_measure},
        // The smallest value NaN, as a faulty singular_values could give it.
        {"SingularValueError",
         [] {
             expect_within(singular_value_error(std::vector<float>{3, 2, NAN}, {3, 2, 1}),
                           6 * eps32);
         },
         nan_measure},
        {"WedinFraction",
         [] {
             const std::vector<float> s = {3, 2, 1};
             const LapackSvd reference = lapack_svd(3, 3, diagonal321.v);
             expect_within(
                 wedin_fraction(3, 3, with_nan_entry, s, identity3, reference, 10 * eps32), 1.0);
         },
         nan_measure},
        {"MatchedDistance",
         [] {
             const Spectrum ours = {1, NAN, 3}, reference = {1, 2, 3};
             expect_within(matched_distance(ours, reference, [](std::size_t) { return 1.0; }),
                           1.0);
         },
         nan_measure},
        // A 2 × 2 block with a NaN coupling gives a NaN pair, not a real double value.
        {"BlockEigenvalues",
         [] {
             const Spectrum reference = {{1, 1}, {1, -1}};
             expect_within(matched_distance(block_eigenvalues(Dense{2, 2, {1, NAN, -1, 1}}),
                                            reference, [](std::size_t) { return 1.0; }),
                           1.0);
         },
         nan_measure},
        {"SchurReadOutSeparated",
         [] {
             expect_within(accuracy_of(with_nan_in_read_out(), Spectra::Separated).read_out, 1);
         },
         nan_measure},
        {"SchurReadOutClustered",
         [] {
             expect_within(accuracy_of(with_nan_in_read_out(), Spectra::Clustered).read_out, 1);
         },
         nan_measure},
        {"SchurValuesClustered",
         [] {
             expect_within(accuracy_of(with_nan_in_t(), Spectra::Clustered).schur_values, 1);
         },
         nan_measure},
        {"SchurPerturbation",
         [] {
             expect_within(accuracy_of(with_nan_in_t(), Spectra::Separated).perturbation, 1);
         },
         nan_measure},
        {"SchurTrace",
         [] { expect_within(accuracy_of(with_nan_in_t(), Spectra::Separated).schur_trace, 1); },
         nan_measure},
        {"ExponentialEntry",
         [] { exponential_oracles::expect_entry(NAN, 1.0L, 0x1p-40L, "the entry"); },
         "the entry: nan against 1"},
    };
}

class NanFailsEveryOracle : public ::testing::TestWithParam<NanCase> {};

TEST_P(NanFailsEveryOracle, ItsCheckFails) {
    EXPECT_NONFATAL_FAILURE(GetParam().check(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Oracles, NanFailsEveryOracle, ::testing::ValuesIn(nan_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace nan_oracles
