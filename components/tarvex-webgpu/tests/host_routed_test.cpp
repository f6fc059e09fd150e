// The host-routed decompositions and matrix functions: each one's factors satisfy its identity
// (or match reference LAPACK) for a plain operand and for views the layout alone describes
// (transposed, offset inside a larger buffer); the empty cases; the operand checks and the host
// failures with their exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/host_routed/host_routed.hpp"
#include "tarvex_webgpu/application/linalg/host_matrix_functions.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using namespace testing;

// The buffer's values as a rows x cols matrix.
Dense downloaded(const WebGpuBuffer<float>& buffer, std::size_t rows, std::size_t cols) {
    // Reads the buffer as tightly packed row-major values, so it suits the results, while operands
    // seen through a strided or offset layout go through logical instead.
    return dense(rows, cols, download(buffer));
}

// The logical matrix a view shows, row-major.
std::vector<float> logical(const std::vector<float>& storage, const Layout<2>& layout) {
    // The output is packed whatever the strides and offset were, so callers can index it as [i *
    // cols + j]. It gives the tests an expected matrix worked out on the host, without relying on
    // how the library walks the view.
    std::vector<float> out;
    for (std::size_t i = 0; i < layout.shape[0]; ++i) {
        for (std::size_t j = 0; j < layout.shape[1]; ++j)
            out.push_back(testing::element_at(storage, layout, i, j));
    }
    return out;
}

// A = Q·X·Qᵀ with Q orthogonal and X zero under its first subdiagonal (Hessenberg; a real Schur
// form is also quasi-triangular, which its own tests check).
void expect_hessenberg_similarity(const Dense& q, const Dense& x, const Dense& a) {
    // Orthogonality is checked on its own because the product below uses Qᵀ as the inverse of Q.
    // Without it, a Q and X that merely multiply out to A would pass without being a similarity.
    EXPECT_LE(orthogonality_error(q), 1e-5);
    // Rows 0 and 1 have nothing under the first subdiagonal, so the scan starts at row 2. Row 3,
    // for example, must be zero in columns 0 and 1, while column 2 is the subdiagonal and stays
    // free.
    for (std::size_t i = 2; i < x.rows; ++i) {
        for (std::size_t j = 0; j + 1 < i; ++j) EXPECT_NEAR(x(i, j), 0.0, 1e-6);
    }
    EXPECT_LT(max_abs_diff(q * x * transpose(q), a), 1e-5);
}

// An operand: its buffer and the layout it is seen through.
struct RoutedOperand {
    // Printed through SCOPED_TRACE, so a failed check tells which view of the matrix was in use.
    const char* name;
    // What is uploaded, in full, including any elements the layout skips.
    std::vector<float> storage;
    Layout<2> layout;
};

// A 6 x 6 matrix three ways: dense; as the transpose of the stored matrix; and at offset 7 with
// row stride 8 inside a buffer holding more than the view reaches.
std::vector<RoutedOperand> square_operands(const std::vector<float>& a, std::size_t n) {
    // The view's last element lies at 7 + (n - 1) * 8 + (n - 1): offset 52 of 57 elements for n =
    // 6, and 61 of 65 for n = 7. Some filler therefore remains behind the view as well as in front
    // of it. The row stride of 8 means n must not exceed 8, or the rows would overlap.
    std::vector<float> padded(n * 8 + 9, 99.0F);
    for (std::size_t i = 0; i < n; ++i) {
        // The elements before offset 7 and the gaps between rows keep the value 99. A routine that
        // ignores the offset or stride picks some of them up and misses the tolerances by far.
        for (std::size_t j = 0; j < n; ++j) padded[7 + i * 8 + j] = a[i * n + j];
    }
    const auto stride = static_cast<std::int64_t>(n);
    // The dense and padded views show the same matrix, and the transposed one shows its transpose:
    // element (0, 1) is read at offset n, which is a[n], the stored element (1, 0). Callers must
    // therefore compare with logical(op.storage, op.layout) and not with the matrix they passed
    // in.
    return {{"dense", a, row_major(n, n)},
            {"transposed", a, {{n, n}, {1, stride}, 0}},
            {"padded_view", padded, {{n, n}, {8, 1}, 7}}};
}

// For a symmetric matrix the transposed operand shows the same values as the dense one, so those
// tests exercise the strides while the expected matrix stays the same.
std::vector<float> symmetric(std::size_t n, unsigned seed) {
    return testing::symmetrized(testing::random_matrix(n, n, seed), n);
}

