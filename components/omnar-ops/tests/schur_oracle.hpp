// Oracles for the real Schur form and the eigenvalues (beside the spectra of reference LAPACK
// in the kit): the distance between two spectra under the best one-to-one matching, the
// backward errors of a computed Schur form, T's standard form, and the accuracy a backward
// stable reduction must reach on each input, each check as a fraction of its bound.
//
// The bounds, in double, on a computed A ≈ Q·T·Qᵀ of float data (eps = float's epsilon):
// - ‖Q·T·Qᵀ − A‖_F ≤ c·√n·eps·‖A‖_F and ‖QᵀQ − I‖_F ≤ c·n·eps. Every column of A passes O(n)
//   reflections and rotations, each leaving a relative error of a few eps; they add up like a
//   random walk (the probabilistic rounding analysis of Higham and Mary), so each column comes
//   out with a relative error of about √n·eps: √n·eps·‖A‖_F for the product and, Q's n unit
//   columns having ‖Q‖_F = √n, n·eps for QᵀQ − I. The worst-case analysis (n²·eps) is far from
//   sharp. Both constants are measured (see `reconstruction_bound`, `orthogonality_bound`).
// - T is exactly similar, through the orthogonal polar factor U of Q (the orthogonal matrix
//   nearest Q), to A + E with E = U·T·Uᵀ − A, measured in double: T's eigenvalues are exactly
//   A + E's. Q's departure from orthogonality is inside E, not beside it.
// - An eigenvalue λ of A that perturbation theory separates from the others moves by at most
//   κ(λ)·‖E‖₂ to first order (κ = 1/|yᴴx| from dgeevx). A defective or clustered one does not
//   obey that; for it the bound is each computed value's own backward error: μ is an exact
//   eigenvalue of A + E exactly when σ_min(A − μI) ≤ ‖E‖₂.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/schur.hpp"
#include "pellor/complex.hpp"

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
// own within t·scale(i): the largest error under the best one-to-one matching. (Pairing each
// reference value greedily with the nearest value left over can pair across a cluster and
// report an error the values do not have.)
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
        }
    std::vector<double> levels = cost;
    std::ranges::sort(levels);
    std::size_t lo = 0, hi = levels.size() - 1;  // the answer is one of the levels
    if (!perfect_matching(cost, n, levels[hi])) return levels[hi];  // a NaN among ours
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (perfect_matching(cost, n, levels[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return levels[lo];
}

inline double spectrum_distance(const Spectrum& ours, const Spectrum& ref) {
    return matched_distance(ours, ref, [](std::size_t) { return 1.0; });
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

// x / bound, with 0 for an exact 0 (a bound of 0 allows nothing else).
inline double fraction(double x, double bound) { return x == 0.0 ? 0.0 : x / bound; }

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
    const auto svd = lapack_svd(n, n, std::vector<float>(q_values.begin(), q_values.end()));
    const Dense u = Dense{n, n, svd.u} * Dense{n, n, svd.vt};
    return {relative_residual(a, q * t * transpose(q)), orthogonality_residual(q),
            spectral_norm(u * t * transpose(u) - a)};
}

// c·√n·eps with c = 26, measured: over 300 draws of each randomised family, on every SIMD
// instance, ‖Q·T·Qᵀ − A‖_F / ‖A‖_F reached 11.5·√n·eps at n = 4 (3·√n·eps from n = 40 on).
inline double reconstruction_bound(std::size_t n) { return 26.0 * std::sqrt(double(n)) * eps32; }

// c·n·eps with c = 16, measured: the same draws reached 7.1·n·eps at n = 4 (2·n·eps from n = 40
// on).
inline double orthogonality_bound(std::size_t n) { return 16.0 * double(n) * eps32; }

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
            const double im = std::sqrt(std::max(0.0, -(p * p + t(i, i + 1) * t(i + 1, i))));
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

// Whether first-order perturbation theory holds for every eigenvalue (each separated from the
// others by much more than κ·‖E‖₂), or some are defective or clustered.
enum class Spectra { Separated, Clustered };

// Each check as a fraction of its bound; a correct result keeps every one at most 1.
struct Accuracy {
    double reconstruction = 0.0;
    double orthogonality = 0.0;
    double schur_values = 0.0;  // the eigenvalues of T's diagonal blocks
    double read_out = 0.0;      // the eigenvalues `real_eigenvalues` returns
};

// The read-out takes the same reductions as the Schur form without accumulating Q, so its own
// backward error cannot be measured. Its rounding errors are another draw of the same kind as the
// Schur form's (in units of κ(λ)·eps·‖A‖_F, both runs' eigenvalue errors averaged 2.4 and 2.5 over
// 300 draws of ScaledSpectra's 5 × 5 matrix, 1.3 and 1.4 of random 4 × 4 ones), and on one input
// the two draws differ: over 300 draws of each randomised family, on every instance, the
// read-out's error reached 4.4 times what κ(λ)·‖E‖₂ of the Schur form's E allows (the Schur
// form's own eigenvalues: 0.99 of it, as the theory says). The factor is measured.
inline constexpr double read_out_spread = 10.0;

// The read-out's float result: a pair's imaginary part √|b|·√|c| takes three roundings of eps/2,
// its real part one: within 2·eps·|λ|.
inline constexpr double read_out_rounding = 2.0 * eps32;

// The accuracy of a Schur form `d` and read-out `values` of the n × n matrix `a`:
// - separated eigenvalues: |μ − λ| ≤ 2·κ(λ)·‖E‖₂ for T's blocks, whose eigenvalues are exactly
//   A + E's (2 doubles the first-order bound, which they reach), and
//   ≤ read_out_spread·κ(λ)·‖E‖₂ + read_out_rounding·|λ| for the read-out;
// - clustered or defective ones: σ_min(A − μI) ≤ 2·‖E‖₂ for T's (exactly ‖E‖₂ at most), and
//   ≤ read_out_spread·‖E‖₂ + read_out_rounding·|μ| for the read-out.
inline Accuracy accuracy(const std::vector<float>& a, std::size_t n, const omnar_ops::RealSchur& d,
                         std::span<const pellor::Complex<float>> values, Spectra spectra) {
    const Dense matrix = dense(n, n, a), t = dense(n, n, d.t_values);
    const BackwardErrors backward = backward_errors(matrix, d.q_values, t);
    // ‖E‖₂, plus the backward error of the references themselves in double (dgeevx, zgesvd),
    // which alone remains when the Schur form is exact.
    const double e = backward.perturbation +
                     double(n) * std::numeric_limits<double>::epsilon() * frobenius(matrix);
    Accuracy out{fraction(backward.reconstruction, reconstruction_bound(n)),
                 fraction(backward.orthogonality, orthogonality_bound(n))};
    const Spectrum schur_values = block_eigenvalues(t), read_out = spectrum_of(values);
    if (spectra == Spectra::Separated) {
        const auto reference = lapack_conditioned_eigenvalues(n, a);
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
    std::map<std::pair<double, double>, double> known;  // a repeated value takes one SVD
    const auto distance_to_singular = [&](std::complex<double> mu) {
        const auto [at, added] = known.try_emplace({mu.real(), mu.imag()}, 0.0);
        if (added) at->second = smallest_singular_value(matrix, mu);
        return at->second;
    };
    for (const auto& mu : schur_values)
        out.schur_values =
            std::max(out.schur_values, fraction(distance_to_singular(mu), 2 * e));
    for (const auto& mu : read_out)
        out.read_out = std::max(out.read_out, fraction(distance_to_singular(mu),
                                                       read_out_spread * e +
                                                           read_out_rounding * std::abs(mu)));
    return out;
}

inline void expect_within_bounds(const Accuracy& accuracy) {
    EXPECT_LE(accuracy.reconstruction, 1.0) << "‖Q·T·Qᵀ − A‖_F / ‖A‖_F, in units of its bound";
    EXPECT_LE(accuracy.orthogonality, 1.0) << "‖QᵀQ − I‖_F, in units of its bound";
    EXPECT_LE(accuracy.schur_values, 1.0) << "the eigenvalues of T's blocks, in units of theirs";
    EXPECT_LE(accuracy.read_out, 1.0) << "the eigenvalues read out, in units of theirs";
}

// The Schur form and the eigenvalues of `a`: both succeed, T is in standard form, the read-out
// pairs conjugates, and every accuracy check holds.
inline void expect_accurate(const std::vector<float>& a, std::size_t n, Spectra spectra,
                                Order order = Order::RowMajor) {
    const auto matrix = make_matrix(n, n, a, order);
    const auto d = omnar_ops::schur::schur(matrix.view());
    const auto values = omnar_ops::schur::real_eigenvalues(matrix.view());
    EXPECT_TRUE(d) << error_text(d);
    EXPECT_TRUE(values) << error_text(values);
    if (!d || !values) return;
    expect_standard_form(dense(n, n, d->t_values));
    expect_conjugate_pairs(*values);
    expect_within_bounds(accuracy(a, n, *d, *values, spectra));
}

}  // namespace omnar_ops_test
