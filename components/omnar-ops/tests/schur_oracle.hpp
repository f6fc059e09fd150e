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
// - The values, one to one: each value the reference (dgeevx in double) resolves, simple or in a
//   cluster of a normal matrix, is given a computed value of its own within κ(λ)·‖E‖₂ times a
//   spread (first-order theory, κ = 1/|yᴴx| from dgeevx). A defective cluster, or a multiple
//   value, does not obey that: each of its slots takes a value whose own backward error is small
//   enough (μ is an exact eigenvalue of A + E exactly when σ_min(A − μI) ≤ ‖E‖₂), and how many
//   values fill them, and which, the sums of the values and of their squares hold against
//   trace(A) and trace(A²): a value lost from a cluster or repeated in place of another moves one
//   of them, a pair in place of another the second (the imaginary parts cancel in the first).
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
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

// The smallest t such that each reference value i can be given a computed value j of its own with
// cost[i·n + j] ≤ t: the largest cost under the best one-to-one matching (the bottleneck
// matching, by bisection over the costs). Pairing each reference value greedily with the
// nearest value left over can pair across a cluster and report an error the values do not have.
// A NaN cost never matches: it counts as ∞.
inline double bottleneck_matching(std::vector<double> cost, std::size_t n) {
    if (n == 0) return 0.0;
    for (double& c : cost)
        if (std::isnan(c)) c = INFINITY;
    std::vector<double> levels = cost;
    std::ranges::sort(levels);
    std::size_t lo = 0, hi = levels.size() - 1;  // the answer is one of the levels
    if (!perfect_matching(cost, n, levels[hi])) return INFINITY;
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

// Whether an input is meant to have eigenvalues first-order perturbation theory separates, or
// some defective or clustered ones. Every value takes the check its own reference value allows
// (see `resolved_by_reference`); on an input meant to be separated, a value that takes the
// clustered check is a fallback, counted per family (see `SchurFamily`).
enum class Spectra { Separated, Clustered };

// Each check as a fraction of its bound; a correct result keeps every one at most 1.
struct Accuracy {
    double reconstruction = 0.0;
    double orthogonality = 0.0;
    double perturbation = 0.0;        // ‖E‖₂
    double schur_values = 0.0;        // the eigenvalues of T's diagonal blocks, one to one
    double read_out = 0.0;            // the eigenvalues `real_eigenvalues` returns, one to one
    double schur_trace = 0.0;         // the sum of T's block eigenvalues against trace(A)
    double read_out_trace = 0.0;      // the sum of the read-out against trace(A)
    double read_out_power_sum = 0.0;  // the sum of the read-out's squares against trace(A²)
    std::size_t unresolved = 0;       // reference values left in a cluster (the clustered check)
};

// The read-out's float result: a pair's imaginary part √|b|·√|c| takes three roundings of eps/2,
// its real part one: within 2·eps·|λ|.
inline constexpr double read_out_rounding = 2.0 * eps32;

// The sum of a spectrum, and of its squares, in double.
inline std::complex<double> sum_of(const Spectrum& values) {
    std::complex<double> s = 0.0;
    for (const auto& z : values) s += z;
    return s;
}

inline std::complex<double> sum_of_squares(const Spectrum& values) {
    std::complex<double> s = 0.0;
    for (const auto& z : values) s += z * z;
    return s;
}

// trace(A²) = Σ_ij A_ij·A_ji, in double.
inline double trace_of_square(const Dense& a) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.rows; ++j) s += a(i, j) * a(j, i);
    return s;
}

// How far the reference's own values are from resolving a cluster: a value is resolved when it
// is farther from every other than `resolution_margin` times what the reference's backward error
// can move the two (κ·ε each, ε = n·eps_double·‖A‖_F for dgeevx). A simple value, or a close
// pair or a cluster of a normal matrix (κ ≈ 1), is then an accurate value of its own: its place
// is held one to one. A defective cluster is not: dgeevx splits a Jordan block of order m into m
// values on a circle of radius δ = ε^(1/m) with κ ≈ 1/(m·δ^(m−1)), so κ·ε ≈ δ/m, a 2π-th of their
// distance 2π·δ/m, whatever ε is; and a multiple semisimple value comes out as values ε apart.
// Both fall short of the margin by 3 and more: their values count only together (their sum and
// the sum of their squares) and each one's own backward error.
inline constexpr double resolution_margin = 10.0;

