// Layouts: how the elements of an N-dimensional float32 array (rank 1, 2 or 3) sit in a flat
// storage: per axis an extent and a signed stride in elements, plus the offset of index 0.
//
// Every index, size and offset computation here is checked; an overflow is an
// OmnarError::Overflow naming the step. `kernels::validate_storage` is what all memory safety
// rests on: a layout it accepts for a storage of length n reaches only offsets in [0, n).
// Nothing here allocates except to build an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "omnar/error.hpp"

namespace omnar {

template <std::size_t D>
using Shape = std::array<std::size_t, D>;
template <std::size_t D>
using Strides = std::array<std::int64_t, D>;

namespace kernels {

// Product of the extents; 0 when any extent is 0 (then no product is formed at all).
Result<std::size_t> shape_size(std::span<const std::size_t> shape);

// Succeeds when every physical offset the layout reaches lies in [0, storage_len).
// An empty layout is valid for every storage.
Result<void> validate_storage(std::span<const std::size_t> shape,
                              std::span<const std::int64_t> strides, std::size_t offset,
                              std::size_t storage_len);

// The physical offset of a logical index; not compared with any storage length.
Result<std::size_t> physical_offset(std::span<const std::size_t> shape,
                                    std::span<const std::int64_t> strides, std::size_t offset,
                                    std::span<const std::size_t> index);

}  // namespace kernels

template <std::size_t D>
struct Layout {
    static_assert(D >= 1 && D <= 3, "layouts have rank 1, 2 or 3");

    Shape<D> shape{};
    Strides<D> strides{};
    std::size_t offset = 0;

    // Row-major strides for `shape`, offset 0.
    static Result<Layout> c_contiguous(const Shape<D>& shape);

    // Re-strides to `target`: equal extents keep their stride, an extent of 1 gets stride 0.
    Result<Layout> broadcast(const Shape<D>& target) const;

    // Permutes the axes: new axis k is old axis axes[k].
    Result<Layout> transpose(const std::array<std::size_t, D>& axes) const;

    // True when two logical indices reach one element (an axis of extent > 1 with stride 0).
    bool has_zero_stride_aliasing() const;

    // True when the elements in row-major order are consecutive in storage (offset ignored;
    // axes of extent 1 are skipped, an axis of extent 0 is not).
    bool is_c_contiguous() const;

    // True when the elements in column-major order (first axis fastest) are consecutive in
    // storage, with the same skips as is_c_contiguous. The running extent product is unsigned
    // here: only a product past 2^64 - 1 disqualifies the layout.
    bool is_column_major() const;

    Result<void> validate(std::size_t storage_len) const {
        return kernels::validate_storage(shape, strides, offset, storage_len);
    }
    Result<std::size_t> size() const { return kernels::shape_size(shape); }
    Dims dims() const { return Dims(shape.begin(), shape.end()); }

    friend bool operator==(const Layout&, const Layout&) = default;
};

extern template struct Layout<1>;
extern template struct Layout<2>;
extern template struct Layout<3>;

}  // namespace omnar
