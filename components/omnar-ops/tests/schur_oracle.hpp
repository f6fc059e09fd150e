// Oracles for the real Schur form and the eigenvalues (beside the spectra of reference LAPACK
// in the kit): the distance between two spectra under the best one-to-one matching, the
// backward errors of a computed Schur form, T's standard form, and the accuracy a backward
// stable reduction must reach on each input, each check as a fraction of its bound.
//
// The bounds, in double, on a computed A ≈ Q·T·Qᵀ of float data (eps = float's epsilon; the
// rounding analysis they rest on is the one beside `relative_residual` in test_support/dense.hpp):
// - Q·T·Qᵀ against A, QᵀQ against I, and the backward error E itself: T is exactly similar,
//   through the orthogonal polar factor U of Q (the orthogonal matrix nearest Q), to A + E with
//   E = U·T·Uᵀ − A, measured in double, so T's eigenvalues are exactly A + E's. Q's departure from
//   orthogonality is inside E, not beside it; E is held to its own bound, since no check of the
//   eigenvalues against E can fail when E grows.
// - An eigenvalue λ of A that perturbation theory separates from the others moves by at most
//   κ(λ)·‖E‖₂ to first order (κ = 1/|yᴴx| from dgeevx). A defective or clustered one does not
//   obey that; for it the bound is each computed value's own backward error: μ is an exact
//   eigenvalue of A + E exactly when σ_min(A − μI) ≤ ‖E‖₂. That check cannot see a value lost
//   from a cluster or repeated in place of another: the sum of the values against trace(A) does.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/schur.hpp"
#include "pellor/complex.hpp"
#include "test_support/draws.hpp"

