// The products and the Padé-denominator solve of the matrix exponential, on n × n row-major
// matrices: in double on the float64 SIMD kernels, and in long double (for powers beyond
// double's range) as plain loops.
//
// Every entry keeps one fixed sequence of separately rounded steps, whatever the blocking, the
// threads or the instruction set: a product entry is 0 + p₀q₀ + p₁q₁ + … in index order; the
// elimination and the substitutions subtract their terms from an entry in increasing index
// order, as the plain triple loops do. Only which entries are computed together changes.
#pragma once

#include <cstddef>
#include <span>

namespace omnar_ops::exponential::kernels {

// out = p·q. out must hold zeros: each entry's sum starts from it.
void product(std::span<const double> p, std::span<const double> q, std::span<double> out,
             std::size_t n);

// d = LU in place (L unit lower, its multipliers below the diagonal), without pivoting: for a
// diagonally dominant d. Entry (i, j) is a_ij − l_i0·u_0j − l_i1·u_1j − … for k < min(i, j),
// then divided by u_jj when i > j.
void factor_dominant(std::span<double> d, std::size_t n);

// b ← U⁻¹·L⁻¹·b for the factors factor_dominant leaves in lu.
void substitute(std::span<const double> lu, std::span<double> b, std::size_t n);

// The same three in long double.
void product(std::span<const long double> p, std::span<const long double> q,
             std::span<long double> out, std::size_t n);
void factor_dominant(std::span<long double> d, std::size_t n);
void substitute(std::span<const long double> lu, std::span<long double> b, std::size_t n);

}  // namespace omnar_ops::exponential::kernels