inline std::vector<bool> resolved_by_reference(const std::vector<ConditionedEigenvalue>& reference,
                                               double reference_error) {
    std::vector<bool> resolved(reference.size(), true);
    for (std::size_t i = 0; i < reference.size(); ++i)
        for (std::size_t j = 0; j < reference.size(); ++j) {
            if (i == j) continue;
            const double moves =
                (reference[i].condition + reference[j].condition) * reference_error;
            if (!(resolution_margin * moves < std::abs(reference[i].value - reference[j].value)))
                resolved[i] = false;
        }
    return resolved;
}

// One to one: the bottleneck matching of the computed values `ours` to the reference values,
// reference value i taking computed value j at cost
// - |μ_j − λ_i| / (spread·κ_i·e + rounding·|λ_i|) where the reference resolves λ_i (first-order
//   theory: a perturbation E moves λ_i by at most κ_i·‖E‖₂);
// - backward(j) = σ_min(A − μ_j·I) / (spread·e + rounding·|μ_j|) where it does not: a slot of the
//   cluster that any value with a small enough backward error fills (μ is an exact eigenvalue of
//   A + E exactly when σ_min(A − μI) ≤ ‖E‖₂). How many values fill the slots, and which, the
//   sums of the values and of their squares hold.
template <class Backward>
double one_to_one(const Spectrum& ours, const std::vector<ConditionedEigenvalue>& reference,
                  const std::vector<bool>& resolved, double spread, double e, double rounding,
                  const Backward& backward) {
    const std::size_t n = reference.size();
    if (ours.size() != n) return INFINITY;
    std::vector<double> slot(n, 0.0);  // backward(j), taken only where a slot needs it
    if (std::ranges::find(resolved, false) != resolved.end())
        for (std::size_t j = 0; j < n; ++j) slot[j] = backward(j);
    std::vector<double> cost(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const auto& r = reference[i];
            cost[i * n + j] =
                resolved[i]
                    ? fraction_of(std::abs(ours[j] - r.value),
                                  spread * r.condition * e + rounding * std::abs(r.value))
                    : slot[j];
        }
    return bottleneck_matching(std::move(cost), n);
}

// The Schur form's eigenvalues against the reference within 2.5 times what first-order theory
// allows: they reach the bound itself (dense matrices of order 3, 2 × 2 blocks), and 1.03 times it
// where values 1e-6 apart sit closer than twice what E moves them and second-order terms count
// (IdentityPlus1em6_8, AVX2, over 1000 draws).
inline constexpr double schur_values_spread = 2.5;

// The read-out's values take the same reductions as the Schur form without accumulating Q, so
// their own backward error cannot be measured: their errors are another draw of the same kind as
// the Schur form's, held to `read_out_spread(factor, n)` times what the Schur form's ‖E‖₂ allows.
// A value's first-order error is a projection of its backward error, yᴴ·E·x, which falls behind
// ‖E‖₂ as n grows (about as n^(−1/4) over the orders measured): the spread is factor·n^(−1/4), the
// factor measured on each family (its definition says on which input), as the worst of 1000 draws
// (OMNAR_TEST_DRAWS=1000, AVX2 and portable) times about 3.
inline double read_out_spread(double factor, std::size_t n) {
    return factor / std::pow(double(std::max<std::size_t>(n, 1)), 0.25);
}

// |Σμ² − trace(A²)| ≤ c·n^⅓·eps·‖A‖_F·‖A‖₂ for the read-out μ of A, plus each value's own
// rounding (2·read_out_rounding·|μ|² at most). Its values are A + F's for a backward error F of
// the size of E, and trace((A + F)²) − trace(A²) = 2·trace(A·F) + trace(F²): a sum of n² products
// of ‖A‖-sized and ‖F‖-sized entries of random sign (about eps·‖A‖_F·‖A‖₂ for a dense matrix),
// or, for a matrix near a multiple of I, 2·c·trace(F), which grows like the trace's error.
// Measured with OMNAR_TEST_DRAWS=1000 (AVX2 and portable): the worst, in eps·‖A‖_F·‖A‖₂, grows
// from 30 at order 4 (JordanSimilar) to 82 at 64 (IdentityPlus1em3), 16–21·n^⅓ at every order
// where the hard spectra run; random matrices stay farther inside (5·n^⅓ at order 150). The sum
// sees what the trace misses: the read-out of a cluster with a value repeated in place of
// another keeps the sum of the values (conjugate pairs cancel their imaginary parts), not the
// sum of their squares (±i twice and ±2i read as ±i, ±2i, ±2i moves it by 6).
inline double power_sum_bound(std::size_t n) { return 60.0 * std::cbrt(double(n)) * eps32; }

