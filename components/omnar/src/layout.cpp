/*
 * Computes and checks strided layouts, in which a logical index maps to the offset plus the sum of
 * index times stride, counted in elements. Extents and offsets are unsigned while strides are
 * signed, so offset arithmetic converts through to_signed and runs in checked helpers that turn
 * overflow into an error naming the failing step. The kernels take spans and accept any rank,
 * while the Layout members have a fixed rank and build or classify layouts without touching
 * element data.
 */
#include "omnar/layout.hpp"

#include <limits>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace omnar {

namespace {

// 2^63 - 1 held as an unsigned value, so extents can be compared with it without a signed
// conversion.
constexpr std::size_t signed_max =
    static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

// A value of 2^63 or more would come out of the cast negative, so it is refused first.
Result<std::int64_t> to_signed(std::size_t value, const char* reason) {
    if (value > signed_max) return overflow(reason);
    return static_cast<std::int64_t>(value);
}

// The builtin reports whether the exact product fits; a plain signed multiplication that
// overflowed would be undefined behaviour.
Result<std::int64_t> checked_mul(std::int64_t a, std::int64_t b, const char* reason) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return overflow(reason);
    return out;
}

Result<std::int64_t> checked_add(std::int64_t a, std::int64_t b, const char* reason) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return overflow(reason);
    return out;
}

// An empty span has no zero extent and gives false.
bool any_zero(std::span<const std::size_t> shape) {
    for (const auto extent : shape)
        if (extent == 0) return true;
    return false;
}

}  // namespace

namespace kernels {

// The zero test has to come before the product: {2^40, 2^40, 0} holds no elements, yet multiplying
// from the left would overflow before reaching the 0. An empty shape gives 1.
Result<std::size_t> shape_size(std::span<const std::size_t> shape) {
    if (any_zero(shape)) return std::size_t{0};
    std::size_t size = 1;
    for (const auto extent : shape) {
        if (__builtin_mul_overflow(size, extent, &size)) return overflow("layout shape product");
    }
    return size;
}

// Bounds the reachable offsets without visiting them: each axis moves either the lowest or the
// highest offset by (extent - 1) * stride, depending on the sign. Shape {3}, stride -1 and offset
// 2 give a span of -2, so the range is 0..=2 and a storage length of 3 is enough. strides needs an
// entry for each axis of shape.
Result<void> validate_storage(std::span<const std::size_t> shape,
                              std::span<const std::int64_t> strides, std::size_t offset,
                              std::size_t storage_len) {
    // An empty layout reaches no element, so its offset and strides are not checked. Returning
    // here also keeps shape[k] - 1 below from wrapping around.
    if (any_zero(shape)) return {};
    // Called for its overflow error alone; the product itself is not used.
    TRY(shape_size(shape));
    auto base = TRY(to_signed(offset, "layout base offset conversion"));
    std::int64_t min = base;
    std::int64_t max = base;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        auto last = TRY(to_signed(shape[k] - 1, "layout dimension bound conversion"));
        auto span = TRY(checked_mul(last, strides[k], "layout dimension bound multiplication"));
        auto new_min =
            TRY(checked_add(min, span < 0 ? span : 0, "layout minimum offset accumulation"));
        auto new_max =
            TRY(checked_add(max, span > 0 ? span : 0, "layout maximum offset accumulation"));
        min = new_min;
        max = new_max;
    }
    // This has to precede the casts below, where a negative offset would turn into a huge unsigned
    // one. Since max starts equal to min and only grows, it is non-negative too from here on.
    if (min < 0) return storage_error(base::cat("layout accesses negative physical offset ", min));
    if (static_cast<std::size_t>(min) >= storage_len ||
        static_cast<std::size_t>(max) >= storage_len) {
        return storage_error(base::cat("storage length ", storage_len,
                                       " does not cover layout physical offsets ", min,
                                       "..=", max));
    }
    return {};
}

// Knows nothing of the storage length, so a caller must still compare the result with its slice.
// Offset 4, strides {3, 1} and index {1, 2} give 4 + 3 + 2 = 9.
Result<std::size_t> physical_offset(std::span<const std::size_t> shape,
                                    std::span<const std::int64_t> strides, std::size_t offset,
                                    std::span<const std::size_t> index) {
    const auto out_of_bounds = [&] {
        return std::unexpected(OmnarError(
            OutOfBounds{Dims(index.begin(), index.end()), Dims(shape.begin(), shape.end())}));
    };
    // Equal ranks make the index[k] reads below valid.
    if (index.size() != shape.size()) return out_of_bounds();
    auto acc = TRY(to_signed(offset, "layout base offset conversion"));
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (index[k] >= shape[k]) return out_of_bounds();
        auto i = TRY(to_signed(index[k], "layout index conversion"));
        auto product = TRY(checked_mul(i, strides[k], "layout offset multiplication"));
        acc = TRY(checked_add(acc, product, "layout offset accumulation"));
    }
    // Only the final sum is tested, because a partial sum may dip below zero and recover: offset
    // 0, strides {-2, 3} and index {1, 1} pass through -2 and end at 1.
    if (acc < 0)
        return storage_error(base::cat("layout index accesses negative physical offset ", acc));
    return static_cast<std::size_t>(acc);
}

}  // namespace kernels

