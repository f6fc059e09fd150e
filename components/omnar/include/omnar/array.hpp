// Host arrays, borrowed views and row-major element iteration.
//
// `Array<D>` owns its float32 storage under a layout that `kernels::validate_storage` accepts
// (every constructor establishes that). `ArrayView` borrows a slice under a rank-2 layout and
// `ArrayViewMut` borrows one for writing; either answers whether its elements are one row-major
// block of its slice. `ElementIter` walks a view in logical row-major order, last axis fastest,
// taking a plain slice walk when the layout is row-major contiguous.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "omnar/error.hpp"
#include "omnar/layout.hpp"

namespace omnar {

class ArrayView;
class ArrayViewMut;

template <std::size_t D>
class Array {
public:
    // Takes the storage under `layout`; fails (freeing the storage) when the layout does not fit.
    static Result<Array> create(Layout<D> layout, std::vector<float> storage);
    // Row-major array of `shape` over `values`, which must hold exactly the shape's size.
    static Result<Array> from_vec(const Shape<D>& shape, std::vector<float> values);
    // Row-major array of `shape` filled with `value`; a shape that cannot form a layout is fatal.
    static Array from_elem(const Shape<D>& shape, float value);

    const Layout<D>& layout() const { return layout_; }
    const Shape<D>& shape() const { return layout_.shape; }
    std::span<const float> storage() const { return storage_; }
    std::span<float> storage() { return storage_; }
    std::vector<float> into_storage() && { return std::move(storage_); }

    ArrayView view() const
        requires(D == 2);
    ArrayViewMut view_mut()
        requires(D == 2);

private:
    Array(Layout<D> layout, std::vector<float> storage)
        : layout_(layout), storage_(std::move(storage)) {}

    Layout<D> layout_;
    std::vector<float> storage_;
};

extern template class Array<1>;
extern template class Array<2>;

class ElementIter;

class ArrayView {
public:
    ArrayView(std::span<const float> data, Layout<2> layout) : data_(data), layout_(layout) {}

    std::span<const float> data() const { return data_; }
    const Layout<2>& layout() const { return layout_; }
    const Shape<2>& shape() const { return layout_.shape; }

    // The element at [i, j], with every index and the backing slice checked.
    Result<const float*> get(std::size_t i, std::size_t j) const;

    // The view's elements as one slice of `data`, in logical order: present when the layout is
    // row-major contiguous and offset + size neither overflows nor passes the slice's end.
    std::optional<std::span<const float>> contiguous_elements() const;

    // A fresh row-major copy in logical order; never aliases the view.
    Array<2> to_contiguous() const;

    ElementIter elements() const;

private:
    std::span<const float> data_;
    Layout<2> layout_;
};

// A rank-2 view whose elements may be written in place. Like every view, its layout is meant
// to fit its slice; writers check that (`Layout::validate`) before they write.
class ArrayViewMut {
public:
    ArrayViewMut(std::span<float> data, Layout<2> layout) : data_(data), layout_(layout) {}

    std::span<float> data() const { return data_; }
    const Layout<2>& layout() const { return layout_; }
    const Shape<2>& shape() const { return layout_.shape; }

    // As ArrayView::contiguous_elements, writable.
    std::optional<std::span<float>> contiguous_elements() const;

    operator ArrayView() const { return ArrayView(data_, layout_); }

private:
    std::span<float> data_;
    Layout<2> layout_;
};

class ElementIter {
public:
    explicit ElementIter(const ArrayView& view);

    // The next element in row-major order, or nullptr once the iteration is over.
    const float* next();

    std::size_t remaining() const;

private:
    std::span<const float> data_;
    Layout<2> layout_;
    bool fast_ = false;
    std::size_t cursor_ = 0;
    std::size_t fast_end_ = 0;
    std::size_t yielded_ = 0;
    std::size_t total_ = 0;
    std::size_t idx0_ = 0;
    std::size_t idx1_ = 0;
    std::uint64_t position_ = 0;  // stepped in unsigned arithmetic: wrapping is defined
};

inline ElementIter ArrayView::elements() const { return ElementIter(*this); }

template <std::size_t D>
ArrayView Array<D>::view() const
    requires(D == 2)
{
    return ArrayView(storage_, layout_);
}

template <std::size_t D>
ArrayViewMut Array<D>::view_mut()
    requires(D == 2)
{
    return ArrayViewMut(storage_, layout_);
}

}  // namespace omnar