namespace omnar_ops_test {

inline Spectrum spectrum_of(std::span<const pellor::Complex<float>> values) {
    Spectrum out;
    for (const auto& z : values) out.emplace_back(z.re, z.im);
    return out;
}

// Whether every reference value i can be paired with a value of its own within limit(i), by
// augmenting paths (Kuhn): `cost` is n × n, reference-major.
inline bool perfect_matching(const std::vector<double>& cost, std::size_t n, double limit) {
    std::vector<std::size_t> owner(n, n);  // our value j → the reference value paired with it
    std::vector<char> visited(n);
    struct Augment {
        const std::vector<double>& cost;
        std::size_t n;
        double limit;
        std::vector<std::size_t>& owner;
        std::vector<char>& visited;
        bool operator()(std::size_t i) const {
            for (std::size_t j = 0; j < n; ++j) {
                if (visited[j] || !(cost[i * n + j] <= limit)) continue;
                visited[j] = 1;
                if (owner[j] == n || (*this)(owner[j])) {
                    owner[j] = i;
                    return true;
                }
            }
            return false;
        }
    } augment{cost, n, limit, owner, visited};
    for (std::size_t i = 0; i < n; ++i) {
        std::fill(visited.begin(), visited.end(), 0);
        if (!augment(i)) return false;
    }
    return true;
}

// The smallest t such that each reference value ref[i] can be given a value of `ours` of its
// own within t·scale(i): the largest error under the best one-to-one matching (NaN if any of
// ours is NaN). (Pairing each reference value greedily with the nearest value left over can pair
// across a cluster and report an error the values do not have.)
template <class Scale>
double matched_distance(const Spectrum& ours, const Spectrum& ref, const Scale& scale) {
    const std::size_t n = ref.size();
    if (ours.size() != n) return INFINITY;
    if (n == 0) return 0.0;
    std::vector<double> cost(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double d = std::abs(ours[j] - ref[i]);
            cost[i * n + j] = d == 0.0 ? 0.0 : d / scale(i);
            if (std::isnan(cost[i * n + j])) return NAN;  // no order to sort it into
        }
    std::vector<double> levels = cost;
    std::ranges::sort(levels);
    std::size_t lo = 0, hi = levels.size() - 1;  // the answer is one of the levels
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (perfect_matching(cost, n, levels[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return levels[lo];
}

// σ_min(A − z·I) (dgesvd for a real z, zgesvd otherwise): the smallest ‖E‖₂ for which z is an
// eigenvalue of A + E.
inline double smallest_singular_value(const Dense& a, std::complex<double> z) {
    const std::size_t n = a.rows;
    std::vector<double> s(n), superb(n);
    if (z.imag() == 0.0) {
        Dense m = a;
        for (std::size_t i = 0; i < n; ++i) m.v[i * n + i] -= z.real();
        EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'N', 'N', n, n, m.v.data(), n, s.data(),
                                 nullptr, 1, nullptr, 1, superb.data()),
                  0);
        return s[n - 1];
    }
    std::vector<std::complex<double>> m(a.v.begin(), a.v.end());
    for (std::size_t i = 0; i < n; ++i) m[i * n + i] -= z;
    // std::complex<double> has the layout of LAPACK's complex double
    EXPECT_EQ(LAPACKE_zgesvd(LAPACK_ROW_MAJOR, 'N', 'N', n, n,
                             reinterpret_cast<lapack_complex_double*>(m.data()), n, s.data(),
                             nullptr, 1, nullptr, 1, superb.data()),
              0);
    return s[n - 1];
}

// Q·T·Qᵀ's distance from A, Q's from orthogonality, and ‖E‖₂ for the A + E that T is exactly
// similar to through Q's orthogonal polar factor U = W·Vᵀ (Q = W·Σ·Vᵀ, in double).
struct BackwardErrors {
    double reconstruction;  // ‖Q·T·Qᵀ − A‖_F / ‖A‖_F
    double orthogonality;   // ‖QᵀQ − I‖_F
    double perturbation;    // ‖U·T·Uᵀ − A‖₂
};

inline BackwardErrors backward_errors(const Dense& a, std::span<const float> q_values,
                                      const Dense& t) {
    const std::size_t n = a.rows;
    const Dense q = dense(n, n, q_values);
    return {relative_residual(a, q * t * transpose(q)), orthogonality_residual(q),
            two_sided_backward_error(a, q, t, q)};
}

// The bounds on a Schur form's backward errors, each of the form the worst correct result
// grows with (the rounding analysis beside `relative_residual` in test_support/dense.hpp), its
// constants measured with OMNAR_TEST_DRAWS=1000 (scripts/measure_margins.sh 1000
// '*Schur*:*Spectra*:*TwoByTwo*'), native and portable: the worst correct result of all families
// at each order (random matrices, hard and scaled spectra) sits within 2.1–3.8× of each bound from
// order 4 to 150. At order 3 only random matrices and cycles exist, and they stay farther inside
// (up to 5.6×): the constant terms are set by orders 4 to 8, where conjugated Jordan blocks reach
// the most.
//
// ‖Q·T·Qᵀ − A‖_F / ‖A‖_F ≤ (a + b·√n)·eps: the worst grows from 31.5·eps at order 4 to 41.6·eps
// at 150, a few roundings of the small orders' own plus the random walk's √n.
inline double reconstruction_bound(std::size_t n) {
    return (60.0 + 3.5 * std::sqrt(double(n))) * eps32;
}

// ‖QᵀQ − I‖_F ≤ (a + b·n)·eps: n unit columns each off by about √n·eps; the worst reached
// 35.8·eps at order 4 and 315·eps at 150.
inline double orthogonality_bound(std::size_t n) { return (70.0 + 4.8 * double(n)) * eps32; }

// ‖E‖₂ ≤ c·eps·‖A‖_F for T's exact similarity to A + E (E as in `backward_errors`). ‖E‖_F grows
// like √n·eps·‖A‖_F, and an error spread over every entry has ‖E‖₂ ≈ 2·‖E‖_F/√n: about c·eps·‖A‖_F
// at every order (the worst: 14.4 at order 4, 6 to 10 from order 9 on). This constant is
// measured, not derived. Holding E itself is what a fault in Q and T together cannot pass
// (Q·T·Qᵀ still right, T's eigenvalues moved): T's eigenvalues are exactly A + E's whatever E is.
inline constexpr double perturbation_bound = 30.0 * eps32;

// |Σλ − trace(A)| ≤ c·n^¼·eps·‖A‖_F for the eigenvalues of T's blocks: their sum is trace(T) =
// trace(A + E), and trace(E) sums n diagonal entries of E of random sign. Measured: the worst
// grows from 18.6·eps·‖A‖_F at order 4 to 35–50 from order 16 on (near-identities, whose trace is
// n where ‖A‖_F is √n). A value lost from a cluster, or one repeated in place of another, moves
// the sum by their distance, which the value-by-value checks of a clustered spectrum (each value's
// own backward error) cannot see.
inline double trace_bound(std::size_t n) { return 38.0 * std::pow(double(n), 0.25) * eps32; }

// T's structure: exactly 0.0 two or more rows below the diagonal and between blocks; every
// 2 × 2 block in standard form, a complex pair with equal diagonal entries and off-diagonal
// entries of opposite signs (a real pair is rotated to triangular form).
inline void expect_standard_form(const Dense& t) {
    const std::size_t n = t.rows;
    for (std::size_t i = 2; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) ASSERT_EQ(t(i, j), 0.0) << i << "," << j;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (t(i + 1, i) == 0.0) continue;
        EXPECT_EQ(t(i, i), t(i + 1, i + 1)) << "equal diagonal entries in the block at " << i;
        EXPECT_LT(t(i, i + 1) * t(i + 1, i), 0.0) << "a complex pair in the block at " << i;
        if (i + 2 < n) {
            ASSERT_EQ(t(i + 2, i + 1), 0.0) << "blocks of at most 2 at " << i;
        }
        i += 1;
    }
}

// The eigenvalues of T's diagonal blocks, in double: the entries of a 1 × 1 block, and
// (a + d)/2 ± i·√(−((a − d)/2)² − b·c) for a 2 × 2 block (b·c of two floats is exact in double).
inline Spectrum block_eigenvalues(const Dense& t) {
    Spectrum out;
    const std::size_t n = t.rows;
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && t(i + 1, i) != 0.0) {
            const double mean = (t(i, i) + t(i + 1, i + 1)) / 2, p = (t(i, i) - t(i + 1, i + 1)) / 2;
            const double square = -(p * p + t(i, i + 1) * t(i + 1, i));
            const double im = square < 0.0 ? 0.0 : std::sqrt(square);  // a NaN stays
            out.emplace_back(mean, im);
            out.emplace_back(mean, -im);
            i += 2;
        } else {
            out.emplace_back(t(i, i), 0.0);
            i += 1;
        }
    }
    return out;
}

