// The decompositions of device matrices that run on the host (the matrix functions taking the
// same route are in linalg/host_matrix_functions.hpp): each reads the operand's whole buffer
// back, views it through the operand's own layout (so any view the layout describes is accepted:
// transposed, strided, reversed, offset), runs the host routine of omnar_ops and uploads the
// factors into new buffers in a fixed order. None modifies its operand; each waits for the GPU
// once (the read-back) and queues its uploads without waiting.
//
// Failures: the operand checks (Dispatch), the read-back's Transfer texts, the buffers'
// Allocation texts, and a host failure as Dispatch "<operation> failed: <array error>". A result
// the device could not hold is refused with its Allocation text before the read-back, so it costs
// no host memory.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"
#include "omnar_ops/col_piv_qr.hpp"
#include "omnar_ops/eigen.hpp"
#include "omnar_ops/full_piv_lu.hpp"
#include "pellor/complex.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

// A = Q·H·Qᵀ, H upper Hessenberg.
struct GpuHessenbergFactors {
    std::size_t n = 0;
    WebGpuBuffer<float> q;  // [n, n]
    WebGpuBuffer<float> h;  // [n, n]
};

// P·A·Pᵀ = L·D·Lᵀ.
struct GpuBunchKaufmanDecomposition {
    std::vector<std::size_t> perm;  // (P·A·Pᵀ)[i][j] = A[perm[i]][perm[j]]
    WebGpuBuffer<float> l;          // [n, n], unit lower
    WebGpuBuffer<float> d;          // [n, n], block diagonal
    std::size_t n = 0;
};

// A = Q·T·Qᵀ, T quasi-upper-triangular.
struct GpuSchurFactors {
    std::size_t n = 0;
    WebGpuBuffer<float> q;  // [n, n]
    WebGpuBuffer<float> t;  // [n, n]
};

struct GpuSymmetricEigenDecomposition {
    omnar_ops::SymmetricEigenDecomposition
        host;                          // eigenvalues ascending; eigenvector j is column j
    WebGpuBuffer<float> eigenvalues;   // [n]
    WebGpuBuffer<float> eigenvectors;  // [n, n]
    std::size_t n = 0;
};

struct GpuFullPivLuDecomposition {
    std::vector<std::size_t> row_perm;
    std::vector<std::size_t> col_perm;
    std::optional<omnar_ops::FullPivLuDecomposition> host;  // absent for n = 0
    WebGpuBuffer<float> lu;  // [n, n] packed: unit-lower L below, U on and above
    std::size_t rank = 0;
    std::size_t n = 0;
};

struct GpuColPivQrDecomposition {
    std::vector<std::size_t> perm;  // column j of A·P is column perm[j] of A
    std::optional<omnar_ops::ColPivQrDecomposition> host;  // absent for an empty input
    WebGpuBuffer<float> q;                                 // [m, m]
    WebGpuBuffer<float> r;                                 // [m, n]
    std::size_t rank = 0;
    std::size_t m = 0;
    std::size_t n = 0;
};

// A = U·diag(s)·Vᵀ; buffers in upload order u, v, s.
struct GpuSvdDecomposition {
    omnar_ops::SvdDecomposition host;
    WebGpuBuffer<float> u;  // the host u's data
    WebGpuBuffer<float> v;  // the host v's data: V itself, not its transpose
    WebGpuBuffer<float> s;  // min(m, n) values, descending
    std::size_t m = 0;
    std::size_t n = 0;
};

// A = U·B·Vᵀ, B upper bidiagonal. For n = 0 all three buffers are empty, whatever m.
struct GpuBidiagonalFactors {
    std::size_t m = 0;
    std::size_t n = 0;
    WebGpuBuffer<float> u;  // [m, m]
    WebGpuBuffer<float> b;  // [m, n]
    WebGpuBuffer<float> v;  // [n, n]
};

// Square operands: Dispatch "Decomposition requires a square matrix, got shape [r, c]", then,
// for n > 0, "layout rejected: <array error>". Any other shape: the layout is checked against
// the buffer first. An empty operand reads nothing back and runs no host routine.
namespace decomposition::hessenberg {
Result<GpuHessenbergFactors> hessenberg(const WebGpuDevice& device, DeviceView<2> a);
}
namespace decomposition::bunch_kaufman {
Result<GpuBunchKaufmanDecomposition> bunch_kaufman(const WebGpuDevice& device, DeviceView<2> a);
}
namespace decomposition::schur {
Result<GpuSchurFactors> schur(const WebGpuDevice& device, DeviceView<2> a);
}
namespace decomposition::eigen {
// The n eigenvalues in the order of the real Schur form's diagonal, a complex pair with the
// positive imaginary part first.
Result<WebGpuBuffer<pellor::Complex<float>>> eigenvalues(const WebGpuDevice& device,
                                                         DeviceView<2> a);
// Ascending eigenvalues and matching eigenvector columns. An input symmetric up to rounding
// (mirror entries within 64·eps(float32) of the largest entry) is accepted and averaged.
Result<GpuSymmetricEigenDecomposition> symmetric_eigen_jacobi(const WebGpuDevice& device,
                                                              DeviceView<2> a);
}  // namespace decomposition::eigen
namespace decomposition::full_piv_lu {
Result<GpuFullPivLuDecomposition> full_piv_lu(const WebGpuDevice& device, DeviceView<2> a);
}
namespace decomposition::col_piv_qr {
Result<GpuColPivQrDecomposition> col_piv_qr(const WebGpuDevice& device, DeviceView<2> a);
}
namespace decomposition::svd {
// Fails, among others, with the host's rank-deficiency text; `singular_values` has no rank test.
Result<GpuSvdDecomposition> svd_decompose(const WebGpuDevice& device, DeviceView<2> a);
// The SVD of an m x n matrix with a zero extent: no values, [0, 0] host factors, empty buffers.
Result<GpuSvdDecomposition> svd_empty(const WebGpuDevice& device, std::size_t m, std::size_t n);
Result<WebGpuBuffer<float>> singular_values(const WebGpuDevice& device, DeviceView<2> a);
}  // namespace decomposition::svd
namespace decomposition::bidiagonal {
// Dispatch "Bidiagonalization requires m ≥ n, got shape [m, n]" before any other check.
Result<GpuBidiagonalFactors> bidiagonalize(const WebGpuDevice& device, DeviceView<2> a);
}  // namespace decomposition::bidiagonal

}  // namespace tarvex_webgpu
