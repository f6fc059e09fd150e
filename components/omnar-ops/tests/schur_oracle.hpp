// Oracles for the real Schur form and the eigenvalues (beside the spectra of reference LAPACK
// in the kit): the distance between two spectra, and the eigenvalues of T's diagonal blocks read
// independently of the routine's read-out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "host_matrix_support.hpp"
#include "pellor/complex.hpp"

namespace omnar_ops_test {

inline Spectrum spectrum_of(std::span<const pellor::Complex<float>> values) {
    Spectrum out;
    for (const auto& z : values) out.emplace_back(z.re, z.im);
    return out;
}

// The largest distance from a reference value to the nearest value of `ours` not yet taken.
inline double spectrum_distance(Spectrum ours, const Spectrum& ref) {
    if (ours.size() != ref.size()) return INFINITY;
    double worst = 0.0;
    for (const auto& r : ref) {
        std::size_t best = 0;
        double best_distance = INFINITY;
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (const double d = std::abs(ours[i] - r); d < best_distance) {
                best = i;
                best_distance = d;
            }
        worst = std::max(worst, best_distance);
        ours[best] = {INFINITY, 0.0};
    }
    return worst;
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
