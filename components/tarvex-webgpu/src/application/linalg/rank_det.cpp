// Rank and determinant: the read-back and gather, the float32 elimination of the determinant and
// the singular-value count of the rank.
#include "tarvex_webgpu/application/linalg/rank_det.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"
#include "tarvex_core/float_text.hpp"

namespace tarvex_webgpu::linalg {

namespace {

// A product of floats kept as mantissa * 2^exponent, the mantissa renormalised into [0.5, 1)
// after every factor. Multiplying mantissas rounds exactly as multiplying the scaled values
// would, so wherever the plain running product stays in the normal range the result is the same
// bits; elsewhere it no longer overflows or underflows on the way to a representable result.
class ScaledProduct {
public:
    void multiply(float factor) {
        int exponent = 0;
        mantissa_ *= std::frexp(factor, &exponent);
        exponent_ += exponent;
        mantissa_ = std::frexp(mantissa_, &exponent);  // infinities and NaN stay as they are
        exponent_ += exponent;
    }
    float value() const {
        // Beyond ±300 the float result is 0 or inf already; the clamp keeps the int conversion
        // valid.
        return std::ldexp(mantissa_, static_cast<int>(std::clamp(exponent_, -300LL, 300LL)));
    }

private:
    float mantissa_ = 1.0F;
    long long exponent_ = 0;
};

// The row-major rows x cols copy of the matrix `a` shows: the buffer's whole storage is read back,
// then gathered.
Result<std::vector<float>> dense_copy(const WebGpuDevice& device, DeviceView<2> a) {
    std::vector<float> storage(a.buffer.len);
    auto bytes = TRY(WebGpuDevice::byte_size<float>(a.buffer.len));
    TRY(device.stage_and_read<float>(a.buffer.buffer, bytes, bytes, storage));
    // Every position lies in the storage: the caller validated the layout against it.
    const auto& layout = a.layout;
    const auto [rows, cols] = layout.shape;
    std::vector<float> dense;
    dense.reserve(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        std::int64_t position = static_cast<std::int64_t>(layout.offset) +
                                static_cast<std::int64_t>(i) * layout.strides[0];
        for (std::size_t j = 0; j < cols; ++j, position += layout.strides[1]) {
            dense.push_back(storage[static_cast<std::size_t>(position)]);
        }
    }
    return dense;
}

Result<void> require_non_empty(const omnar::Layout<2>& layout) {
    if (layout.shape[0] == 0 || layout.shape[1] == 0) {
        return tarvex_core::dispatch_error(
            base::cat("matrix rank is undefined for empty matrix with shape ",
                      detail::shape_text(layout.shape)));
    }
    return {};
}

}  // namespace

float determinant_host(std::span<float> values, std::size_t n) {
    base::fatal_unless(values.size() == n * n, "invariant: the working matrix holds n * n values");
    bool infinite = false;
    for (const float v : values) {
        if (std::isnan(v)) return v;
        infinite = infinite || std::isinf(v);
    }
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return values[i * n + j]; };
    // An infinity never leaves the product finite: a zero pivot beside it, or a NaN it made, is
    // NaN.
    const float singular = infinite ? std::numeric_limits<float>::quiet_NaN() : 0.0F;

    ScaledProduct product;
    float sign = 1.0F;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot_row = k;
        float magnitude = 0.0F;
        for (std::size_t i = k; i < n; ++i) {
            if (std::fabs(at(i, k)) >
                magnitude) {  // strictly greater: ties keep the upper row, NaN never wins
                pivot_row = i;
                magnitude = std::fabs(at(i, k));
            }
        }
        if (!(magnitude > 0.0F)) return singular;
        if (pivot_row != k) {
            std::swap_ranges(values.begin() + pivot_row * n, values.begin() + (pivot_row + 1) * n,
                             values.begin() + k * n);
            sign = -sign;
        }
        const float pivot = at(k, k);
        product.multiply(pivot);
        for (std::size_t e = k + 1; e < n; ++e) {
            const float factor = at(e, k) / pivot;
            for (std::size_t j = k; j < n; ++j) at(e, j) = at(e, j) - at(k, j) * factor;
        }
    }
    const float determinant = product.value() * sign;
    return infinite && std::isfinite(determinant) ? singular : determinant;
}

Result<std::size_t> rank_host(std::span<float> values, std::size_t rows, std::size_t cols,
                              float tolerance) {
    base::fatal_unless(values.size() == rows * cols,
                       "invariant: the working matrix holds rows * cols values");
    float largest = 0.0F;
    for (std::size_t index = 0; index < values.size(); ++index) {
        const float v = values[index];
        if (!std::isfinite(v)) {
            return tarvex_core::dispatch_error(base::cat(
                "matrix rank is undefined for a matrix with a non-finite entry (",
                tarvex_core::float_text(v), " at [", index / cols, ", ", index % cols, "])"));
        }
        largest = std::max(largest, std::fabs(v));
    }
    if (largest == 0.0F) return 0;
    // Bring the largest entry to [1, 2) by an exact power of two: the rank does not depend on the
    // scale, and the singular values' squares then stay far from float32's limits.
    int exponent = 0;
    std::frexp(largest, &exponent);
    for (float& v : values) v = std::ldexp(v, 1 - exponent);

    const omnar::ArrayView view(
        values, omnar::Layout<2>{{rows, cols}, {static_cast<std::int64_t>(cols), 1}, 0});
    auto singular = omnar_ops::bidiagonal_qr::singular_values(view);
    if (!singular) {
        return tarvex_core::dispatch_error(
            base::cat("matrix rank failed: ", omnar::to_string(singular.error())));
    }
    const float threshold = tolerance * singular->front();  // descending: the first is the largest
    return static_cast<std::size_t>(std::count_if(singular->begin(), singular->end(),
                                                  [threshold](float s) { return s > threshold; }));
}

Result<WebGpuBuffer<float>> determinant(const WebGpuDevice& device, DeviceView<2> a) {
    TRY(require_non_empty(a.layout));
    if (a.layout.shape[0] != a.layout.shape[1]) {
        return tarvex_core::dispatch_error(
            base::cat("determinant requires a square matrix, got shape ",
                      detail::shape_text(a.layout.shape)));
    }
    TRY(a.validate());
    auto dense = TRY(dense_copy(device, a));
    const float value[] = {determinant_host(dense, a.layout.shape[0])};
    return device.upload_with_hint<float>(value, PlacementHint::none());
}

Result<std::uint64_t> matrix_rank_with_tolerance(const WebGpuDevice& device, DeviceView<2> a,
                                                 float tolerance) {
    TRY(require_non_empty(a.layout));
    if (!std::isfinite(tolerance) || tolerance < 0.0F) {  // -0.0 is not below zero
        return tarvex_core::dispatch_error(
            base::cat("matrix rank tolerance must be finite and non-negative, got ",
                      tarvex_core::float_text(tolerance)));
    }
    TRY(a.validate());
    auto dense = TRY(dense_copy(device, a));
    auto rank = TRY(rank_host(dense, a.layout.shape[0], a.layout.shape[1], tolerance));
    return rank;
}

}  // namespace tarvex_webgpu::linalg