// The accuracy of a Schur form `d` and read-out `values` of the n × n matrix `a`:
// - the backward errors: Q·T·Qᵀ against A, QᵀQ against I, and ‖E‖₂ (T exactly similar to A + E);
// - every value, one to one (`one_to_one`) against reference LAPACK's (dgeevx in double): T's
//   within 2.5·κ(λ)·‖E‖₂, or a backward error σ_min(A − μI) ≤ 2.5·‖E‖₂ in a cluster (exactly
//   ‖E‖₂ at most); the read-out's within spread·κ(λ)·‖E‖₂ + read_out_rounding·|λ|, or
//   σ_min(A − μI) ≤ spread·‖E‖₂ + read_out_rounding·|μ| in a cluster (spread: the family's
//   `read_out_spread`);
// - the multiplicities: the sum of each spectrum against trace(A), and the read-out's sum of
//   squares against trace(A²), plus each read-out value's own rounding.
//
// `share` scales the bound on ‖E‖₂ for a family whose backward error is a measured fraction of a
// dense matrix's (see its definition).
inline Accuracy accuracy(const std::vector<float>& a, std::size_t n, const omnar_ops::RealSchur& d,
                         std::span<const pellor::Complex<float>> values, double spread,
                         double share = 1.0) {
    const Dense matrix = dense(n, n, a), t = dense(n, n, d.t_values);
    const BackwardErrors backward = backward_errors(matrix, d.q_values, t);
    const double norm = frobenius(matrix);
    // ‖E‖₂, plus the backward error of the references themselves in double (dgeevx, zgesvd),
    // which alone remains when the Schur form is exact.
    const double reference_error = double(n) * std::numeric_limits<double>::epsilon() * norm;
    const double e = backward.perturbation + reference_error;
    Accuracy out{fraction_of(backward.reconstruction, reconstruction_bound(n)),
                 fraction_of(backward.orthogonality, orthogonality_bound(n)),
                 fraction_of(backward.perturbation, share * perturbation_bound * norm)};
    const Spectrum schur_values = block_eigenvalues(t), read_out = spectrum_of(values);

    double trace = 0.0, read_out_size = 0.0, read_out_squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) trace += matrix(i, i);
    for (const auto& mu : read_out) {
        read_out_size += std::abs(mu);
        read_out_squares += std::norm(mu);
    }
    out.schur_trace = fraction_of(std::abs(sum_of(schur_values) - trace), trace_bound(n) * norm);
    out.read_out_trace = fraction_of(std::abs(sum_of(read_out) - trace),
                                     trace_bound(n) * norm + read_out_rounding * read_out_size);
    out.read_out_power_sum = fraction_of(
        std::abs(sum_of_squares(read_out) - trace_of_square(matrix)),
        power_sum_bound(n) * norm * spectral_norm(matrix) +
            2.0 * read_out_rounding * (1.0 + read_out_rounding) * read_out_squares);

    const auto reference = lapack_conditioned_eigenvalues(n, a);
    const std::vector<bool> resolved = resolved_by_reference(reference, reference_error);
    out.unresolved = static_cast<std::size_t>(std::ranges::count(resolved, false));
    std::map<std::pair<double, double>, double> known;  // a repeated value takes one SVD
    const auto distance_to_singular = [&](std::complex<double> mu) {
        if (std::isnan(mu.real()) || std::isnan(mu.imag())) return double(NAN);  // not for LAPACK
        const auto [at, added] = known.try_emplace({mu.real(), mu.imag()}, 0.0);
        if (added) at->second = smallest_singular_value(matrix, mu);
        return at->second;
    };
    const double slot = schur_values_spread * e;
    out.schur_values = one_to_one(
        schur_values, reference, resolved, schur_values_spread, e, 0.0,
        [&](std::size_t j) { return fraction_of(distance_to_singular(schur_values[j]), slot); });
    out.read_out =
        one_to_one(read_out, reference, resolved, spread, e, read_out_rounding, [&](std::size_t j) {
            return fraction_of(distance_to_singular(read_out[j]),
                               spread * e + read_out_rounding * std::abs(read_out[j]));
        });
    return out;
}

