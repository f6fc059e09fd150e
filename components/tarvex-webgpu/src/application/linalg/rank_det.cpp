// Rank and determinant: the read-back and gather, and the float32 Gauss-Jordan elimination.
#include "tarvex_webgpu/application/rank_det.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "application/linalg/matrix_kernels.hpp"
#include "omnar/text.hpp"
#include "tarvex_core/float_text.hpp"

namespace tarvex_webgpu::linalg {

MatrixProperties matrix_properties_host(std::span<float> values, std::size_t rows, std::size_t cols, float tolerance) {
    omnar::fatal_unless(values.size() == rows * cols, "invariant: the working matrix holds rows * cols values");
    float largest = 0.0F;
    for (const float v : values) {
        if (std::fabs(v) > largest) largest = std::fabs(v);  // NaN compares false: never raises it
    }
    if (!(largest > 0.0F)) return {};
    const float threshold = tolerance * largest;
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return values[i * cols + j]; };

    std::size_t r = 0;
    float sign = 1.0F;
    float product = 1.0F;
    for (std::size_t k = 0; k < cols && r < rows; ++k) {
        std::size_t pivot_row = r;
        float magnitude = 0.0F;
        for (std::size_t i = r; i < rows; ++i) {
            if (std::fabs(at(i, k)) > magnitude) {
                pivot_row = i;
                magnitude = std::fabs(at(i, k));
            }
        }
        if (!(magnitude > threshold)) continue;
        if (pivot_row != r) {
            std::swap_ranges(values.begin() + pivot_row * cols, values.begin() + (pivot_row + 1) * cols,
                             values.begin() + r * cols);
            sign = -sign;
        }
        const float pivot = at(r, k);
        if (rows == cols) product *= pivot;
        // Rows above r are never searched again and never feed a later step, so clearing their
        // column k would change no pivot, rank or determinant: only the rows below are reduced.
        for (std::size_t e = r + 1; e < rows; ++e) {
            const float factor = at(e, k) / pivot;
            for (std::size_t j = k; j < cols; ++j) at(e, j) = at(e, j) - at(r, j) * factor;
        }
        ++r;
    }
    const bool full_square = rows == cols && r == rows;
    return {r, full_square ? product * sign : 0.0F};
}

Result<DeviceMatrixProperties> matrix_properties_with_tolerance(const WebGpuDevice& device,
                                                                const WebGpuBuffer<float>& buffer,
                                                                const omnar::Layout<2>& layout, float tolerance) {
    const auto [rows, cols] = layout.shape;
    if (rows == 0 || cols == 0) {
        return tarvex_core::dispatch_error(omnar::cat("matrix rank is undefined for empty matrix with shape ",
                                                      detail::shape_text(layout.shape)));
    }
    if (!std::isfinite(tolerance) || tolerance < 0.0F) {  // -0.0 is not below zero
        return tarvex_core::dispatch_error(omnar::cat("matrix rank tolerance must be finite and non-negative, got ",
                                                      tarvex_core::float_text(tolerance)));
    }
    if (auto valid = detail::validate_operand(layout, buffer.len); !valid) return std::unexpected(valid.error());

    std::vector<float> storage(buffer.len);
    auto bytes = WebGpuDevice::byte_size<float>(buffer.len);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto read = device.stage_and_read<float>(buffer.buffer, *bytes, *bytes, storage); !read) {
        return std::unexpected(std::move(read.error()));
    }

    // Every position lies in the storage: the layout was validated against it.
    std::vector<float> dense;
    dense.reserve(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        std::int64_t position = static_cast<std::int64_t>(layout.offset) + static_cast<std::int64_t>(i) * layout.strides[0];
        for (std::size_t j = 0; j < cols; ++j, position += layout.strides[1]) {
            dense.push_back(storage[static_cast<std::size_t>(position)]);
        }
    }
    storage = {};
    const MatrixProperties properties = matrix_properties_host(dense, rows, cols, tolerance);

    const float determinant[] = {properties.determinant};
    auto uploaded = device.upload_with_hint<float>(determinant, PlacementHint::none());
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    return DeviceMatrixProperties{properties.rank, std::move(*uploaded)};
}

Result<std::uint64_t> matrix_rank_with_tolerance(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer,
                                                 const omnar::Layout<2>& layout, float tolerance) {
    auto properties = matrix_properties_with_tolerance(device, buffer, layout, tolerance);
    if (!properties) return std::unexpected(std::move(properties.error()));
    return properties->rank;
}

}  // namespace tarvex_webgpu::linalg
