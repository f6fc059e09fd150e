// The Hessenberg reduction, the Francis iteration and the Schur form as they were before their
// data layout was reworked for speed, kept only to replay beside the current routines: the
// same input through both must give the same bits.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "pellor/complex.hpp"

namespace omnar_ops_previous {

template <bool AccumulateQ>
omnar::Result<omnar_ops::hessenberg::reduce::HessenbergReduction> reduce_to_hessenberg(
    const omnar::ArrayView& a);

template <bool Accumulate>
omnar::Result<std::size_t> francis_run(std::span<float> h, std::span<float> q, std::size_t n);

void standardize(std::span<float> t, std::span<float> q, std::size_t n);

omnar::Result<omnar_ops::HessenbergDecomposition> hessenberg(const omnar::ArrayView& a);
omnar::Result<omnar_ops::RealSchur> schur(const omnar::ArrayView& a);
omnar::Result<std::vector<pellor::Complex<float>>> real_eigenvalues(const omnar::ArrayView& a);

}  // namespace omnar_ops_previous