TEST(HostRouted, HessenbergAndSchurReproduceTheViewedMatrix) {
    const std::size_t n = 6;
    for (const RoutedOperand& op : square_operands(testing::random_matrix(n, n, 91), n)) {
        SCOPED_TRACE(op.name);
        // The reference is rebuilt for each view, since the transposed operand is a different
        // matrix with different factors.
        const Dense a = dense(n, n, logical(op.storage, op.layout));
        // Both decompositions read this one buffer. If the first call changed it, the Schur
        // factors would no longer reproduce the matrix taken from the host copy.
        const WebGpuBuffer<float> buffer = upload(op.storage);

        auto hess = decomposition::hessenberg::hessenberg(test_device(), {buffer, op.layout});
        // Stops the test on failure, because the lines below dereference the result. The streamed
        // error text is evaluated only when the assertion fails.
        ASSERT_TRUE(hess) << text_of(hess.error());
        ASSERT_EQ(hess->n, n);
        // Q and H are both full n x n buffers, so the entries under the subdiagonal have to be
        // written as zeros and cannot hold leftovers of the reduction.
        expect_hessenberg_similarity(downloaded(hess->q, n, n), downloaded(hess->h, n, n), a);

        auto schur = decomposition::schur::schur(test_device(), {buffer, op.layout});
        ASSERT_TRUE(schur) << text_of(schur.error());
        ASSERT_EQ(schur->n, n);
        // The same check serves the Schur factors, because a quasi-triangular T is also zero under
        // its first subdiagonal.
        expect_hessenberg_similarity(downloaded(schur->q, n, n), downloaded(schur->t, n, n), a);
    }
}

TEST(HostRouted, EigenvaluesMatchLapack) {
    const std::size_t n = 7;
    for (const RoutedOperand& op : square_operands(testing::random_matrix(n, n, 92), n)) {
        SCOPED_TRACE(op.name);
        auto values =
            decomposition::eigen::eigenvalues(test_device(), {upload(op.storage), op.layout});
        ASSERT_TRUE(values) << text_of(values.error());
        ASSERT_EQ(values->len, n);
        // Each eigenvalue is a pair of floats, real then imaginary, so the seven values take 7 * 8
        // = 56 bytes on the device.
        std::vector<pellor::Complex<float>> ours(n);
        ASSERT_TRUE(test_device().stage_and_read<pellor::Complex<float>>(values->buffer, n * 8,
                                                                         n * 8, ours));

        testing::Spectrum want =
            testing::float_lapack_eigenvalues(n, logical(op.storage, op.layout));
        // std::complex has no ordering of its own. Real parts are compared first, and only exactly
        // equal ones fall through to the imaginary part, so 2 - 1i sorts before 2 + 1i.
        const auto by_parts = [](const std::complex<double>& x, const std::complex<double>& y) {
            return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
        };
        testing::Spectrum got;
        // Walks the list in steps of one for a real eigenvalue and two for a conjugate pair. With
        // 1, 2 + 1i, 2 - 1i, step i = 0 takes the first value alone, and step i = 1 takes both
        // members of the pair and leaves i at 2 for the loop to advance.
        for (std::size_t i = 0; i < n; ++i) {
            got.emplace_back(ours[i].re, ours[i].im);
            // Looks only at the value that opens a step. The second member of a pair, with its
            // negative imaginary part, is consumed further down and never reaches this check.
            if (i + 1 < n && ours[i].im != 0.0F) {
                EXPECT_GT(ours[i].im, 0.0F) << "a pair lists +i first";
            }
            // The increment comes before the second emplace_back, so that call reads the conjugate
            // partner. Without the skip, the partner would open the next step and fail the sign
            // check.
            if (ours[i].im > 0.0F) ++i, got.emplace_back(ours[i].re, ours[i].im);
        }
        // Sorting both lists removes any dependence on the order in which the two solvers find the
        // eigenvalues. The pair order was already checked above, before sorting discards it.
        std::sort(got.begin(), got.end(), by_parts);
        std::sort(want.begin(), want.end(), by_parts);
        // The difference is complex, so std::abs gives its modulus and one bound covers the real
        // and imaginary parts together.
        for (std::size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(got[i] - want[i]), 1e-4) << i;
    }
}

