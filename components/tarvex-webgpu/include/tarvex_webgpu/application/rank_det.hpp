// The numerical rank and the determinant of a device matrix, computed on the host: the matrix is
// read back whole, gathered through its layout into a dense row-major copy, and reduced by
// elimination with partial pivoting in float32: the pivots of a Gauss-Jordan reduction, with the
// rows above each pivot left as they are, since they feed no later step. The rank is the number
// of pivots above a threshold relative to the largest absolute entry; the determinant, the
// signed product of the pivots of a square full-rank matrix, comes back as a one-element device
// buffer so that it is wrapped like any other result. The read-back waits for all work queued
// before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::linalg {

struct MatrixProperties {
    std::size_t rank = 0;
    float determinant = 0.0F;
};

// The elimination over `values` (rows x cols, row-major; destroyed). A candidate pivot counts
// only when its magnitude is strictly above tolerance * (largest absolute entry); ties keep the
// earlier row and NaN never becomes a pivot. Rank 0 and determinant 0 when no entry is above 0.
// Never fails.
MatrixProperties matrix_properties_host(std::span<float> values, std::size_t rows, std::size_t cols, float tolerance);

struct DeviceMatrixProperties {
    std::uint64_t rank = 0;
    WebGpuBuffer<float> determinant;  // one element
};

// Dispatch "matrix rank is undefined for empty matrix with shape [r, c]", "matrix rank tolerance
// must be finite and non-negative, got <t>" or "layout rejected: <array error>" before anything
// reaches the GPU; download and upload failures pass through.
Result<DeviceMatrixProperties> matrix_properties_with_tolerance(const WebGpuDevice& device,
                                                                const WebGpuBuffer<float>& buffer,
                                                                const omnar::Layout<2>& layout, float tolerance);

// The rank alone (the determinant buffer is released).
Result<std::uint64_t> matrix_rank_with_tolerance(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer,
                                                 const omnar::Layout<2>& layout, float tolerance);

}  // namespace tarvex_webgpu::linalg