// A complex pair comes out with its positive imaginary part first, then its exact conjugate.
inline void expect_conjugate_pairs(std::span<const pellor::Complex<float>> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].im == 0.0f) continue;
        ASSERT_LT(i + 1, values.size()) << "a complex value without its conjugate";
        EXPECT_GT(values[i].im, 0.0f) << i;
        EXPECT_EQ(values[i + 1].re, values[i].re) << i;
        EXPECT_EQ(values[i + 1].im, -values[i].im) << i;
        i += 1;
    }
}

// Whether an input is meant to have eigenvalues first-order perturbation theory separates (each
// farther from the others than κ·‖E‖₂ moves it), or some defective or clustered ones. The label
// is verified on each input (see `accuracy`): where it does not hold, the clustered check applies.
enum class Spectra { Separated, Clustered };

// Each check as a fraction of its bound; a correct result keeps every one at most 1.
struct Accuracy {
    double reconstruction = 0.0;
    double orthogonality = 0.0;
    double perturbation = 0.0;    // ‖E‖₂
    double schur_values = 0.0;    // the eigenvalues of T's diagonal blocks
    double read_out = 0.0;        // the eigenvalues `real_eigenvalues` returns
    double schur_trace = 0.0;     // the sum of T's block eigenvalues against trace(A)
    double read_out_trace = 0.0;  // the sum of the read-out against trace(A)
};

