// Reading an SVD input through its layout, shared by both SVDs.
#pragma once

#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops::svd {

// The logical matrix in row-major order, or its transpose: from the storage block when the
// view lies in it, otherwise element by element, returning the first read error.
omnar::Result<std::vector<float>> read_matrix(const omnar::ArrayView& view, bool transpose);

}  // namespace omnar_ops::svd
