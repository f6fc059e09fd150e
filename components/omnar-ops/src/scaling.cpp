// Power-of-two scaling into the safe range.
#include "omnar_ops/scaling.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::scaling {

namespace {

// Two binades of margin below the largest (2^128) and above the smallest normal (2^-126)
// exponent.
constexpr int normal_max_exponent = 125;
constexpr int normal_min_exponent = -124;

// ⌈log2 terms⌉ for terms ≥ 1.
int ceil_log2(std::size_t terms) {
    return terms <= 1 ? 0 : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(terms - 1)));
}

// Feeds values one at a time; `exponent` gives the k for what it has seen.
class LargestMagnitude {
public:
    void add(float x) {
        if (is_non_finite(x)) non_finite_ = true;
        largest_ = std::max(largest_, std::abs(x));
    }

    int exponent(SafeRange range) const {
        if (non_finite_ || largest_ == 0.0f) return 0;
        const int e = std::ilogb(largest_);  // largest ∈ [2^e, 2^(e + 1))
        if (e >= range.min_exponent && e < range.max_exponent) return 0;
        return -e;
    }

private:
    float largest_ = 0.0f;
    bool non_finite_ = false;
};

}  // namespace

SafeRange safe_range(int degree, std::size_t terms) {
    // A largest magnitude below 2^e keeps a product of `degree` entries below 2^(degree·e) and
    // a sum of `terms` of them below 2^(degree·e + ⌈log2 terms⌉); one of at least 2^e keeps
    // its own power at or above 2^(degree·e).
    const int max_exponent = (normal_max_exponent - ceil_log2(terms)) / degree - 1;
    const int min_exponent = -(-normal_min_exponent / degree);
    return {min_exponent, max_exponent};
}

SafeRange squares_range(std::size_t rows, std::size_t cols) {
    return safe_range(2, std::max(rows, cols));
}

SafeRange products_of_squares_range(std::size_t rows, std::size_t cols) {
    const std::size_t side = std::max(rows, cols);
    std::size_t terms = 0;
    if (__builtin_mul_overflow(side, side, &terms)) terms = SIZE_MAX;
    return safe_range(4, terms);
}

SafeRange reduction_range(std::size_t n) { return products_of_squares_range(n, n); }

int range_exponent(std::span<const float> values, SafeRange range) {
    LargestMagnitude largest;
    for (const float x : values) largest.add(x);
    return largest.exponent(range);
}

void scale(std::span<float> values, int k) {
    if (k == 0) return;
    for (float& x : values) x = std::ldexp(x, k);
}

int scale_into_range(std::span<float> values, SafeRange range) {
    const int k = range_exponent(values, range);
    scale(values, k);
    return k;
}

std::optional<ScaledMatrix> scaled_copy(const omnar::ArrayView& view, SafeRange range) {
    // The matrix is copied only when it needs scaling.
    LargestMagnitude largest;
    if (const auto elements = view.contiguous_elements()) {
        for (const float x : *elements) largest.add(x);
    } else {
        omnar::ElementIter it(view);
        while (const float* x = it.next()) largest.add(*x);
    }
    const int k = largest.exponent(range);
    if (k == 0) return std::nullopt;
    const auto [rows, cols] = view.shape();
    std::vector<float> values = working_copy(view);
    scale(values, k);
    return ScaledMatrix{
        matrix_from_vec(rows, cols, std::move(values), "scaled matrix shape matches storage"), k};
}

}  // namespace omnar_ops::scaling
