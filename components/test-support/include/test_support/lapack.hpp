// Reference LAPACK as the oracle of the factorization tests: each wrapper runs one routine on
// row-major data (doubles where the reference precision is wanted, floats where float LAPACK's
// own accuracy is the bar) and expects it to succeed.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numeric>
#include <span>
#include <type_traits>
#include <vector>

#include "test_support/dense.hpp"

namespace test_support {

// LAPACK's row interchanges (1-based: row i was swapped with row swaps[i], in order) as a
// permutation: row i of P·A is row perm[i] of A.
inline std::vector<std::size_t> permutation_from_swaps(std::span<const lapack_int> swaps) {
    std::vector<std::size_t> perm(swaps.size());
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    for (std::size_t i = 0; i < swaps.size(); ++i)
        std::swap(perm[i], perm[static_cast<std::size_t>(swaps[i] - 1)]);
    return perm;
}

// How many of the interchanges swap two distinct rows: their parity is the sign of P.
inline int interchange_count(std::span<const lapack_int> swaps) {
    int count = 0;
    for (std::size_t i = 0; i < swaps.size(); ++i) count += swaps[i] != lapack_int(i + 1);
    return count;
}

// sgetrf: packed factors L\U of the n × n matrix and the row interchanges.
struct LapackLu {
    std::vector<float> lu;
    std::vector<lapack_int> ipiv;
};

inline LapackLu lapack_lu(const std::vector<float>& a, std::size_t n) {
    LapackLu f{a, std::vector<lapack_int>(n)};
    const auto order = static_cast<lapack_int>(n);
    EXPECT_EQ(LAPACKE_sgetrf(LAPACK_ROW_MAJOR, order, order, f.lu.data(), order, f.ipiv.data()), 0);
    return f;
}

// spotrf: the lower Cholesky factor of the n × n matrix, zeros above the diagonal.
inline std::vector<float> lapack_cholesky(const std::vector<float>& a, std::size_t n) {
    std::vector<float> l = a;
    const auto order = static_cast<lapack_int>(n);
    EXPECT_EQ(LAPACKE_spotrf(LAPACK_ROW_MAJOR, 'L', order, l.data(), order), 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) l[i * n + j] = 0.0f;
    return l;
}

// sgeqrf: R on and above the diagonal, the reflectors' tails (unit heads) below it, and the
// min(m, n) scales.
struct LapackQr {
    std::vector<float> qr, tau;
};

inline LapackQr lapack_qr(const std::vector<float>& a, std::size_t m, std::size_t n) {
    LapackQr f{a, std::vector<float>(std::min(m, n))};
    if (m > 0 && n > 0) {
        EXPECT_EQ(
            LAPACKE_sgeqrf(LAPACK_ROW_MAJOR, static_cast<lapack_int>(m), static_cast<lapack_int>(n),
                           f.qr.data(), static_cast<lapack_int>(n), f.tau.data()),
            0);
    }
    return f;
}

// dgeqp3 in double: R on and above the diagonal and the column order (0-based).
struct LapackPivotedQr {
    std::vector<double> qr;
    std::vector<std::size_t> perm;
};

inline LapackPivotedQr lapack_pivoted_qr(const std::vector<float>& a, std::size_t m,
                                         std::size_t n) {
    LapackPivotedQr f{std::vector<double>(a.begin(), a.end()), {}};
    std::vector<lapack_int> jpvt(n, 0);
    std::vector<double> tau(std::min(m, n));
    EXPECT_EQ(LAPACKE_dgeqp3(LAPACK_ROW_MAJOR, m, n, f.qr.data(), n, jpvt.data(), tau.data()), 0);
    for (const lapack_int j : jpvt) f.perm.push_back(static_cast<std::size_t>(j - 1));
    return f;
}

// The thin SVD of reference LAPACK (dgesvd) in double: s descending, u [m, k], vt [k, n].
struct LapackSvd {
    std::vector<double> s, u, vt;
};

template <class Real>
LapackSvd lapack_svd(std::size_t m, std::size_t n, const std::vector<Real>& values) {
    const std::size_t k = std::min(m, n);
    std::vector<double> a(values.begin(), values.end()), superb(k);
    LapackSvd out{std::vector<double>(k), std::vector<double>(m * k), std::vector<double>(k * n)};
    if (std::ranges::any_of(a, [](double x) { return std::isnan(x); })) {
        // LAPACKE refuses a NaN and leaves its outputs as they were: NaN them all instead, so
        // that every measure taken from them comes out NaN.
        for (auto* part : {&out.s, &out.u, &out.vt}) std::ranges::fill(*part, NAN);
        return out;
    }
    EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'S', m, n, a.data(), n, out.s.data(),
                             out.u.data(), k, out.vt.data(), n, superb.data()),
              0);
    return out;
}

// The nearest matrix with orthonormal columns to q, in the 2-norm and the Frobenius norm: its
// polar factor X·Yᵀ, from q = X·Σ·Yᵀ. It is the exactly orthogonal factor a backward error is
// stated with.
inline Dense polar_factor(const Dense& q) {
    const auto svd = lapack_svd(q.rows, q.cols, q.v);
    const std::size_t k = std::min(q.rows, q.cols);
    return Dense{q.rows, k, svd.u} * Dense{k, q.cols, svd.vt};
}

