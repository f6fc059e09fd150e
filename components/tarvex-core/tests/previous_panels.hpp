// The LU and Cholesky panels as they were before their elimination moved into the in-place
// routines they share with the host library, kept only to replay beside the current routines:
// the same input through both must give the same bits and the same errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvex_core/error.hpp"

namespace tarvex_core_previous {

using tarvex_core::Result;

Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> panel, std::size_t rows,
                                                 std::size_t cols);

Result<std::vector<std::size_t>> factor_lu_panel(std::span<float> panel, std::size_t k,
                                                 std::size_t nb, std::size_t below,
                                                 std::span<std::size_t> permutation,
                                                 std::int8_t& sign);

Result<void> panel_cholesky_packed(std::span<float> block, std::size_t n);

Result<void> factor_cholesky_panel(std::span<float> panel, std::size_t nb, std::size_t below);

}  // namespace tarvex_core_previous
