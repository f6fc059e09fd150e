// The in-place transpose of a square row-major matrix, which the routines that work on a
// factor's rows and hand back its columns (the Schur iteration's Q, the bidiagonal U) share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

namespace omnar_ops::detail {

// The n × n row-major matrix m becomes its transpose, tile by tile so that neither side of a
// swap strides through memory a row at a time, and without a second n × n array.
inline void transpose_square_in_place(std::span<float> m, std::size_t n) {
    constexpr std::size_t tile = 32;
    for (std::size_t i0 = 0; i0 < n; i0 += tile)
        for (std::size_t j0 = i0; j0 < n; j0 += tile)
            for (std::size_t i = i0; i < std::min(i0 + tile, n); ++i)
                for (std::size_t j = std::max(j0, i + 1); j < std::min(j0 + tile, n); ++j)
                    std::swap(m[i * n + j], m[j * n + i]);
}

}  // namespace omnar_ops::detail