// ‖a‖₂, the largest singular value (0 for an empty matrix).
inline double spectral_norm(const Dense& a) {
    if (a.rows == 0 || a.cols == 0) return 0.0;
    return lapack_svd(a.rows, a.cols, a.v).s.front();
}

// ‖E‖₂ for the E with A + E = P·M·Rᵀ exactly, P and R the polar factors of the computed U and V:
// the backward error of a two-sided reduction A ≈ U·M·Vᵀ (Hessenberg with V = U, bidiagonal, SVD,
// Schur), measured on the input. M's singular values (or eigenvalues, for V = U) are then exactly
// those of A + E, so Weyl's and Wedin's theorems bound the computed ones with this ‖E‖₂.
inline double two_sided_backward_error(const Dense& a, const Dense& u, const Dense& m,
                                       const Dense& v) {
    return spectral_norm(polar_factor(u) * m * transpose(polar_factor(v)) - a);
}

// Float LAPACK's singular values, descending: by QR iteration (sgesvd) and by divide and
// conquer (sgesdd). The two may differ in their last bits, so each test keeps the one it states.
inline std::vector<float> float_lapack_singular_values(std::size_t m, std::size_t n,
                                                       std::vector<float> a) {
    const std::size_t k = std::min(m, n);
    std::vector<float> s(k), superb(k);
    EXPECT_EQ(LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'N', 'N', static_cast<lapack_int>(m),
                             static_cast<lapack_int>(n), a.data(), static_cast<lapack_int>(n),
                             s.data(), nullptr, 1, nullptr, 1, superb.data()),
              0);
    return s;
}

inline std::vector<float> float_lapack_singular_values_dc(std::size_t m, std::size_t n,
                                                          std::vector<float> a) {
    std::vector<float> s(std::min(m, n));
    // The row-major m x n matrix is the column-major n x m transpose: the same singular values.
    EXPECT_EQ(LAPACKE_sgesdd(LAPACK_COL_MAJOR, 'N', static_cast<lapack_int>(n),
                             static_cast<lapack_int>(m), a.data(), static_cast<lapack_int>(n),
                             s.data(), nullptr, 1, nullptr, 1),
              0);
    return s;
}

// The eigenvalues of a symmetric n × n matrix, ascending (dsyev or ssyev, reading the `uplo`
// triangle).
template <class Real>
std::vector<Real> lapack_symmetric_eigenvalues(std::size_t n, const std::vector<float>& values,
                                               char uplo) {
    std::vector<Real> a(values.begin(), values.end()), w(n);
    const auto order = static_cast<lapack_int>(n);
    if constexpr (std::is_same_v<Real, double>) {
        EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', uplo, order, a.data(), order, w.data()), 0);
    } else {
        EXPECT_EQ(LAPACKE_ssyev(LAPACK_ROW_MAJOR, 'N', uplo, order, a.data(), order, w.data()), 0);
    }
    return w;
}

// The eigenvalues of a general matrix in LAPACK's order (a complex pair with its positive
// imaginary part first).
using Spectrum = std::vector<std::complex<double>>;

template <class Real>
Spectrum lapack_geev(std::size_t n, const std::vector<float>& values) {
    std::vector<Real> a(values.begin(), values.end()), wr(n), wi(n);
    int info = 0;
    if constexpr (std::is_same_v<Real, double>)
        info = LAPACKE_dgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, a.data(), n, wr.data(), wi.data(),
                             nullptr, 1, nullptr, 1);
    else
        info = LAPACKE_sgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, a.data(), n, wr.data(), wi.data(),
                             nullptr, 1, nullptr, 1);
    EXPECT_EQ(info, 0);
    Spectrum out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(wr[i], wi[i]);
    return out;
}

// Float LAPACK's eigenvalues (sgeev) of the float data.
inline Spectrum float_lapack_eigenvalues(std::size_t n, const std::vector<float>& values) {
    return lapack_geev<float>(n, values);
}

// An eigenvalue with its condition number 1/|yᴴx| (x, y its unit right and left eigenvectors): a
// perturbation E of the matrix moves it by at most condition·‖E‖₂, to first order.
struct ConditionedEigenvalue {
    std::complex<double> value;
    double condition;
};

// The eigenvalues of the float data in double (dgeevx, unbalanced, so the condition numbers are
// the matrix's own), in LAPACK's order.
inline std::vector<ConditionedEigenvalue> lapack_conditioned_eigenvalues(
    std::size_t n, const std::vector<float>& values) {
    std::vector<double> a(values.begin(), values.end()), wr(n), wi(n), vl(n * n), vr(n * n),
        scale(n), rconde(n), rcondv(n);
    const auto order = static_cast<lapack_int>(n);
    lapack_int ilo = 0, ihi = 0;
    double abnrm = 0;
    EXPECT_EQ(LAPACKE_dgeevx(LAPACK_ROW_MAJOR, 'N', 'V', 'V', 'E', order, a.data(), order,
                             wr.data(), wi.data(), vl.data(), order, vr.data(), order, &ilo, &ihi,
                             scale.data(), &abnrm, rconde.data(), rcondv.data()),
              0);
    std::vector<ConditionedEigenvalue> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({{wr[i], wi[i]}, 1.0 / rconde[i]});
    return out;
}

}  // namespace test_support