// The read-out takes the same reductions as the Schur form without accumulating Q, so its own
// backward error cannot be measured. Its rounding errors are another draw of the same kind as the
// Schur form's, and on one input the two draws differ: over 1000 draws of every family, on every
// instance, the read-out's error reached 5.4 times what κ(λ)·‖E‖₂ of the Schur form's E allows
// (a 5 × 5 triangular matrix's conjugate; the Schur form's own eigenvalues reach 1 of it, as
// the theory says). The factor is measured.
inline constexpr double read_out_spread = 12.0;

// The read-out's float result: a pair's imaginary part √|b|·√|c| takes three roundings of eps/2,
// its real part one: within 2·eps·|λ|.
inline constexpr double read_out_rounding = 2.0 * eps32;

// The sum of a spectrum, in double.
inline std::complex<double> sum_of(const Spectrum& values) {
    std::complex<double> s = 0.0;
    for (const auto& z : values) s += z;
    return s;
}

// Whether every reference value is farther from the others than twice what E can move it, so
// that the disc of radius 2·κ·‖E‖₂ around it holds exactly one computed value.
inline bool separated(const std::vector<ConditionedEigenvalue>& reference, double e) {
    for (std::size_t i = 0; i < reference.size(); ++i)
        for (std::size_t j = 0; j < reference.size(); ++j) {
            if (i == j) continue;
            const double gap = std::abs(reference[i].value - reference[j].value);
            if (!(2.0 * reference[i].condition * e < gap / 2)) return false;
        }
    return true;
}

// The accuracy of a Schur form `d` and read-out `values` of the n × n matrix `a`:
// - the backward errors: Q·T·Qᵀ against A, QᵀQ against I, and ‖E‖₂ (T exactly similar to A + E);
// - every value: separated eigenvalues within 2·κ(λ)·‖E‖₂ for T's blocks, whose eigenvalues are
//   exactly A + E's (2 doubles the first-order bound, which they reach), and within
//   read_out_spread·κ(λ)·‖E‖₂ + read_out_rounding·|λ| for the read-out; clustered or defective
//   ones (or a "separated" input whose values are not, on this draw): σ_min(A − μI) ≤ 2·‖E‖₂ for
//   T's (exactly ‖E‖₂ at most), and ≤ read_out_spread·‖E‖₂ + read_out_rounding·|μ| for the
//   read-out;
// - the multiplicities: the sum of each spectrum against trace(A), plus each read-out value's own
//   rounding.
//
// `share` scales the bound on ‖E‖₂ for a family whose backward error is a measured fraction of a
// dense matrix's (see its definition).
inline Accuracy accuracy(const std::vector<float>& a, std::size_t n, const omnar_ops::RealSchur& d,
                         std::span<const pellor::Complex<float>> values, Spectra spectra,
                         double share = 1.0) {
    const Dense matrix = dense(n, n, a), t = dense(n, n, d.t_values);
    const BackwardErrors backward = backward_errors(matrix, d.q_values, t);
    const double norm = frobenius(matrix);
    // ‖E‖₂, plus the backward error of the references themselves in double (dgeevx, zgesvd),
    // which alone remains when the Schur form is exact.
    const double e =
        backward.perturbation + double(n) * std::numeric_limits<double>::epsilon() * norm;
    Accuracy out{fraction_of(backward.reconstruction, reconstruction_bound(n)),
                 fraction_of(backward.orthogonality, orthogonality_bound(n)),
                 fraction_of(backward.perturbation, share * perturbation_bound * norm)};
    const Spectrum schur_values = block_eigenvalues(t), read_out = spectrum_of(values);

    double trace = 0.0, read_out_size = 0.0;
    for (std::size_t i = 0; i < n; ++i) trace += matrix(i, i);
    for (const auto& mu : read_out) read_out_size += std::abs(mu);
    out.schur_trace = fraction_of(std::abs(sum_of(schur_values) - trace), trace_bound(n) * norm);
    out.read_out_trace = fraction_of(std::abs(sum_of(read_out) - trace),
                                  trace_bound(n) * norm + read_out_rounding * read_out_size);

    if (spectra == Spectra::Separated) {
        const auto reference = lapack_conditioned_eigenvalues(n, a);
        if (separated(reference, e)) {
            Spectrum exact;
            for (const auto& r : reference) exact.push_back(r.value);
            out.schur_values = matched_distance(schur_values, exact, [&](std::size_t i) {
                return 2.0 * reference[i].condition * e;
            });
            out.read_out = matched_distance(read_out, exact, [&](std::size_t i) {
                return read_out_spread * reference[i].condition * e +
                       read_out_rounding * std::abs(exact[i]);
            });
            return out;
        }
    }
    std::map<std::pair<double, double>, double> known;  // a repeated value takes one SVD
    const auto distance_to_singular = [&](std::complex<double> mu) {
        if (std::isnan(mu.real()) || std::isnan(mu.imag())) return double(NAN);  // not for LAPACK
        const auto [at, added] = known.try_emplace({mu.real(), mu.imag()}, 0.0);
        if (added) at->second = smallest_singular_value(matrix, mu);
        return at->second;
    };
    for (const auto& mu : schur_values)
        out.schur_values = worse(out.schur_values, fraction_of(distance_to_singular(mu), 2 * e));
    for (const auto& mu : read_out)
        out.read_out = worse(out.read_out, fraction_of(distance_to_singular(mu),
                                                       read_out_spread * e +
                                                           read_out_rounding * std::abs(mu)));
    return out;
}

