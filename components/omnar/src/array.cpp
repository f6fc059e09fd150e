#include "omnar/array.hpp"

#include <bit>
#include <cstdint>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "base/expected.hpp"

namespace omnar {

namespace {

constexpr const char* shape_product_must_fit = "layout shape product must fit in usize";

std::size_t size_or_fatal(std::span<const std::size_t> shape) {
    auto size = kernels::shape_size(shape);
    if (!size) base::fatal(shape_product_must_fit);
    return *size;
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
        return storage_error(base::cat("Vector length ", values.size(), " does not match layout size ", size));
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
    std::vector<float> storage = std::bit_cast<std::uint32_t>(value) == 0 ? std::vector<float>(size)
                                                                          : std::vector<float>(size, value);
    if (!layout->validate(size)) base::fatal("Valid layout bounds");
    return Array(*layout, std::move(storage));
}

template class Array<1>;
template class Array<2>;

Result<const float*> ArrayView::get(std::size_t i, std::size_t j) const {
    const std::size_t index[2] = {i, j};
    auto p = TRY(kernels::physical_offset(layout_.shape, layout_.strides, layout_.offset, index));
    if (p >= data_.size()) {
        return storage_error(base::cat("physical offset ", p, " exceeds backing slice length ", data_.size()));
    }
    return &data_[p];
}

Array<2> ArrayView::to_contiguous() const {
    const std::size_t size = size_or_fatal(layout_.shape);
    std::vector<float> values;
    std::size_t end = 0;
    if (layout_.is_c_contiguous() && !__builtin_add_overflow(layout_.offset, size, &end) && end <= data_.size()) {
        values.assign(data_.begin() + layout_.offset, data_.begin() + end);
    } else {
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

std::size_t ElementIter::remaining() const { return fast_ ? fast_end_ - cursor_ : total_ - yielded_; }

const float* ElementIter::next() {
    if (fast_) {
        if (cursor_ == fast_end_) return nullptr;
        return &data_[cursor_++];
    }
    if (yielded_ == total_) return nullptr;
    if (position_ >= data_.size()) base::fatal("index out of bounds: element position outside the view's slice");
    const float* element = &data_[position_];
    const auto [e0, e1] = layout_.shape;
    const auto s0 = static_cast<std::uint64_t>(layout_.strides[0]);
    const auto s1 = static_cast<std::uint64_t>(layout_.strides[1]);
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