// The read-out factors (`read_out_spread`) of the families of random dense matrices
// (SchurAgainstLapack and RandomSpectra; set by SchurAgainstLapack at order 3), of 2 × 2
// matrices (TwoByTwoBlocks, set by NearlyEqualDiagonal) and of matrices whose zeros isolate
// eigenvalues (SchurIsolation, set by BlockLower2).
inline constexpr double dense_read_out_factor = 10.5;
inline constexpr double two_by_two_read_out_factor = 1.0;
inline constexpr double isolation_read_out_factor = 2.4;

// A family of inputs: its margins (a margin line per check), the factor of its read-out's spread
// (`read_out_spread`), measured on the family, and its share of the dense bound on ‖E‖₂. Of the
// values of its inputs meant to be separated it counts those the reference leaves in a cluster
// (they take the clustered check), and prints one line `fallback FAMILY SIZE COUNT VALUES` with
// the margins.
class SchurFamily {
public:
    SchurFamily(std::string name, std::string size, double read_out_factor, double share = 1.0)
        : margins(name, size), read_out_factor(read_out_factor), share(share),
          name_(std::move(name)), size_(std::move(size)) {}
    SchurFamily(const SchurFamily&) = delete;
    SchurFamily& operator=(const SchurFamily&) = delete;
    ~SchurFamily() {
        if (!test_support::measuring_margins() || separated_values_ == 0) return;
        std::printf("fallback %s %s %zu %zu\n", name_.c_str(), size_.c_str(), fallen_back_,
                    separated_values_);
        std::fflush(stdout);
    }

    // Holds each check of `accuracy` to its bound, for the draw named `draw`.
    void record(const Accuracy& accuracy, std::size_t n, Spectra spectra,
                std::string_view draw = {}) {
        margins.record_fraction("reconstruction", accuracy.reconstruction, draw);
        margins.record_fraction("orthogonality", accuracy.orthogonality, draw);
        margins.record_fraction("perturbation", accuracy.perturbation, draw);
        margins.record_fraction("schur_values", accuracy.schur_values, draw);
        margins.record_fraction("read_out", accuracy.read_out, draw);
        margins.record_fraction("schur_trace", accuracy.schur_trace, draw);
        margins.record_fraction("read_out_trace", accuracy.read_out_trace, draw);
        margins.record_fraction("read_out_power_sum", accuracy.read_out_power_sum, draw);
        if (spectra == Spectra::Separated) {
            separated_values_ += n;
            fallen_back_ += accuracy.unresolved;
        }
    }

    test_support::Margins margins;
    const double read_out_factor, share;

private:
    std::string name_, size_;
    std::size_t separated_values_ = 0, fallen_back_ = 0;
};

// The Schur form and the eigenvalues of `a`: both succeed, T is in standard form, the read-out
// pairs conjugates, and every accuracy check holds.
inline void expect_accurate(SchurFamily& family, const std::vector<float>& a, std::size_t n,
                            Spectra spectra, std::string_view draw = {},
                            Order order = Order::RowMajor) {
    const auto matrix = make_matrix(n, n, a, order);
    const auto d = omnar_ops::schur::schur(matrix.view());
    const auto values = omnar_ops::schur::real_eigenvalues(matrix.view());
    EXPECT_TRUE(d) << error_text(d);
    EXPECT_TRUE(values) << error_text(values);
    if (!d || !values) return;
    expect_standard_form(dense(n, n, d->t_values));
    expect_conjugate_pairs(*values);
    family.record(
        accuracy(a, n, *d, *values, read_out_spread(family.read_out_factor, n), family.share), n,
        spectra, draw);
}

// The same for one fixed input, a family of its own.
inline void expect_accurate(const std::string& name, const std::vector<float>& a, std::size_t n,
                            Spectra spectra, double read_out_factor) {
    SchurFamily family(name, "n" + std::to_string(n), read_out_factor);
    expect_accurate(family, a, n, spectra);
}

}  // namespace omnar_ops_test
