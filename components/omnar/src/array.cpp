/*
 * Builds owning arrays, reads single elements through borrowed views, and walks views in logical
 * order. The factories check the layout against the element count before the private constructor
 * runs, so a layout that does not fit never becomes an array. Where `create`, `from_vec` and `get`
 * return such a misfit as an error, `from_elem` and the iterator end in `base::fatal`.
 * `to_contiguous` joins the parts: it tries a block copy, falls back to `ElementIter`, then hands
 * the values to `from_vec`.
 */
#include "omnar/array.hpp"

#include <bit>
#include <cstdint>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace omnar {

namespace {

constexpr const char* shape_product_must_fit = "layout shape product must fit in usize";

std::size_t size_or_fatal(std::span<const std::size_t> shape) {
    auto size = kernels::shape_size(shape);
    if (!size) base::fatal(shape_product_must_fit);
    return *size;
}

// The length of the row-major block [offset, offset + size) of `data_len` elements that holds
// every element of `layout`, or nothing when the layout is not row-major contiguous or the block
// does not fit.
std::optional<std::size_t> contiguous_block(const Layout<2>& layout, std::size_t data_len) {
    // The contiguity test ignores the offset, so the range is checked here. Shape [2, 3] with
    // strides [3, 1] and offset 2 ends at 8: a slice of 8 yields size 6, a slice of 7 yields
    // nothing. The overflow checks come before the length test because a wrapped `end` could pass
    // it.
    std::size_t size = 0, end = 0;
    if (!layout.is_c_contiguous() ||
        __builtin_mul_overflow(layout.shape[0], layout.shape[1], &size) ||
        __builtin_add_overflow(layout.offset, size, &end) || end > data_len)
        return std::nullopt;
    return size;
}

}  // namespace

template <std::size_t D>
Result<Array<D>> Array<D>::create(Layout<D> layout, std::vector<float> storage) {
    TRY(layout.validate(storage.size()));
    return Array(layout, std::move(storage));
}

template <std::size_t D>
Result<Array<D>> Array<D>::from_vec(const Shape<D>& shape, std::vector<float> values) {
    auto layout = TRY(Layout<D>::c_contiguous(shape));
    const std::size_t size = size_or_fatal(shape);
    if (values.size() != size) {
        return storage_error(
            base::cat("Vector length ", values.size(), " does not match layout size ", size));
    }
    TRY(layout.validate(size));
    return Array(layout, std::move(values));
}

template <std::size_t D>
Array<D> Array<D>::from_elem(const Shape<D>& shape, float value) {
    auto layout = Layout<D>::c_contiguous(shape);
    if (!layout) base::fatal("C-contiguous layout must construct");
    const std::size_t size = size_or_fatal(shape);
    // A value-initialised vector is the zero fill; anything else, -0.0 included, is written out.
    std::vector<float> storage = std::bit_cast<std::uint32_t>(value) == 0
                                     ? std::vector<float>(size)
                                     : std::vector<float>(size, value);
    if (!layout->validate(size)) base::fatal("Valid layout bounds");
    return Array(*layout, std::move(storage));
}

template class Array<1>;
template class Array<2>;

Result<const float*> ArrayView::get(std::size_t i, std::size_t j) const {
    const std::size_t index[2] = {i, j};
    auto p = TRY(kernels::physical_offset(layout_.shape, layout_.strides, layout_.offset, index));
    // `physical_offset` does not know the slice length, so this test must come before the element
    // is addressed. The returned pointer borrows the slice and is valid only while that storage
    // lives.
    if (p >= data_.size()) {
        return storage_error(
            base::cat("physical offset ", p, " exceeds backing slice length ", data_.size()));
    }
    return &data_[p];
}

std::optional<std::span<const float>> ArrayView::contiguous_elements() const {
    const auto size = contiguous_block(layout_, data_.size());
    if (!size) return std::nullopt;
    return data_.subspan(layout_.offset, *size);
}

std::optional<std::span<float>> ArrayViewMut::contiguous_elements() const {
    const auto size = contiguous_block(layout_, data_.size());
    if (!size) return std::nullopt;
    return data_.subspan(layout_.offset, *size);
}

Array<2> ArrayView::to_contiguous() const {
    const std::size_t size = size_or_fatal(layout_.shape);
    std::vector<float> values;
    if (const auto block = contiguous_elements()) {
        values.assign(block->begin(), block->end());
    } else {
        // Elements are copied once per logical index, so shape [2, 3] with strides [0, 1] yields
        // six values from three stored ones.
        values.reserve(size);
        ElementIter it(*this);
        while (const float* x = it.next()) values.push_back(*x);
    }
    auto array = Array<2>::from_vec(layout_.shape, std::move(values));
    if (!array) base::fatal("logical row-major materialization has matching shape and storage");
    return std::move(*array);
}

ElementIter::ElementIter(const ArrayView& view)
    : data_(view.data()), layout_(view.layout()), position_(view.layout().offset) {
    total_ = size_or_fatal(layout_.shape);
    // The whole range is checked once here, which spares the fast walk a test per element. Other
    // layouts are checked position by position in `next`.
    if (layout_.is_c_contiguous()) {
        std::size_t end = 0;
        if (__builtin_add_overflow(layout_.offset, total_, &end) || end > data_.size()) {
            base::fatal("range end index out of range for slice");
        }
        fast_ = true;
        cursor_ = layout_.offset;
        fast_end_ = end;
    }
}

std::size_t ElementIter::remaining() const {
    return fast_ ? fast_end_ - cursor_ : total_ - yielded_;
}

const float* ElementIter::next() {
    if (fast_) {
        if (cursor_ == fast_end_) return nullptr;
        return &data_[cursor_++];
    }
    if (yielded_ == total_) return nullptr;
    if (position_ >= data_.size())
        base::fatal("index out of bounds: element position outside the view's slice");
    const float* element = &data_[position_];
    const auto [e0, e1] = layout_.shape;
    const auto s0 = static_cast<std::uint64_t>(layout_.strides[0]);
    const auto s1 = static_cast<std::uint64_t>(layout_.strides[1]);
    // Steps the indices like an odometer while `position_` follows by stride. With shape [2, 3],
    // strides [1, 2] and offset 0 the positions are 0, 2, 4, 1, 3, 5: after 4, rewinding (3 - 1) *
    // 2 gives 0 and adding 1 starts the next row. Both extents are at least 1 here, since an empty
    // view has `total_` 0 and has already returned. Negative strides work because the arithmetic
    // is modulo 2^64.
    if (++idx1_ < e1) {
        position_ += s1;
    } else {
        idx1_ = 0;
        position_ -= (e1 - 1) * s1;
        if (++idx0_ < e0) {
            position_ += s0;
        } else {
            idx0_ = 0;
            position_ -= (e0 - 1) * s0;
        }
    }
    ++yielded_;
    return element;
}

}  // namespace omnar