TEST(HostRouted, SymmetricEigenMatchesLapackAndDiagonalises) {
    const std::size_t n = 6;
    for (const RoutedOperand& op : square_operands(symmetric(n, 93), n)) {
        SCOPED_TRACE(op.name);
        auto eig = decomposition::eigen::symmetric_eigen_jacobi(test_device(),
                                                                {upload(op.storage), op.layout});
        ASSERT_TRUE(eig) << text_of(eig.error());
        ASSERT_EQ(eig->n, n);
        // The result carries the eigenvalues twice, in a device buffer and in a host copy. They
        // are compared exactly because moving floats to the device and back must not round them.
        EXPECT_EQ(download(eig->eigenvalues), eig->host.eigenvalues);
        const std::vector<float> vectors = download(eig->eigenvectors);
        EXPECT_TRUE(
            std::equal(vectors.begin(), vectors.end(), eig->host.eigenvectors.storage().begin()));

        // Only the lower triangle is read, as 'L' asks, which is enough for a symmetric matrix.
        // LAPACK returns the eigenvalues in ascending order and the comparison goes position by
        // position, so ours must ascend too.
        const std::vector<float> w =
            testing::lapack_symmetric_eigenvalues<float>(n, logical(op.storage, op.layout), 'L');
        EXPECT_LT(max_abs_diff(eig->host.eigenvalues, w), 1e-5);
        // A·V = V·diag(λ)
        const Dense v = dense(n, n, vectors);
        // A is the matrix seen through the layout, so eigenvectors computed from the raw storage
        // order or from the filler would not satisfy the identity.
        const Dense av = dense(n, n, logical(op.storage, op.layout)) * v;
        for (std::size_t i = 0; i < n; ++i) {
            // Column j of V belongs to eigenvalue j, so column j of A·V must be that column scaled
            // by w[j]. This ties the order of the vectors to LAPACK's order of values. The sign of
            // a vector does not matter, because it cancels on both sides.
            for (std::size_t j = 0; j < n; ++j) ASSERT_NEAR(av(i, j), v(i, j) * w[j], 1e-5);
        }
    }
}

TEST(HostRouted, BunchKaufmanReproducesThePermutedMatrix) {
    const std::size_t n = 6;
    for (const RoutedOperand& op : square_operands(symmetric(n, 94), n)) {
        SCOPED_TRACE(op.name);
        auto bk = decomposition::bunch_kaufman::bunch_kaufman(test_device(),
                                                              {upload(op.storage), op.layout});
        ASSERT_TRUE(bk) << text_of(bk.error());
        ASSERT_EQ(bk->n, n);
        // The length is checked before the loop below uses the permutation as an index.
        ASSERT_EQ(bk->perm.size(), n);
        const Dense l = downloaded(bk->l, n, n);
        // D is downloaded as a full matrix and not as a diagonal, because Bunch-Kaufman pivoting
        // may leave symmetric 2 x 2 blocks on its diagonal.
        const Dense ldl = l * downloaded(bk->d, n, n) * transpose(l);
        const std::vector<float> a = logical(op.storage, op.layout);
        for (std::size_t i = 0; i < n; ++i) {
            // One permutation moves rows and columns alike, which keeps the matrix symmetric. If
            // perm began 2, 0, then entry (0, 1) of L·D·Lᵀ would have to equal A(2, 0).
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_NEAR(ldl(i, j), a[bk->perm[i] * n + bk->perm[j]], 1e-5);
        }
    }
}

TEST(HostRouted, FullPivotLuReproducesThePermutedMatrix) {
    const std::size_t n = 6;
    for (const RoutedOperand& op : square_operands(testing::random_matrix(n, n, 95), n)) {
        SCOPED_TRACE(op.name);
        auto f =
            decomposition::full_piv_lu::full_piv_lu(test_device(), {upload(op.storage), op.layout});
        ASSERT_TRUE(f) << text_of(f.error());
        // The host copy is optional: it is present here and absent for an empty operand. It has to
        // be checked before the comparisons below go through it.
        ASSERT_TRUE(f->host.has_value());
        // The random operand is expected to have full rank, so no pivot may be judged negligible.
        EXPECT_EQ(f->rank, n);
        EXPECT_EQ(f->row_perm, f->host->row_perm);
        EXPECT_EQ(f->col_perm, f->host->col_perm);
        const std::vector<float> lu = download(f->lu);
        EXPECT_EQ(lu, f->host->lu);
        const std::vector<float> a = logical(op.storage, op.layout);
        // Both triangular factors share one n x n buffer, so packed_lu_product takes the packed
        // values and multiplies the two factors out.
        const Dense product = testing::packed_lu_product(lu, n);
        for (std::size_t i = 0; i < n; ++i) {
            // Full pivoting moves rows and columns independently, so each index has its own
            // permutation, unlike in Bunch-Kaufman. Entry (i, j) of L·U is A(row_perm[i],
            // col_perm[j]).
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_NEAR(product(i, j), a[f->row_perm[i] * n + f->col_perm[j]], 1e-5);
        }
    }
}

