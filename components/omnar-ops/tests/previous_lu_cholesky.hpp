// LU and Cholesky as they were before their elimination moved into the in-place routines that
// the GPU panels share, kept only to replay beside the current routines: the same input through
// both must give the same bits and the same errors.
#pragma once

#include <cstddef>
#include <utility>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar_ops/lu.hpp"

namespace omnar_ops_previous {

omnar::Result<omnar_ops::LuDecomposition> lu_decompose(const omnar::ArrayView& view);

omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& view);

}  // namespace omnar_ops_previous
