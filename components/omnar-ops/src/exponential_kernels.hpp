// The double products and the Padé-denominator solve of the matrix exponential, on n × n row-major
// matrices, on the float64 SIMD kernels; and the one rule that spreads the exponential's loops over
// the process-wide executor.
//
// Every entry keeps one fixed sequence of separately rounded steps, whatever the blocking, the
// threads or the instruction set: a product entry is 0 + p₀q₀ + p₁q₁ + … in index order; the
// elimination and the substitutions subtract their terms from an entry in increasing index
// order, as the plain triple loops do. Only which entries are computed together changes.
#pragma once

#include <cstddef>
#include <span>

#include "executor_chunks.hpp"

namespace omnar_ops::exponential::kernels {

// Below this order a double loop stays on the calling thread: its chunks are too small to share.
inline constexpr std::size_t KERNEL_SERIAL_ORDER = 64;

// Runs body(0 .. chunks − 1): over the process-wide executor, chunks claimed one at a time, when
// the loop is worth sharing.
template <class Body>
void run_chunks(bool worth_sharing, std::size_t chunks, const Body& body) {
    detail::run_chunks(detail::Split::claimed, worth_sharing, chunks, body);
}

inline std::size_t blocks_of(std::size_t count, std::size_t block) {
    return (count + block - 1) / block;
}

// out = p·q. out must hold zeros: each entry's sum starts from it.
void product(std::span<const double> p, std::span<const double> q, std::span<double> out,
             std::size_t n);

// d = LU in place (L unit lower, its multipliers below the diagonal), without pivoting: for a
// diagonally dominant d. Entry (i, j) is a_ij − l_i0·u_0j − l_i1·u_1j − … for k < min(i, j),
// then divided by u_jj when i > j.
void factor_dominant(std::span<double> d, std::size_t n);

// b ← U⁻¹·L⁻¹·b for the factors factor_dominant leaves in lu.
void substitute(std::span<const double> lu, std::span<double> b, std::size_t n);

}  // namespace omnar_ops::exponential::kernels
