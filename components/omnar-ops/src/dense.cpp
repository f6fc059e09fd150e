// Dense element-wise helpers: a plain walk over the storage slices when the operands are
// row-major and inside their storage, otherwise a pairwise walk in logical row-major order.
#include "omnar_ops/dense.hpp"

#include <algorithm>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "omnar_ops/matrix.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::dense {

namespace {

// Shapes are not compared here: the result takes the shape of a, and pairing stops at the shorter
// operand. A length that does not fit that shape is left to matrix_from_vec, which receives
// fatal_text.
template <class Op>
omnar::Array<2> pairwise(const omnar::ArrayView& a, const omnar::ArrayView& b, Op op,
                         const char* fatal_text) {
    std::vector<float> values;
    // Both operands must offer a contiguous block; if either does not, both go through the
    // iterators, so elements are still paired by logical position and not by storage position.
    const auto fast_a = a.contiguous_elements(), fast_b = b.contiguous_elements();
    if (fast_a && fast_b) {
        const std::size_t common = std::min(fast_a->size(), fast_b->size());
        values.resize(common);
        for (std::size_t i = 0; i < common; ++i) values[i] = op((*fast_a)[i], (*fast_b)[i]);
    } else {
        auto it_a = a.elements(), it_b = b.elements();
        values.reserve(std::max<std::size_t>(std::min(it_a.remaining(), it_b.remaining()) + 1, 4));
        // next() yields a null pointer at the end, and the walk stops as soon as either side does.
        // The reserve above only sizes the allocation and does not bound the loop.
        for (const float *x = it_a.next(), *y = it_b.next(); x && y;
             x = it_a.next(), y = it_b.next())
            values.push_back(op(*x, *y));
    }
    return matrix_from_vec(a.shape()[0], a.shape()[1], std::move(values), fatal_text);
}

}  // namespace

omnar::Array<2> add(const omnar::ArrayView& a, const omnar::ArrayView& b) {
    return pairwise(
        a, b, [](float x, float y) { return x + y; }, "sum storage matches shape");
}

omnar::Array<2> sub(const omnar::ArrayView& a, const omnar::ArrayView& b) {
    return pairwise(
        a, b, [](float x, float y) { return x - y; }, "difference storage matches shape");
}

// Passes a as both operands and ignores the second value, so the two lengths agree and the result
// has the shape of a.
omnar::Array<2> scale(const omnar::ArrayView& a, float f) {
    return pairwise(
        a, a, [f](float x, float) { return x * f; }, "scaled storage matches shape");
}

// An element count that overflows is fatal, while an error from matmul is returned to the caller
// through TRY. The inner dimensions are not compared here before the call.
omnar::Result<omnar::Array<2>> mul(const omnar::ArrayView& a, const omnar::ArrayView& b) {
    const std::size_t rows = a.shape()[0], cols = b.shape()[1];
    std::size_t size = 0;
    if (__builtin_mul_overflow(rows, cols, &size)) base::fatal("product storage matches shape");
    // The storage is allocated at full size and zeroed first, because matmul writes through a
    // mutable view of it.
    omnar::Array<2> product = matrix_from_vec(rows, cols, std::vector<float>(size, 0.0f),
                                              "product storage matches shape");
    TRY(matrix::matmul(a, b, product.view_mut()));
    return product;
}

}  // namespace omnar_ops::dense
