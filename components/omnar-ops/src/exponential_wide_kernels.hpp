// Matrices whose every entry carries its own binary exponent, and the exponential's steps on them:
// the product, the Padé-denominator solve and the entry-wise sums. They carry powers whose entries
// span any range, e^-3000 beside e^1e6, at the cost of the bookkeeping.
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
#include <span>
#include <vector>

#include "vastro_simd_core/kernels/wide_sums.hpp"

namespace omnar_ops::exponential::wide {

inline constexpr double EXPONENT_LIMIT = vastro_simd_core::kWideExponentLimit;
inline constexpr double ZERO_EXPONENT = vastro_simd_core::kWideZeroExponent;

// One entry, m·2^e.
struct Wide {
    double mantissa = 0;
    double exponent = ZERO_EXPONENT;
};

// value·2^exponent in the form above (exponent integral, value finite).
Wide normalized(double value, double exponent);
Wide quotient(Wide a, Wide b);
// a + b at the scale of the larger.
Wide sum(Wide a, Wide b);

// A square matrix of such entries, row-major, the mantissas and the exponents apart.
struct WideMatrix {
    std::size_t n = 0;
    std::vector<double> mantissa, exponent;

    explicit WideMatrix(std::size_t order)
        : n(order), mantissa(order * order, 0.0), exponent(order * order, ZERO_EXPONENT) {}
    Wide at(std::size_t i, std::size_t j) const {
        return {mantissa[i * n + j], exponent[i * n + j]};
    }
    void set(std::size_t i, std::size_t j, Wide x) {
        mantissa[i * n + j] = x.mantissa;
        exponent[i * n + j] = x.exponent;
    }
};

// p·q: entry (i, j) sums p_ik·q_kj over k in order; start + p·q with start_ij as the first term
// of each sum.
WideMatrix product(const WideMatrix& p, const WideMatrix& q, const WideMatrix* start = nullptr);

// 2^shift·m entry by entry, exactly (an exponent past the limits is held or becomes zero).
void scale_by_power_of_two(WideMatrix& m, double shift);

// d = LU in place without pivoting (L unit lower, its multipliers below the diagonal), for a
// diagonally dominant d: entry (i, j) sums d_ij − l_i0·u_0j − l_i1·u_1j − … over k < min(i, j),
// then is divided by u_jj when i > j.
void factor_dominant(WideMatrix& d);

// b ← U⁻¹·L⁻¹·b for the factors factor_dominant leaves in lu: row i of the forward sweep sums
// b_i − l_i0·b_0 − … over k < i, row i of the backward sweep b_i − u_i,i+1·b_i+1 − … over k > i,
// divided by u_ii.
void substitute(const WideMatrix& lu, WideMatrix& b);

// Entry-wise: Σ weight·term in order, from +0 (the weights as entries).
WideMatrix weighted_sum(std::span<const Wide> weights, std::span<const WideMatrix* const> terms);

}  // namespace omnar_ops::exponential::wide
