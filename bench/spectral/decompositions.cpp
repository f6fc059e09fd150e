// The host decompositions against the LAPACK routines that compute the same factors, both
// single-threaded: OpenBLAS's LAPACK (OpenBLAS kernels under reference-LAPACK drivers). Each
// row times the best of several runs on one seeded matrix and prints ours, the peer's and the
// ratio ours / peer (below 1 is faster). Pairs:
//   col-piv QR (Q and R)      sgeqp3 + sorgqr
//   Hessenberg (Q and H)      sgehrd + sorghr
//   Schur form (Q and T)      sgees with Schur vectors
//   eigenvalues               sgeev without vectors
//   bidiagonal (U, B, V)      sgebrd + two sorgbr
//   SVD (bidiagonal QR)       sgesvd, thin U and Vᵀ
//   singular values           sgesvd without vectors
// The Jacobi solvers, whose cost is their number of steps, follow in a table of their own that
// also prints that number (rotations, or sweeps over all column pairs):
//   symmetric eigen (Jacobi)  ssyevd with vectors
//   Jacobi SVD                sgesdd, thin U and Vᵀ
//   pseudo-inverse            sgesdd, then V·diag(1/s)·Uᵀ by sgemm
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"
#include "omnar_ops/col_piv_qr.hpp"
#include "omnar_ops/eigen.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "omnar_ops/schur.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> random_matrix(std::size_t n, bool symmetric) {
    std::mt19937 engine(static_cast<unsigned>(n) * 7919u);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> a(n * n);
    for (auto& x : a) x = uniform(engine);
    if (symmetric)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
    return a;
}

