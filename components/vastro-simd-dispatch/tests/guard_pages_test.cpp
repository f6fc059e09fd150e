// Every operand ends right before an inaccessible page, at sizes whose tails are not whole
// registers: a kernel that reads or writes one element past an extent faults. The results
// are also checked against the reference model, so the guarded runs compute what they should.
#include <string>
#include <vector>

#include "reference.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;

class GuardPages : public EachVariant {
protected:
    std::vector<std::size_t> odd_sizes() const {
        const std::size_t L = lanes();
        // No size is a multiple of the lane count, so each one ends in a partial register: L = 8
        // gives 1, 7, 11, 33 and 43.
        return {1, L - 1, L + 3, 4 * L + 1, 4 * L + L + 3};
    }
};

TEST_P(GuardPages, VectorKernels) {
    for (const std::size_t n : odd_sizes()) {
        GuardedFloats a(random_floats(n, 1)), b(random_floats(n, 2)), y(random_floats(n, 3));
        EXPECT_TRUE(same_bits(variant().dot(a.span(), b.span()).value(),
                              reference::dot(lanes(), a.span(), b.span())));
        // axpy overwrites y, so the expected result starts from a copy taken before the call.
        std::vector<float> want(y.span().begin(), y.span().end());
        reference::axpy(lanes(), a.span(), want, 1.5f);
        ASSERT_EQ(variant().axpy(a.span(), y.span(), 1.5f), KernelStatus::Done);
        expect_same_bits(y.span(), want, "axpy " + std::to_string(n));

        // rows_y holds exactly the extent of three strided rows, 2·stride + n, so the last row
        // ends at the guard page. For n = 7 that is 2·9 + 7 = 25 floats; a full stride for the
        // last row would overrun it.
        const std::size_t rows = 3, stride = n + 2;
        GuardedFloats alphas(random_floats(rows, 4)), rows_y(random_floats(2 * stride + n, 5));
        ASSERT_EQ(variant().axpy_rows(alphas.span(), a.span(), rows_y.span(), stride, rows, n),
                  KernelStatus::Done);
        // Two steps per row: the coefficients form a rows × 2 matrix and the steps a 2 × n one.
        // Like axpy_rows above, this call is checked by its status and by not faulting.
        GuardedFloats coefficients(random_floats(rows * 2, 6)), steps(random_floats(2 * n, 7));
        ASSERT_EQ(variant().axpy_rows_batch(coefficients.span(), steps.span(), rows_y.span(),
                                            stride, rows, 2, n),
                  KernelStatus::Done);
    }
}

TEST_P(GuardPages, MatrixVectorKernels) {
    for (const std::size_t cols : odd_sizes()) {
        for (const std::size_t rows : {1, 5, 11}) {
            const std::size_t stride = cols + 1;
            // The last row carries no padding, so its final column is the last accessible float; a
            // kernel that assumes rows·stride elements would fault.
            GuardedFloats a(random_floats((rows - 1) * stride + cols, 8));
            GuardedFloats x(random_floats(cols, 9)), y(random_floats(rows, 10));
            std::vector<float> want(y.span().begin(), y.span().end());
            reference::gemv_strided(lanes(), a.span(), x.span(), want, rows, cols, stride);
            ASSERT_EQ(variant().gemv_strided(a.span(), x.span(), y.span(), rows, cols, stride),
                      KernelStatus::Done);
            expect_same_bits(y.span(), want, "gemv");

            // The transposed product reads one x element per row and updates one y element per
            // column, hence the swapped lengths; a is only an input and is reused.
            GuardedFloats xt(random_floats(rows, 11)), yt(random_floats(cols, 12));
            ASSERT_EQ(variant().gemv_transpose_strided(a.span(), xt.span(), yt.span(), rows, cols,
                                                       stride),
                      KernelStatus::Done);
        }
    }
}

TEST_P(GuardPages, TiledGemmOnBothPathsAndWhenPacking) {
    struct Case {
        std::size_t m, n, k;
    };
    const std::size_t L = lanes();
    // The last two cases reach the 524288 bytes at which B is packed: 512·259·4 = 530432 with 16
    // rows on the tiled path, and 8·16387·4 = 524384 with 6 rows on the small path. Both widths
    // leave 3 columns over (256 + 3 and 16384 + 3), so packing also meets a partial strip at the
    // guard page.
    const Case cases[] = {
        {3, L + 3, 5}, {17, 4 * L + 3, 33}, {13, 70, 40}, {16, 259, 512}, {6, 16387, 8}};
    for (const auto& [m, n, k] : cases) {
        GuardedFloats a(random_floats(m * k, 13)), b(random_floats(k * n, 14));
        GuardedFloats c(random_floats(m * n, 15));
        // The product accumulates into c, so the model needs its values from before the call.
        std::vector<float> want(c.span().begin(), c.span().end());
        reference::gemm(a.span(), b.span(), want, m, n, k);
        ASSERT_EQ(variant().tiled_gemm(a.span(), b.span(), c.span(), m, n, k), KernelStatus::Done);
        expect_same_bits(c.span(), want, "gemm n = " + std::to_string(n));
    }
}

INSTANTIATE_FOR_EACH_VARIANT(GuardPages);

}  // namespace