TEST(HostRouted, ColumnPivotedQrReproducesThePermutedMatrix) {
    // A wide operand, so the rank is bounded by the 5 rows and not by the 7 columns, while the
    // permutation still runs over the columns.
    const std::size_t m = 5;
    const std::size_t n = 7;
    std::vector<float> a = testing::random_matrix(m, n, 96);
    auto f = decomposition::col_piv_qr::col_piv_qr(test_device(), {upload(a), row_major(m, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->m, m);
    EXPECT_EQ(f->n, n);
    EXPECT_EQ(f->rank, m);
    ASSERT_TRUE(f->host.has_value());
    EXPECT_EQ(f->perm, f->host->perm);
    // Q is the full m x m factor and R keeps the operand's own 5 x 7 shape, so the product needs
    // no trimming.
    const Dense q = downloaded(f->q, m, m);
    EXPECT_LE(orthogonality_error(q), 1e-5);
    const Dense qr = q * downloaded(f->r, m, n);
    for (std::size_t i = 0; i < m; ++i) {
        // Only the columns are permuted, so column j of Q·R must be column perm[j] of A, with the
        // rows in their original places.
        for (std::size_t j = 0; j < n; ++j) ASSERT_NEAR(qr(i, j), a[i * n + f->perm[j]], 1e-5);
    }
}

// The operand's dimensions, m rows by n columns, used as the test parameter.
struct SvdShape {
    std::size_t m;
    std::size_t n;
};

class HostRoutedSvd : public ::testing::TestWithParam<SvdShape> {};

TEST_P(HostRoutedSvd, FactorsReproduceTheMatrixAndValuesMatchLapack) {
    const auto [m, n] = GetParam();
    // The factors are the thin ones, with one column per singular value: both 5 x 3 and 3 x 5 give
    // k = 3, so U is m x 3 and V is n x 3.
    const std::size_t k = std::min(m, n);
    // The seed depends on m, so the three shapes use seeds 102, 100 and 101 and do not share a
    // random sequence.
    const std::vector<float> a = testing::random_matrix(m, n, 97 + static_cast<unsigned>(m));
    const WebGpuBuffer<float> buffer = upload(a);
    auto f = decomposition::svd::svd_decompose(test_device(), {buffer, row_major(m, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->m, m);
    EXPECT_EQ(f->n, n);
    const Dense u = downloaded(f->u, m, k);
    // V itself is returned, with the right singular vectors in its columns. It is therefore n x k
    // here and is transposed when the product is formed.
    const Dense v = downloaded(f->v, n, k);
    const std::vector<float> s = download(f->s);
    EXPECT_EQ(s, f->host.s);
    // The sizes are checked before the scaling loop indexes the values directly. For 3 x 5 they
    // must be 9 and 15, which a full 5 x 5 V would not satisfy.
    ASSERT_EQ(u.v.size(), m * k);
    ASSERT_EQ(v.v.size(), n * k);
    // Multiplying column j by s[j] forms U·diag(s) without building the diagonal matrix.
    Dense us = u;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < k; ++j) us.v[i * k + j] *= s[j];
    }
    EXPECT_LT(max_abs_diff(us * transpose(v), dense(m, n, a)), 1e-5);

    // LAPACK lists singular values from largest to smallest, and the comparison is by position, so
    // ours must come in that order as well.
    const std::vector<float> lapack = testing::float_lapack_singular_values(m, n, a);
    EXPECT_LT(max_abs_diff(s, lapack), 1e-5);
    // The values-only routine is a separate entry point. It reads the same operand buffer and is
    // held to the same reference as the full decomposition.
    auto values = decomposition::svd::singular_values(test_device(), {buffer, row_major(m, n)});
    ASSERT_TRUE(values) << text_of(values.error());
    EXPECT_LT(max_abs_diff(download(*values), lapack), 1e-5);
}

// The tall, wide and square shapes make k equal to n, to m and to both.
INSTANTIATE_TEST_SUITE_P(Shapes, HostRoutedSvd,
                         ::testing::Values(SvdShape{5, 3}, SvdShape{3, 5}, SvdShape{4, 4}),
                         [](const auto& info) {
                             // Names each case by its shape, such as 5x3, in place of an index.
                             return std::to_string(info.param.m) + "x" +
                                    std::to_string(info.param.n);
                         });

TEST(HostRouted, RankDeficientMatrixFailsTheSvdButHasSingularValues) {
    // A zero column: the smallest singular value is exactly 0.
    const std::vector<float> a = {1.0F, 2.0F, 0.0F, 3.0F, 4.0F, 0.0F, 5.0F, 6.0F, 0.0F};
    const WebGpuBuffer<float> buffer = upload(a);
    // The two independent columns give rank 2. The full decomposition refuses such a matrix, while
    // the values-only routine below accepts the same buffer.
    auto f = decomposition::svd::svd_decompose(test_device(), {buffer, row_major(3, 3)});
    ASSERT_FALSE(f);
    // The text is nested from the outside in: the dispatch prefix, the operation that failed, then
    // the host routine's own message. A change to any layer shows up here.
    EXPECT_EQ(text_of(f.error()), "kernel dispatch failed: SVD decomposition failed: Storage "
                                  "error: SVD input is rank-deficient");
    auto values = decomposition::svd::singular_values(test_device(), {buffer, row_major(3, 3)});
    ASSERT_TRUE(values) << text_of(values.error());
    // The zero singular value is counted too: the length follows min(m, n) = 3 and not the rank.
    EXPECT_EQ(values->len, 3U);
}

TEST(HostRouted, BidiagonalizationReproducesTheMatrix) {
    const std::size_t m = 6;
    const std::size_t n = 4;
    const std::vector<float> a = testing::random_matrix(m, n, 98);
    auto f = decomposition::bidiagonal::bidiagonalize(test_device(), {upload(a), row_major(m, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->m, m);
    EXPECT_EQ(f->n, n);
    // The outer factors are square, U 6 x 6 and V 4 x 4, and B keeps the operand's 6 x 4 shape.
    const Dense u = downloaded(f->u, m, m);
    const Dense b = downloaded(f->b, m, n);
    const Dense v = downloaded(f->v, n, n);
    EXPECT_LE(orthogonality_error(u), 1e-5);
    EXPECT_LE(orthogonality_error(v), 1e-5);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Only the diagonal and the first superdiagonal may hold values. Row 1 may use columns
            // 1 and 2, and rows 4 and 5 must be entirely zero, because their diagonal would lie
            // past the last column.
            if (j != i && j != i + 1) {
                // The comparison is exact, so entries outside the band must be stored as true
                // zeros and not as rounding residue.
                EXPECT_EQ(b(i, j), 0.0);
            }
        }
    }
    EXPECT_LT(max_abs_diff(u * b * transpose(v), dense(m, n, a)), 1e-5);
}

TEST(HostRouted, PseudoInverseSatisfiesThePenroseIdentity) {
    const std::size_t m = 5;
    const std::size_t n = 3;
    const std::vector<float> a = testing::random_matrix(m, n, 99);
    // Seen transposed: a 3 x 5 operand whose pseudo-inverse is 5 x 3.
    const Layout<2> transposed{{n, m}, {1, static_cast<std::int64_t>(n)}, 0};
    // Element (i, j) of the view lies at i + 3 * j, so its last element (2, 4) is at 2 + 12 = 14,
    // the end of the 15 stored values.
    auto p = linalg::pinv(test_device(), {upload(a), transposed});
    ASSERT_TRUE(p) << text_of(p.error());
    ASSERT_EQ(p->len, m * n);
    const Dense at = transpose(dense(m, n, a));
    // The condition checked is A·A⁺·A = A, with shapes 3 x 5, 5 x 3 and 3 x 5. Reading the result
    // as m x n works because the inverse of the transposed view has the stored matrix's shape.
    EXPECT_LT(max_abs_diff(at * downloaded(*p, m, n) * at, at), 1e-5);
}

TEST(HostRouted, MatrixExponentialOfKnownMatrices) {
    // A nilpotent matrix: e^N = I + N exactly; a diagonal matrix: e^D = diag(e^d).
    auto nilpotent = linalg::matexp(
        test_device(), {upload(std::vector<float>{0.0F, 1.0F, 0.0F, 0.0F}), row_major(2, 2)});
    ASSERT_TRUE(nilpotent) << text_of(nilpotent.error());
    // N·N is zero, so the exponential series ends after its second term and the expected entries
    // are whole numbers. This allows a tighter bound than the diagonal case.
    EXPECT_LT(max_abs_diff(download(*nilpotent), std::vector<float>{1.0F, 1.0F, 0.0F, 1.0F}), 1e-6);
    auto diagonal = linalg::matexp(
        test_device(), {upload(std::vector<float>{1.0F, 0.0F, 0.0F, -2.0F}), row_major(2, 2)});
    ASSERT_TRUE(diagonal) << text_of(diagonal.error());
    // The references are computed in double precision, about 2.71828 and 0.13534, so their own
    // rounding is negligible beside the tolerance.
    const std::vector<double> expected = {std::exp(1.0), 0.0, 0.0, std::exp(-2.0)};
    EXPECT_LT(max_abs_diff(download(*diagonal), expected), 1e-5);
}

TEST(HostRouted, EmptyOperandsGiveEmptyResultsWithoutReadingBack) {
    // One zero-length buffer serves all the operands below, and only the layouts differ.
    const WebGpuBuffer<float> none = upload(std::vector<float>{});
    const auto& d = test_device();

    auto hess = decomposition::hessenberg::hessenberg(d, {none, row_major(0, 0)});
    ASSERT_TRUE(hess);
    EXPECT_EQ(hess->n, 0U);
    // Lengths cannot be negative, so a zero sum means that both buffers are empty. The same
    // shortcut is used for the other results.
    EXPECT_EQ(hess->q.len + hess->h.len, 0U);
    auto schur = decomposition::schur::schur(d, {none, row_major(0, 0)});
    ASSERT_TRUE(schur);
    EXPECT_EQ(schur->q.len + schur->t.len + schur->n, 0U);
    auto bk = decomposition::bunch_kaufman::bunch_kaufman(d, {none, row_major(0, 0)});
    ASSERT_TRUE(bk);
    EXPECT_TRUE(bk->perm.empty());
    EXPECT_EQ(bk->l.len + bk->d.len + bk->n, 0U);
    auto values = decomposition::eigen::eigenvalues(d, {none, row_major(0, 0)});
    ASSERT_TRUE(values);
    EXPECT_EQ(values->len, 0U);
    auto eig = decomposition::eigen::symmetric_eigen_jacobi(d, {none, row_major(0, 0)});
    ASSERT_TRUE(eig);
    EXPECT_TRUE(eig->host.eigenvalues.empty());
    // This result always has a host part, so for an empty operand it holds empty values with a [0,
    // 0] shape. The LU and QR results leave their host copy unset instead.
    EXPECT_EQ(eig->host.eigenvectors.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(eig->eigenvalues.len + eig->eigenvectors.len + eig->n, 0U);
    auto full = decomposition::full_piv_lu::full_piv_lu(d, {none, row_major(0, 0)});
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->host.has_value());
    EXPECT_TRUE(full->row_perm.empty() && full->col_perm.empty());
    EXPECT_EQ(full->lu.len + full->rank + full->n, 0U);

    // The storage check runs first, so the [3, 0] and [0, 4] layouts fit the empty buffer.
    auto cp = decomposition::col_piv_qr::col_piv_qr(d, {none, row_major(3, 0)});
    ASSERT_TRUE(cp);
    EXPECT_FALSE(cp->host.has_value());
    EXPECT_TRUE(cp->perm.empty());
    // Q is empty too, although a 3-row operand would otherwise have a 3 x 3 Q. The recorded m and
    // n still keep the operand's shape.
    EXPECT_EQ(cp->q.len + cp->r.len + cp->rank, 0U);
    EXPECT_EQ(cp->m, 3U);
    EXPECT_EQ(cp->n, 0U);
    auto svd = decomposition::svd::svd_decompose(d, {none, row_major(0, 4)});
    ASSERT_TRUE(svd);
    EXPECT_TRUE(svd->host.s.empty());
    // Both host factors collapse to [0, 0], V included, even though the operand has 4 columns.
    // Code that needs the dimensions must take them from m and n.
    EXPECT_EQ(svd->host.u.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(svd->host.v.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(svd->u.len + svd->v.len + svd->s.len, 0U);
    EXPECT_EQ(svd->m, 0U);
    EXPECT_EQ(svd->n, 4U);
    auto sv = decomposition::svd::singular_values(d, {none, row_major(3, 0)});
    ASSERT_TRUE(sv);
    EXPECT_EQ(sv->len, 0U);
    auto bidiag = decomposition::bidiagonal::bidiagonalize(d, {none, row_major(4, 0)});
    ASSERT_TRUE(bidiag);
    // As with the QR, U is empty and not a 4 x 4 factor. The [4, 0] shape meets the m ≥ n
    // requirement, so the call reaches its empty case.
    EXPECT_EQ(bidiag->u.len + bidiag->b.len + bidiag->v.len, 0U);
    EXPECT_EQ(bidiag->m, 4U);
    EXPECT_EQ(bidiag->n, 0U);
    auto p = linalg::pinv(d, {none, row_major(0, 2)});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->len, 0U);
    auto e = linalg::matexp(d, {none, row_major(0, 0)});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->len, 0U);
}

TEST_P(DecompositionFailure, FailsWithItsTextAndLeavesTheOperand) {
    const FailureCase& c = GetParam();
    const WebGpuBuffer<float> operand = upload(c.storage);
    // The expected text is wrapped in an optional, so an operation that returns no text fails the
    // comparison just as a wrong text does.
    EXPECT_EQ(c.operation(operand, c.layout), std::optional<std::string>(c.text));
    // Bit for bit: the operands may hold NaN.
    const std::vector<float> after = download(operand);
    // Equal sizes are required first, because memcmp reads the same number of bytes from both
    // vectors.
    ASSERT_EQ(after.size(), c.storage.size());
    EXPECT_EQ(std::memcmp(after.data(), c.storage.data(), after.size() * sizeof(float)), 0);
}

// Four elements fit each of the 2 x 2, 1 x 4 and 4 x 1 layouts used below. As a 2 x 2 matrix, the
// NaN sits under the diagonal at (1, 0).
const std::vector<float> kWithNaN = {1.0F, 2.0F, kNaN, 4.0F};
const std::vector<float> kOne = {1.0F};

// Every element of an [m, n] view is the buffer's element 0.
Layout<2> broadcast(std::size_t m, std::size_t n) { return {{m, n}, {0, 0}, 0}; }

// The test device has the 256 MiB buffer limit the Python layer asks for.
constexpr const char* kRefused324MB = "accelerator allocation failed: buffer of 324000000 bytes "
                                      "exceeds the device's maximum buffer size of 268435456 "
                                      "bytes";
// 16384 * 16384 floats of 4 bytes are 2^30 bytes. The other text comes from 9000 * 9000 * 4 =
// 324000000.
constexpr const char* kRefused1GiB = "accelerator allocation failed: buffer of 1073741824 bytes "
                                     "exceeds the device's maximum buffer size of 268435456 "
                                     "bytes";

// Many cases also fix the order of the checks. The wide bidiagonalization has one stored element
// for a 2 x 3 layout, yet must report the shape and not the storage. In the QR storage case the
// view's last offset is 1 + 3 + 2 = 6, past the 5 elements. The eigenvalue and singular value
// cases exceed the limit by 8 and 4 bytes, one element each. For the SVD, 2^62 elements of 4 bytes
// make 2^64 bytes, so its text gives an element count in place of a byte count.
INSTANTIATE_TEST_SUITE_P(
    HostRouted, DecompositionFailure,
    ::testing::Values(
        FailureCase{
            "hessenberg_not_square", failure_of(decomposition::hessenberg::hessenberg),
            std::vector<float>(6, 1.0F), row_major(2, 3),
            "kernel dispatch failed: Decomposition requires a square matrix, got shape [2, 3]"},
        FailureCase{"schur_past_the_buffer", failure_of(decomposition::schur::schur),
                    std::vector<float>(3, 1.0F), row_major(2, 2),
                    "kernel dispatch failed: layout rejected: Storage error: storage length 3 does "
                    "not cover layout "
                    "physical offsets 0..=3"},
        FailureCase{"bidiagonalize_wide_before_storage",
                    failure_of(decomposition::bidiagonal::bidiagonalize),
                    std::vector<float>(1, 1.0F), row_major(2, 3),
                    "kernel dispatch failed: Bidiagonalization requires m ≥ n, got shape [2, 3]"},
        FailureCase{
            "matexp_own_square_text", failure_of(linalg::matexp), std::vector<float>(6, 1.0F),
            row_major(2, 3),
            "kernel dispatch failed: Matrix exponential requires square matrix, got shape [2, 3]"},
        FailureCase{"col_piv_qr_past_the_buffer",
                    failure_of(decomposition::col_piv_qr::col_piv_qr),
                    std::vector<float>(5, 1.0F),
                    {{2, 3}, {3, 1}, 1},
                    "kernel dispatch failed: layout rejected: Storage error: storage length 5 does "
                    "not cover layout "
                    "physical offsets 1..=6"},
        FailureCase{"hessenberg_non_finite", failure_of(decomposition::hessenberg::hessenberg),
                    kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: Hessenberg reduction failed: Storage error: "
                    "Hessenberg input contains a "
                    "non-finite value"},
        FailureCase{"bunch_kaufman_not_symmetric",
                    failure_of(decomposition::bunch_kaufman::bunch_kaufman),
                    std::vector<float>{1.0F, 2.0F, 3.0F, 4.0F}, row_major(2, 2),
                    "kernel dispatch failed: Bunch-Kaufman decomposition failed: Storage error: "
                    "Bunch-Kaufman requires "
                    "a symmetric matrix"},
        FailureCase{"schur_non_finite", failure_of(decomposition::schur::schur), kWithNaN,
                    row_major(2, 2),
                    "kernel dispatch failed: Schur decomposition failed: Storage error: Hessenberg "
                    "input contains a "
                    "non-finite value"},
        FailureCase{"eigenvalues_non_finite", failure_of(decomposition::eigen::eigenvalues),
                    kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: General eigenvalues failed: Storage error: Hessenberg "
                    "input contains a "
                    "non-finite value"},
        FailureCase{"symmetric_eigen_not_symmetric",
                    failure_of(decomposition::eigen::symmetric_eigen_jacobi),
                    std::vector<float>{1.0F, 2.0F, 3.0F, 4.0F}, row_major(2, 2),
                    "kernel dispatch failed: Symmetric eigendecomposition failed: Storage error: "
                    "symmetric eigensolver "
                    "input is not symmetric"},
        FailureCase{"full_piv_lu_non_finite", failure_of(decomposition::full_piv_lu::full_piv_lu),
                    kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: FullPivLU decomposition failed: Storage error: "
                    "FullPivLU input contains a "
                    "non-finite value"},
        FailureCase{"col_piv_qr_non_finite", failure_of(decomposition::col_piv_qr::col_piv_qr),
                    kWithNaN, row_major(1, 4),
                    "kernel dispatch failed: ColPivQR decomposition failed: Storage error: "
                    "ColPivQR input contains a "
                    "non-finite value"},
        FailureCase{"singular_values_non_finite", failure_of(decomposition::svd::singular_values),
                    kWithNaN, row_major(4, 1),
                    "kernel dispatch failed: Singular values failed: Storage error: SVD input "
                    "contains a non-finite "
                    "value"},
        FailureCase{"bidiagonalize_non_finite",
                    failure_of(decomposition::bidiagonal::bidiagonalize), kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: Bidiagonalization failed: Storage error: "
                    "bidiagonalization input contains "
                    "a non-finite value"},
        FailureCase{"pinv_non_finite", failure_of(linalg::pinv), kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: Pseudoinverse failed: Storage error: SVD input "
                    "contains a non-finite "
                    "value"},
        FailureCase{"matexp_non_finite", failure_of(linalg::matexp), kWithNaN, row_major(2, 2),
                    "kernel dispatch failed: Matrix exponential failed: Storage error: matrix "
                    "exponential requires "
                    "finite entries"},
        // Results the device could not hold are refused before anything is read back or formed on
        // the host. One element broadcast to a large matrix makes each operand without a copy.
        FailureCase{"hessenberg_beyond_the_device",
                    failure_of(decomposition::hessenberg::hessenberg), kOne, broadcast(9000, 9000),
                    kRefused324MB},
        FailureCase{"bunch_kaufman_beyond_the_device",
                    failure_of(decomposition::bunch_kaufman::bunch_kaufman), kOne,
                    broadcast(9000, 9000), kRefused324MB},
        FailureCase{"schur_beyond_the_device", failure_of(decomposition::schur::schur), kOne,
                    broadcast(9000, 9000), kRefused324MB},
        FailureCase{"symmetric_eigen_beyond_the_device",
                    failure_of(decomposition::eigen::symmetric_eigen_jacobi), kOne,
                    broadcast(9000, 9000), kRefused324MB},
        FailureCase{"full_piv_lu_beyond_the_device",
                    failure_of(decomposition::full_piv_lu::full_piv_lu), kOne,
                    broadcast(9000, 9000), kRefused324MB},
        FailureCase{"pinv_beyond_the_device", failure_of(linalg::pinv), kOne, broadcast(9000, 9000),
                    kRefused324MB},
        FailureCase{"matexp_beyond_the_device", failure_of(linalg::matexp), kOne,
                    broadcast(9000, 9000), kRefused324MB},
        // A tall operand whose square factor alone is 1 GiB.
        FailureCase{"col_piv_qr_tall", failure_of(decomposition::col_piv_qr::col_piv_qr), kOne,
                    broadcast(16384, 1), kRefused1GiB},
        FailureCase{"bidiagonalize_tall", failure_of(decomposition::bidiagonal::bidiagonalize),
                    kOne, broadcast(16384, 1), kRefused1GiB},
        // 2^25 + 1 complex values of 8 bytes, and 2^26 + 1 floats: one result is just too long.
        FailureCase{"eigenvalues_beyond_the_device", failure_of(decomposition::eigen::eigenvalues),
                    kOne, broadcast(33554433, 33554433),
                    "accelerator allocation failed: buffer of 268435464 bytes exceeds the device's "
                    "maximum buffer size "
                    "of 268435456 bytes"},
        FailureCase{"singular_values_beyond_the_device",
                    failure_of(decomposition::svd::singular_values), kOne,
                    broadcast(67108865, 67108865),
                    "accelerator allocation failed: buffer of 268435460 bytes exceeds the device's "
                    "maximum buffer size "
                    "of 268435456 bytes"},
        // U is [2^31, 2^31]: its byte count does not fit 64 bits.
        FailureCase{"svd_bytes_beyond_64_bits", failure_of(decomposition::svd::svd_decompose), kOne,
                    broadcast(std::size_t{1} << 31, std::size_t{1} << 31),
                    "accelerator allocation failed: buffer of 4611686018427387904 elements of 4 "
                    "bytes exceeds the "
                    "device's maximum buffer size of 268435456 bytes"}),
    testing::failure_name);

}  // namespace
}  // namespace tarvex_webgpu