// Holds each check of `accuracy` to its bound, for the draw named `draw` of a family.
inline void record(test_support::Margins& margins, const Accuracy& accuracy,
                   std::string_view draw = {}) {
    margins.record_fraction("reconstruction", accuracy.reconstruction, draw);
    margins.record_fraction("orthogonality", accuracy.orthogonality, draw);
    margins.record_fraction("perturbation", accuracy.perturbation, draw);
    margins.record_fraction("schur_values", accuracy.schur_values, draw);
    margins.record_fraction("read_out", accuracy.read_out, draw);
    margins.record_fraction("schur_trace", accuracy.schur_trace, draw);
    margins.record_fraction("read_out_trace", accuracy.read_out_trace, draw);
}

// The Schur form and the eigenvalues of `a`: both succeed, T is in standard form, the read-out
// pairs conjugates, and every accuracy check holds.
inline void expect_accurate(test_support::Margins& margins, const std::vector<float>& a,
                            std::size_t n, Spectra spectra, std::string_view draw = {},
                            Order order = Order::RowMajor, double share = 1.0) {
    const auto matrix = make_matrix(n, n, a, order);
    const auto d = omnar_ops::schur::schur(matrix.view());
    const auto values = omnar_ops::schur::real_eigenvalues(matrix.view());
    EXPECT_TRUE(d) << error_text(d);
    EXPECT_TRUE(values) << error_text(values);
    if (!d || !values) return;
    expect_standard_form(dense(n, n, d->t_values));
    expect_conjugate_pairs(*values);
    record(margins, accuracy(a, n, *d, *values, spectra, share), draw);
}

// The same for one fixed input, a family of its own.
inline void expect_accurate(const std::string& name, const std::vector<float>& a, std::size_t n,
                            Spectra spectra) {
    test_support::Margins margins(name, "n" + std::to_string(n));
    expect_accurate(margins, a, n, spectra);
}

}  // namespace omnar_ops_test
