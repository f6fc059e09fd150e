// Oracles for the real Schur form and the eigenvalues: the spectra of reference LAPACK in
// double (dgeev) and in float (sgeev, the accuracy to meet), the distance between two spectra,
// and the eigenvalues of T's diagonal blocks read independently of the routine's read-out.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "pellor/complex.hpp"
#include "spectral_oracle.hpp"

namespace omnar_ops_test {

using Spectrum = std::vector<std::complex<double>>;

template <class Real>
Spectrum lapack_geev(std::size_t n, const std::vector<float>& values) {
    std::vector<Real> a(values.begin(), values.end()), wr(n), wi(n);
    int info = 0;
    if constexpr (std::is_same_v<Real, double>)
        info = LAPACKE_dgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, a.data(), n, wr.data(), wi.data(), nullptr, 1, nullptr, 1);
    else
        info = LAPACKE_sgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, a.data(), n, wr.data(), wi.data(), nullptr, 1, nullptr, 1);
    EXPECT_EQ(info, 0);
    Spectrum out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(wr[i], wi[i]);
    return out;
}

// The reference spectrum (dgeev) and float LAPACK's (sgeev) of the same float data.
inline Spectrum lapack_eigenvalues(std::size_t n, const std::vector<float>& values) {
    return lapack_geev<double>(n, values);
}
inline Spectrum float_lapack_eigenvalues(std::size_t n, const std::vector<float>& values) {
    return lapack_geev<float>(n, values);
}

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

inline void expect_same_spectrum(std::span<const pellor::Complex<float>> ours, const Spectrum& ref, double tol) {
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

inline double frobenius(std::span<const float> values) {
    double s = 0.0;
    for (const float x : values) s += double(x) * x;
    return std::sqrt(s);
}

}  // namespace omnar_ops_test
