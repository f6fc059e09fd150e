// The matrix exponential's float64 products, elimination and substitutions as they were before
// they moved onto the float64 SIMD kernels, and the whole exponential of that time (its
// squarings holding every entry at ±2^500) written over a choice of those routines, kept only to
// replay beside the current ones: the same input through both must give the same bits.
#pragma once

#include <cstddef>
#include <span>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops_previous::exponential {

// out = p·q (out holds zeros), 4 × 8 register tiles, summed in index order from 0.
void product(std::span<const double> p, std::span<const double> q, std::span<double> out,
             std::size_t n);
// The unblocked elimination without pivoting.
void factor_dominant(std::span<double> d, std::size_t n);
// b ← U⁻¹·L⁻¹·b, 16 columns at a time.
void substitute(std::span<const double> lu, std::span<double> b, std::size_t n);

// The routines the whole exponential is written over.
struct Kernels {
    void (*product)(std::span<const double>, std::span<const double>, std::span<double>,
                    std::size_t);
    void (*factor_dominant)(std::span<double>, std::size_t);
    void (*substitute)(std::span<const double>, std::span<double>, std::size_t);
};

// The exponential as it was, over the given routines.
omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a, const Kernels& kernels);

// The exponential as it was, over the routines above, and whether one of its holds at ±2^500
// changed an entry: an input whose squarings never passed 2^500 must keep its bits today.
struct HeldExponential {
    omnar::Array<2> result;
    bool held;
};
omnar::Result<HeldExponential> matexp_tracking_holds(const omnar::ArrayView& a);

}  // namespace omnar_ops_previous::exponential
