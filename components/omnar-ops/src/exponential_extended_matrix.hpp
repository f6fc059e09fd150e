// The exponential's extended-exponent matrix: every entry a double mantissa with its own binary
// exponent, so that a power may span any range, e^-3000 beside e^1e6, at the cost of the
// bookkeeping. Here the entry and the matrix, and every operation the exponential runs on them:
// the exact conversion from double, the products and sums of the Padé step (exponential_steps.hpp),
// the solve of its denominator, the exact scaling by powers of two.
//
// An entry is m·2^e in the wide-sum kernel's form (vastro_simd_core/kernels/wide_sums.hpp): the
// mantissa m 0 or of magnitude in [1, 2), the exponent e an integer held in a double. Every sum
// is formed as the kernel forms it, at the scale of its largest term: it rounds as it would with
// an unbounded exponent, except that a term more than 2^1022 below the largest is dropped.
// Exponents beyond ±EXPONENT_LIMIT count as infinite (held at the limit) or as zero.
//
// Every entry keeps that one sequence of steps whatever the blocking, the instruction set or the
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "exponential_double_matrix.hpp"
#include "exponential_steps.hpp"
#include "vastro_simd_core/kernels/wide_sums.hpp"

namespace omnar_ops::exponential::extended {

inline constexpr double EXPONENT_LIMIT = vastro_simd_core::kWideExponentLimit;
inline constexpr double ZERO_EXPONENT = vastro_simd_core::kWideZeroExponent;

// One entry, m·2^e.
using ExtendedFloat = vastro_simd_core::WideNumber;

// value·2^exponent in the form above (exponent integral, value finite).
ExtendedFloat normalized(double value, double exponent);
// a / b. b must not be zero: its mantissa 0 would make the quotient a finite number, not
// infinity (the pivots it divides by, of a diagonally dominant matrix, never are).
ExtendedFloat quotient(ExtendedFloat a, ExtendedFloat b);
// a + b at the scale of the larger.
ExtendedFloat sum(ExtendedFloat a, ExtendedFloat b);

// A square matrix of such entries, row-major, the mantissas and the exponents apart.
struct ExtendedMatrix {
    std::size_t n = 0;
    std::vector<double> mantissa, exponent;

    explicit ExtendedMatrix(std::size_t order)
        : n(order), mantissa(order * order, 0.0), exponent(order * order, ZERO_EXPONENT) {}
    // Entry x of the row-major order, or entry (i, j).
    ExtendedFloat at(std::size_t x) const { return {mantissa[x], exponent[x]}; }
    void set(std::size_t x, ExtendedFloat value) {
        mantissa[x] = value.mantissa;
        exponent[x] = value.exponent;
    }
    ExtendedFloat at(std::size_t i, std::size_t j) const { return at(i * n + j); }
    void set(std::size_t i, std::size_t j, ExtendedFloat value) { set(i * n + j, value); }
};

// The entries of m, exactly.
ExtendedMatrix exactly(const DoubleMatrix& m);

// p·q: entry (i, j) sums p_ik·q_kj over k in order; start + p·q with start_ij as the first term
// of each sum.
ExtendedMatrix product(const ExtendedMatrix& p, const ExtendedMatrix& q,
                       const ExtendedMatrix* start = nullptr);

// 2^shift·m entry by entry, exactly (an exponent past the limits is held or becomes zero).
void scale_by_power_of_two(ExtendedMatrix& m, double shift);

// m + c·I, each diagonal entry one sum.
void add_to_diagonal(ExtendedMatrix& m, ExtendedFloat c);

// c·I + Σ wₖ·Tₖ: each entry one sum of the terms in order from +0 (the weights as entries), then
// c added to the diagonal.
ExtendedMatrix weighted_sum(double c, Terms<ExtendedMatrix> terms);

// even − odd into `even`, and odd doubled.
void subtract_and_double(ExtendedMatrix& even, ExtendedMatrix& odd);

// d = LU in place without pivoting (L unit lower, its multipliers below the diagonal), for a
// diagonally dominant d: entry (i, j) sums d_ij − l_i0·u_0j − l_i1·u_1j − … over k < min(i, j),
// then is divided by u_jj when i > j.
void factor_dominant(ExtendedMatrix& d);

// b ← U⁻¹·L⁻¹·b for the factors factor_dominant leaves in lu: row i of the forward sweep sums
// b_i − l_i0·b_0 − … over k < i, row i of the backward sweep b_i − u_i,i+1·b_i+1 − … over k > i,
// divided by u_ii.
void substitute(const ExtendedMatrix& lu, ExtendedMatrix& b);

// d⁻¹·b: factor_dominant, then substitute.
ExtendedMatrix solve_dominant(ExtendedMatrix d, ExtendedMatrix b);

}  // namespace omnar_ops::exponential::extended
