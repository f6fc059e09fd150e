// How an in-place factorization rounds its row updates and inner products.
//
// The host library's factorizations run them through Scalar's SIMD kernels, which fuse the
// multiply-adds of whole lane blocks and keep a partial sum per lane: fast, but the bits follow
// the lane count of the widest instruction set of the running processor. The GPU decompositions'
// host panels promise results fixed bit for bit on every machine, so they take one separately
// rounded product and sum per term, in ascending index order. Both run the same elimination;
// only this choice differs.
#pragma once

namespace omnar_ops {

enum class Arithmetic {
    simd_kernels,  // Scalar::axpy_slice and Scalar::dot_slice
    in_order,      // separately rounded products and sums, terms in ascending index order
};

}  // namespace omnar_ops
