// Oracles for the real Schur form and the eigenvalues (beside the spectra of reference LAPACK
// in the kit): the distance between two spectra, the bounds a backward stable reduction meets,
// and the eigenvalues of T's diagonal blocks read independently of the routine's read-out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "pellor/complex.hpp"

namespace omnar_ops_test {

inline Spectrum spectrum_of(std::span<const pellor::Complex<float>> values) {
    Spectrum out;
    for (const auto& z : values) out.emplace_back(z.re, z.im);
    return out;
}

// The largest of |z − ref[i]| / scale(i), z the value of `ours` nearest ref[i] among those no
// earlier reference value took.
template <class Scale>
double matched_distance(Spectrum ours, const Spectrum& ref, const Scale& scale) {
    if (ours.size() != ref.size()) return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const auto nearest = std::ranges::min_element(
            ours, {}, [&](const std::complex<double>& z) { return std::abs(z - ref[i]); });
        worst = std::max(worst, std::abs(*nearest - ref[i]) / scale(i));
        *nearest = {INFINITY, 0.0};
    }
    return worst;
}

// The largest distance from a reference value to the nearest value of `ours` not yet taken.
inline double spectrum_distance(Spectrum ours, const Spectrum& ref) {
    return matched_distance(std::move(ours), ref, [](std::size_t) { return 1.0; });
}

// A bound on ‖E‖_F where A + E = Q·T·Qᵀ, for a backward stable reduction in float32 of an
// n × n matrix: c·n·eps·‖A‖_F with c = 4. Over 300 random matrices of each structure the
// isolation tests use (n = 6 and 10), the largest entry of E stayed under 0.36 of it on every
// SIMD instance, and each eigenvalue's error under 0.31 of its condition number times it (float32
// LAPACK's sgeev: 0.25).
inline double backward_bound(std::size_t n, double frobenius_norm) {
    return 4.0 * double(n) * std::numeric_limits<float>::epsilon() * frobenius_norm;
}

// A bound on max |QᵀQ − I| for Q accumulated from float32 reflections and rotations: c·n·eps with
// c = 8 (the same matrices reached 3.2·n·eps).
inline double orthogonality_bound(std::size_t n) {
    return 8.0 * double(n) * std::numeric_limits<float>::epsilon();
}

// The largest distance from a reference eigenvalue to the nearest value of `ours` not yet
// taken, in units of that eigenvalue's condition number times `perturbation`: at most 1 when
// `ours` are the exact eigenvalues of a matrix within `perturbation` of the reference's, to
// first order.
inline double conditioned_distance(Spectrum ours,
                                   const std::vector<test_support::ConditionedEigenvalue>& ref,
                                   double perturbation) {
    Spectrum values;
    for (const auto& r : ref) values.push_back(r.value);
    return matched_distance(std::move(ours), values,
                            [&](std::size_t i) { return ref[i].condition * perturbation; });
}

inline void expect_same_spectrum(std::span<const pellor::Complex<float>> ours, const Spectrum& ref,
                                 double tol) {
    EXPECT_LT(spectrum_distance(spectrum_of(ours), ref), tol);
}

// The eigenvalues of T's diagonal blocks; every 2 × 2 block must hold a complex pair.
inline std::vector<pellor::Complex<float>> block_eigenvalues(const Dense& t) {
    std::vector<pellor::Complex<float>> out;
    const std::size_t n = t.rows;
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && t(i + 1, i) != 0.0) {
            const double tr = t(i, i) + t(i + 1, i + 1);
            const double det = t(i, i) * t(i + 1, i + 1) - t(i, i + 1) * t(i + 1, i);
            const double disc = tr * tr / 4 - det;
            EXPECT_LT(disc, 0.0) << "a 2 x 2 block is left only for a complex pair, at " << i;
            out.push_back({float(tr / 2), float(std::sqrt(-disc))});
            out.push_back({float(tr / 2), float(-std::sqrt(-disc))});
            if (i + 2 < n) {
                EXPECT_EQ(t(i + 2, i + 1), 0.0);
            }
            i += 2;
        } else {
            out.push_back({float(t(i, i)), 0.0f});
            i += 1;
        }
    }
    return out;
}

}  // namespace omnar_ops_test
