// PyCsrMatrix: the payload of the Python class `SparseMatrix`, a CSR matrix on a device.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <variant>

#include "tarvex_python/backend.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_webgpu/application/sparse/sparse.hpp"

namespace tarvex_python {

using tarvex_webgpu::sparse::GpuCsrMatrix;

// A CSR matrix of the CUDA backend: it has a shape and a count, and no value of it can be made.
class CudaCsrMatrix {
public:
    std::uint64_t nnz = 0;
    std::array<std::uint64_t, 2> shape{};

private:
    CudaCsrMatrix() = default;
};

// The device CSR matrix of one backend; copies share the device buffers.
class BackendCsrMatrix {
public:
    BackendCsrMatrix(GpuCsrMatrix matrix) : value_(std::move(matrix)) {}  // NOLINT: the one case

    // The WebGPU matrix, or null for a matrix of another backend.
    const GpuCsrMatrix* webgpu() const { return std::get_if<GpuCsrMatrix>(&value_); }
    std::array<std::uint64_t, 2> shape() const {
        return std::visit([](const auto& matrix) { return matrix.shape; }, value_);
    }
    std::uint64_t nnz() const {
        return std::visit([](const auto& matrix) { return matrix.nnz; }, value_);
    }

private:
    std::variant<GpuCsrMatrix, CudaCsrMatrix> value_;
};

struct PyCsrMatrix {
    static constexpr binding::ClassId class_id = binding::ClassId::SparseMatrix;

    BackendDevice device;  // this matrix's own clone of its device handle
    BackendCsrMatrix matrix;
};

}  // namespace tarvex_python
