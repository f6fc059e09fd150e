// Power-of-two scaling of a matrix whose magnitudes would leave the float range inside a
// routine.
//
// The spectral routines form squares of entries (norms, reflectors, rotations) and some form
// products of two such sums. When the largest magnitude is too small or too large those
// intermediate values underflow or overflow and whole columns silently count as zero. Each
// entry point therefore brings such a matrix near 1 by an exact power of two, runs unchanged,
// and scales back the results that carry the scale. A matrix already inside the safe range,
// an all-zero matrix and one holding a non-finite value are left alone, so their results (and
// errors) are exactly those of the unscaled routine.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "omnar/array.hpp"

namespace omnar_ops::scaling {

// Largest magnitudes in [2^min_exponent, 2^max_exponent) are safe.
struct SafeRange {
    int min_exponent = 0;
    int max_exponent = 0;
};

// The range in which every product of `degree` entries (2 for squares, 4 for products of
// squares), summed over `terms` terms, stays inside the normal float range with a margin.
SafeRange safe_range(int degree, std::size_t terms);

// The exponent k that brings the largest magnitude of `values` to [1, 2) when it lies outside
// `range`; 0 when it lies inside, when every value is zero or when any value is non-finite.
int range_exponent(std::span<const float> values, SafeRange range);

// values[i] ← values[i]·2^k, exact unless a result leaves the normal range.
void scale(std::span<float> values, int k);

// The range of a rows × cols matrix for routines that sum squares of entries along its longer
// side, and for those that also multiply two such sums (the one-sided Jacobi rotations).
SafeRange squares_range(std::size_t rows, std::size_t cols);
SafeRange products_of_squares_range(std::size_t rows, std::size_t cols);

// The range of an n × n matrix for the Householder reductions to Hessenberg form and the
// iterations on it. A reflector treats a column part whose sum of squares underflows (entries
// below 2^-63) as zero; keeping the largest magnitude at or above 2^-31 makes such a part
// smaller than 2^-32 of it, far below eps. (The squares range alone lets the largest magnitude
// fall to 2^-62, where a skipped part can be as large as the matrix itself.)
SafeRange reduction_range(std::size_t n);

// Scales `values` into `range` in place and returns the k applied (see `range_exponent`).
int scale_into_range(std::span<float> values, SafeRange range);

struct ScaledMatrix {
    omnar::Array<2> matrix;  // the view's matrix times 2^exponent, row-major
    int exponent = 0;        // never 0
};

// The view's matrix scaled into `range`, or nothing when it needs no scaling.
std::optional<ScaledMatrix> scaled_copy(const omnar::ArrayView& view, SafeRange range);

}  // namespace omnar_ops::scaling