// Walks from the last axis to the first, giving each axis the product of the extents after it: {2,
// 3, 4} yields {12, 4, 1}. A zero extent zeroes the strides to its left, so {5, 0} yields {0, 1}.
template <std::size_t D>
Result<Layout<D>> Layout<D>::c_contiguous(const Shape<D>& shape) {
    Layout layout;
    layout.shape = shape;
    std::int64_t running = 1;
    for (std::size_t k = D; k-- > 0;) {
        layout.strides[k] = running;
        auto extent = TRY(to_signed(shape[k], "C-contiguous dimension conversion"));
        // Axis 0 is multiplied in as well, although no stride uses that product, so success also
        // means that the element count fits in int64_t.
        auto next = TRY(checked_mul(running, extent, "C-contiguous stride multiplication"));
        running = next;
    }
    return layout;
}

// Stretches axes of extent 1 by giving them stride 0, so each index along them lands on the same
// element. Axes whose extent already matches keep their stride, and the offset is unchanged.
template <std::size_t D>
Result<Layout<D>> Layout<D>::broadcast(const Shape<D>& target) const {
    Layout out = *this;
    for (std::size_t k = 0; k < D; ++k) {
        if (shape[k] == target[k]) continue;
        if (shape[k] != 1) {
            return std::unexpected(
                OmnarError(IncompatibleBroadcast{dims(), Dims(target.begin(), target.end())}));
        }
        out.strides[k] = 0;
    }
    out.shape = target;
    return out;
}

// Output axis k takes the extent and stride of input axis axes[k]. D entries that are all in range
// and all different must form a permutation, so no further check is needed.
template <std::size_t D>
Result<Layout<D>> Layout<D>::transpose(const std::array<std::size_t, D>& axes) const {
    std::array<bool, D> used{};
    Layout out = *this;
    for (std::size_t k = 0; k < D; ++k) {
        // The range test must come first, since axes[k] indexes used and shape below.
        if (axes[k] >= D)
            return storage_error(base::cat("Axis ", axes[k], " out of range for transposition"));
        if (used[axes[k]])
            return storage_error(base::cat("Duplicate axis ", axes[k], " in transposition"));
        used[axes[k]] = true;
        out.shape[k] = shape[axes[k]];
        out.strides[k] = strides[axes[k]];
    }
    return out;
}

// Detects only the sharing caused by stride 0. Shape {2, 2} with strides {1, 1} also maps two
// indices to one element, yet gives false.
template <std::size_t D>
bool Layout<D>::has_zero_stride_aliasing() const {
    if (any_zero(shape)) return false;
    // A bool result cannot carry an overflow error, so an oversized shape is fatal here.
    if (!kernels::shape_size(shape)) base::fatal("layout shape product must fit in usize");
    for (std::size_t k = 0; k < D; ++k)
        if (shape[k] != 1 && strides[k] == 0) return true;
    return false;
}

// Compares strides from the last axis backwards with the running product of extents; the offset
// plays no part. An axis of extent 1 is skipped because its index is always 0, but an extent of 0
// still needs the expected stride.
template <std::size_t D>
bool Layout<D>::is_c_contiguous() const {
    std::int64_t expected = 1;
    for (std::size_t k = D; k-- > 0;) {
        if (shape[k] == 1) continue;
        if (shape[k] > signed_max) return false;
        if (strides[k] != expected) return false;
        if (__builtin_mul_overflow(expected, static_cast<std::int64_t>(shape[k]), &expected))
            return false;
    }
    return true;
}

// Mirror of is_c_contiguous with the first axis fastest.
template <std::size_t D>
bool Layout<D>::is_column_major() const {
    // Unsigned, so a product of 2^63 after the last axis is still accepted, where the signed
    // product in is_c_contiguous would overflow.
    std::uint64_t expected = 1;
    for (std::size_t k = 0; k < D; ++k) {
        if (shape[k] > signed_max) return false;
        if (shape[k] == 1) continue;
        // No stride can equal an expected value above signed_max, and testing that first keeps the
        // cast in range.
        if (expected > signed_max || strides[k] != static_cast<std::int64_t>(expected))
            return false;
        if (__builtin_mul_overflow(expected, shape[k], &expected)) return false;
    }
    return true;
}

// The member templates are defined in this source file, so a further rank needs its own
// instantiation here to link.
template struct Layout<1>;
template struct Layout<2>;
template struct Layout<3>;

}  // namespace omnar