// Best wall time in milliseconds over enough runs to fill about 0.3 s (3 to 50 runs; a single
// one when it alone takes more than 2 s).
double best_ms(const std::function<void()>& run) {
    double best = 1e300, total = 0;
    for (int i = 0; i < 50 && ((i < 3 && total < 2000.0) || total < 300.0); ++i) {
        const auto start = Clock::now();
        run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    return best;
}

omnar::ArrayView square_view(const std::vector<float>& a, std::size_t n) {
    return omnar::ArrayView(a, omnar::Layout<2>{{n, n}, {static_cast<std::int64_t>(n), 1}, 0});
}

// `count`, when given, runs ours once more and returns its number of steps for the last column.
void row(const char* name, std::size_t n, const std::function<void(const omnar::ArrayView&)>& ours,
         const std::function<void(std::vector<float>&)>& peer, bool symmetric = false,
         const std::function<std::size_t(const omnar::ArrayView&)>& count = nullptr) {
    const auto a = random_matrix(n, symmetric);
    const omnar::ArrayView view = square_view(a, n);
    const double ours_ms = best_ms([&] { ours(view); });
    const double peer_ms = best_ms([&] {
        std::vector<float> work = a;
        peer(work);
    });
    std::printf("%-26s %5zu %12.3f %12.3f %8.2f", name, n, ours_ms, peer_ms, ours_ms / peer_ms);
    if (count) std::printf(" %10zu", count(view));
    std::printf("\n");
}

template <class R>
void require(const R& result) {
    if (!result) {
        std::fprintf(stderr, "a host routine failed\n");
        std::exit(1);
    }
}

// The Jacobi solvers beside LAPACK's divide-and-conquer drivers, with their step counts:
// classical Jacobi takes O(n²) rotations of O(n) each, one-sided Jacobi O(n²) pair passes of
// O(n) per sweep, so both times should grow like n³ (times the sweeps, for the SVD).
void jacobi_solvers() {
    std::printf("\n%-26s %5s %12s %12s %8s %10s\n", "Jacobi solver", "n", "ours ms", "peer ms",
                "ratio", "steps");
    for (const std::size_t n : {64, 256, 512}) {
        const int ni = static_cast<int>(n);
        std::vector<float> w(n), s(n), u(n * n), vt(n * n), p(n * n);
        const auto sgesdd = [&](std::vector<float>& a) {
            LAPACKE_sgesdd(LAPACK_ROW_MAJOR, 'S', ni, ni, a.data(), ni, s.data(), u.data(), ni,
                           vt.data(), ni);
        };
        row(
            "symmetric eigen rotations", n,
            [](const auto& v) { require(omnar_ops::eigen::symmetric_eigen_jacobi(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_ssyevd(LAPACK_ROW_MAJOR, 'V', 'U', ni, a.data(), ni, w.data());
            },
            true,
            [](const auto& v) { return omnar_ops::eigen::symmetric_eigen_jacobi(v)->rotations; });
        row(
            "Jacobi SVD sweeps", n,
            [](const auto& v) {
                require(omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(v, 0.0f));
            },
            sgesdd, false,
            [](const auto& v) {
                int sweeps = 0;
                require(
                    omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(v, 0.0f, &sweeps));
                return static_cast<std::size_t>(sweeps);
            });
        row(
            "pseudo-inverse sweeps", n,
            [](const auto& v) { require(omnar_ops::pseudoinverse::pinv(v)); },
            [&](std::vector<float>& a) {
                sgesdd(a);
                const float cutoff = float(n) * std::numeric_limits<float>::epsilon() * s[0];
                for (std::size_t i = 0; i < n; ++i)  // Vᵀ's row i scaled by 1/s[i]
                    for (std::size_t j = 0; j < n; ++j)
                        vt[i * n + j] *= s[i] > cutoff ? 1.0f / s[i] : 0.0f;
                cblas_sgemm(CblasRowMajor, CblasTrans, CblasTrans, ni, ni, ni, 1.0f, vt.data(), ni,
                            u.data(), ni, 0.0f, p.data(), ni);
            },
            false,
            [](const auto& v) {
                int sweeps = 0;
                require(
                    omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance(v, 0.0f, &sweeps));
                return static_cast<std::size_t>(sweeps);
            });
    }
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    std::printf("peer: %s, 1 thread\n", openblas_get_config());
    std::printf("%-26s %5s %12s %12s %8s\n", "routine", "n", "ours ms", "peer ms", "ratio");
    for (const std::size_t n : {64, 128, 256}) {
        const int ni = static_cast<int>(n);
        std::vector<float> tau(n), wr(n), wi(n), s(n), q(n * n), vt(n * n), superb(n), e(n),
            taup(n);
        std::vector<lapack_int> jpvt(n);
        lapack_int sdim = 0;

        row(
            "col-piv QR", n,
            [](const auto& v) { require(omnar_ops::col_piv_qr::decompose::factor(v)); },
            [&](std::vector<float>& a) {
                std::fill(jpvt.begin(), jpvt.end(), 0);
                LAPACKE_sgeqp3(LAPACK_ROW_MAJOR, ni, ni, a.data(), ni, jpvt.data(), tau.data());
                q = a;
                LAPACKE_sorgqr(LAPACK_ROW_MAJOR, ni, ni, ni, q.data(), ni, tau.data());
            });
        row(
            "Hessenberg", n, [](const auto& v) { require(omnar_ops::hessenberg::hessenberg(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgehrd(LAPACK_ROW_MAJOR, ni, 1, ni, a.data(), ni, tau.data());
                q = a;
                LAPACKE_sorghr(LAPACK_ROW_MAJOR, ni, 1, ni, q.data(), ni, tau.data());
            });
        row(
            "Schur form", n, [](const auto& v) { require(omnar_ops::schur::schur(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgees(LAPACK_ROW_MAJOR, 'V', 'N', nullptr, ni, a.data(), ni, &sdim,
                              wr.data(), wi.data(), q.data(), ni);
            });
        row(
            "eigenvalues", n, [](const auto& v) { require(omnar_ops::schur::real_eigenvalues(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgeev(LAPACK_ROW_MAJOR, 'N', 'N', ni, a.data(), ni, wr.data(), wi.data(),
                              nullptr, 1, nullptr, 1);
            });
        row(
            "bidiagonal", n,
            [](const auto& v) { require(omnar_ops::bidiagonal::bidiagonalize(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgebrd(LAPACK_ROW_MAJOR, ni, ni, a.data(), ni, s.data(), e.data(),
                               tau.data(), taup.data());
                q = a;
                LAPACKE_sorgbr(LAPACK_ROW_MAJOR, 'Q', ni, ni, ni, q.data(), ni, tau.data());
                LAPACKE_sorgbr(LAPACK_ROW_MAJOR, 'P', ni, ni, ni, a.data(), ni, taup.data());
            });
        row(
            "SVD (bidiagonal QR)", n,
            [](const auto& v) { require(omnar_ops::bidiagonal_qr::svd_decompose(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'S', 'S', ni, ni, a.data(), ni, s.data(), q.data(),
                               ni, vt.data(), ni, superb.data());
            });
        row(
            "singular values", n,
            [](const auto& v) { require(omnar_ops::bidiagonal_qr::singular_values(v)); },
            [&](std::vector<float>& a) {
                LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'N', 'N', ni, ni, a.data(), ni, s.data(), nullptr,
                               1, nullptr, 1, superb.data());
            });
    }
    jacobi_solvers();
    return 0;
}
