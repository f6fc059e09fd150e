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
#include <utility>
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
// A measure that maps a NaN to ∞ (no value can be matched to it) fails the same bound.
const std::string fails_bound = "Expected: (measure) <= (bound)";

// The bottleneck matching of `ours` against `reference` with costs |ours[j] − reference[i]|.
double matched(const Spectrum& ours, const Spectrum& reference) {
    const std::size_t n = reference.size();
    std::vector<double> cost(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) cost[i * n + j] = std::abs(ours[j] - reference[i]);
    return bottleneck_matching(std::move(cost), n);
}

// The worst of `errors` taken one after another, as the oracles take theirs.
double worst_of(const std::vector<double>& errors) {
    double worst = 0.0;
    for (const double e : errors) worst = worse(worst, e);
    return worst;
}

// diag(d₀, d₁, d₂) exactly as its Schur form (Q = I, T = A) gives it, and its read-out, with
// `nan` in place of T's or the read-out's middle value. diag(3, 2, 1) has separated values, each
// matched to its own reference value; diag(2, 2, 1) a cluster, whose members are checked by their
// backward error instead.
struct ExactSchur {
    std::vector<float> a;
    omnar_ops::RealSchur d;
    std::vector<pellor::Complex<float>> values;
    ExactSchur(float d0, float d1, float d2)
        : a{d0, 0, 0, 0, d1, 0, 0, 0, d2},
          d{{1, 0, 0, 0, 1, 0, 0, 0, 1}, a, 3},
          values{{d0, 0}, {d1, 0}, {d2, 0}} {}
};

enum class Values { Separated, Clustered };

ExactSchur exact_schur(Values kind) {
    return kind == Values::Separated ? ExactSchur(3, 2, 1) : ExactSchur(2, 2, 1);
}

ExactSchur with_nan_in_t(Values kind = Values::Separated) {
    ExactSchur s = exact_schur(kind);
    s.d.t_values[4] = NAN;
    return s;
}

ExactSchur with_nan_in_read_out(Values kind) {
    ExactSchur s = exact_schur(kind);
    s.values[1].re = NAN;
    return s;
}

Accuracy accuracy_of(const ExactSchur& s) {
    return accuracy(s.a, 3, s.d, s.values, read_out_spread(1.0, 3));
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
        // A NaN value matches no reference value: the matching's worst is ∞.
        {"BottleneckMatching",
         [] { expect_within(matched({1, NAN, 3}, {1, 2, 3}), 1.0); },
         fails_bound},
        // A 2 × 2 block with a NaN coupling gives a NaN pair, not a real double value.
        {"BlockEigenvalues",
         [] {
             expect_within(matched(block_eigenvalues(Dense{2, 2, {1, NAN, -1, 1}}), {{1, 1}, {1, -1}}),
                           1.0);
         },
         fails_bound},
        {"SchurReadOutSeparated",
         [] {
             expect_within(accuracy_of(with_nan_in_read_out(Values::Separated)).read_out, 1);
         },
         fails_bound},
        {"SchurReadOutClustered",
         [] {
             expect_within(accuracy_of(with_nan_in_read_out(Values::Clustered)).read_out, 1);
         },
         fails_bound},
        {"SchurReadOutPowerSum",
         [] {
             expect_within(
                 accuracy_of(with_nan_in_read_out(Values::Clustered)).read_out_power_sum, 1);
         },
         nan_measure},
        {"SchurValuesClustered",
         [] {
             expect_within(accuracy_of(with_nan_in_t(Values::Clustered)).schur_values, 1);
         },
         fails_bound},
        {"SchurPerturbation",
         [] {
             expect_within(accuracy_of(with_nan_in_t()).perturbation, 1);
         },
         nan_measure},
        {"SchurTrace",
         [] { expect_within(accuracy_of(with_nan_in_t()).schur_trace, 1); },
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
