// The host matrix product out = a·b for float matrices of any strides.
//
// Shapes and storage extents are validated before anything is written, so every error leaves
// the output unchanged. The route follows the memory order of the operands so every inner
// loop runs over contiguous memory: dot products of a's rows with b's columns, axpys of b's
// rows into the output's rows (skipping zero coefficients of a), or the tiled SIMD kernel over
// blocks of 32 rows. Products below 64 rows or 2^18 multiply-adds run serially on the calling
// thread; larger ones are split into chunks of 4, 32 or single rows on the process-wide
// work-stealing executor, the calling thread running the first chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar/layout.hpp"

namespace omnar_ops::matrix {

struct MatmulDims {
    std::uint64_t m = 0, k = 0, n = 0;
    std::array<std::int64_t, 2> a_strides{}, b_strides{}, out_strides{};
    std::uint64_t a_offset = 0, b_offset = 0, out_offset = 0;
};

// out = a·b for a [m, k], b [k, n] and out [m, n], written in place (out never shares storage
// with an operand). ShapeMismatch {lhs [m, k], rhs [k_b, n]} (of the operands as routed) when
// the shapes do not agree, or the storage check's error.
omnar::Result<void> matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                           omnar::ArrayViewMut out);

// The shape and storage checks of the product, and its extents, strides and offsets.
omnar::Result<MatmulDims> validate_matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                                          const omnar::ArrayViewMut& out);

// The product for an output of any memory order: validates, then picks the route.
omnar::Result<void> route_matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                                 omnar::ArrayViewMut out);

// Adds rows [lo, hi) of a·b to the same rows of c, in blocks of BlockRows rows. Offsets and
// strides come from dims (c's are out's); b and c must have column stride 1, a any strides.
template <std::size_t BlockRows>
void row_blocked_matmul(std::span<const float> a, std::span<const float> b, std::span<float> c,
                        std::size_t lo, std::size_t hi, const MatmulDims& dims);

extern template void row_blocked_matmul<32>(std::span<const float>, std::span<const float>,
                                            std::span<float>, std::size_t, std::size_t,
                                            const MatmulDims&);

}  // namespace omnar_ops::matrix
