// The module's factorizations: cholesky, lu, hessenberg, full_piv_lu, bidiagonalize, qr,
// col_piv_qr and bunch_kaufman. Each checks the rank (and squareness) of `a`, runs one device
// operation with the interpreter lock released, and returns new Arrays, index lists and a tuple
// in a fixed order.
#include "tarvex_core/domain/decomposition.hpp"

#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "callables.hpp"
#include "factors.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"
#include "tarvex_webgpu/application/decomposition/host_routed/host_routed.hpp"
#include "tarvex_webgpu/application/result_size.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

using tarvex_core::Result;
namespace decomposition = tarvex_webgpu::decomposition;

// The packed factors of an LU (unit-lower L below the diagonal, U on and above), split on the
// host and uploaded as L, then U.
Result<Factors> split_lu(const WebGpuDevice& device, std::span<const float> packed,
                         std::size_t n) {
    auto split = TRY(tarvex_core::domain::decomposition::split_packed_lu(packed, n));
    Factors factors;
    TRY(factors.upload(device, {n, n}, split.l));
    TRY(factors.upload(device, {n, n}, split.u));
    return factors;
}

}  // namespace

namespace callables {

PyResult<PyRef> cholesky(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Square, "cholesky requires a square 2D matrix"));
    const std::size_t n = call.layout.shape[0];
    return compute_from(
        call.a(), call.layout, {n, n},
        [](const WebGpuDevice& device, DeviceView<2> a) -> Result<WebGpuBuffer<float>> {
            namespace cholesky = decomposition::cholesky;
            auto decomposed = TRY(cholesky::cholesky_decompose_blocked(device, a));
            return std::move(decomposed.device);
        });
}

// Q is formed on the host from the packed reflectors the blocked QR keeps and uploaded; R is the
// blocked QR's own device buffer (R with zeros below the diagonal, as the host would form it).
// Beyond the panels the blocked QR reads back as it factors them, nothing more is read back.
// Q is [m, m] whatever n is, so its size is checked before anything is factored or formed.
PyResult<PyRef> qr(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Any, "qr requires a 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            const auto [m, n] = a.layout.shape;
            TRY(tarvex_webgpu::require_results_fit(device, {{m, m}, {m, n}}));
            auto decomposed = TRY(decomposition::qr::qr_decompose_blocked(device, a));
            Factors factors;
            TRY(factors.upload(device, decomposed.host.q()));
            factors.arrays.push_back({{m, n}, std::move(decomposed.device)});
            return factors;
        });
}

PyResult<PyRef> hessenberg(PyObject* /*module*/, const Arguments<1>& args) {
    auto call =
        TRY(matrix_call(args, MatrixKind::Square, "hessenberg requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto factors = TRY(decomposition::hessenberg::hessenberg(device, a));
            const std::size_t n = a.layout.shape[0];
            return Factors{{{{n, n}, std::move(factors.q)}, {{n, n}, std::move(factors.h)}}, {}};
        });
}

PyResult<PyRef> full_piv_lu(PyObject* /*module*/, const Arguments<1>& args) {
    auto call =
        TRY(matrix_call(args, MatrixKind::Square, "full_piv_lu requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::full_piv_lu::full_piv_lu(device, a));
            const std::size_t n = a.layout.shape[0];
            if (decomposed.lu.len != n * n) {
                return std::unexpected(
                    tarvex_core::TarvexError::length_mismatch(n * n, decomposed.lu.len));
            }
            auto packed = TRY(read_back(device, decomposed.lu));
            auto factors = TRY(split_lu(device, packed, n));
            factors.index_lists.push_back(std::move(decomposed.row_perm));
            factors.index_lists.push_back(std::move(decomposed.col_perm));
            return factors;
        });
}

// For a matrix without columns the operation returns three empty buffers; U is then the m x m
// identity, uploaded here so that its data matches its shape.
PyResult<PyRef> bidiagonalize(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Any, "bidiagonalize requires a 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::bidiagonal::bidiagonalize(device, a));
            const auto [m, n] = a.layout.shape;
            Factors factors;
            if (n == 0 && m > 0) {
                TRY(tarvex_webgpu::require_results_fit(device, {{m, m}}));
                std::vector<float> identity(m * m, 0.0F);
                for (std::size_t i = 0; i < m; ++i) identity[i * m + i] = 1.0F;
                TRY(factors.upload(device, {m, m}, identity));
            } else {
                factors.arrays.push_back({{m, m}, std::move(decomposed.u)});
            }
            factors.arrays.push_back({{m, n}, std::move(decomposed.b)});
            factors.arrays.push_back({{n, n}, std::move(decomposed.v)});
            return factors;
        });
}

// The shapes come from the two buffers: m = floor(sqrt(count of Q)), n = count of R / m (0 when
// m is 0), so an input with a zero extent gives two [0, 0] matrices.
PyResult<PyRef> col_piv_qr(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Any, "col_piv_qr requires a 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::col_piv_qr::col_piv_qr(device, a));
            const auto m =
                static_cast<std::size_t>(std::sqrt(static_cast<double>(decomposed.q.len)));
            const std::size_t n = m == 0 ? 0 : decomposed.r.len / m;
            return Factors{{{{m, m}, std::move(decomposed.q)}, {{m, n}, std::move(decomposed.r)}},
                           {std::move(decomposed.perm)}};
        });
}

PyResult<PyRef> bunch_kaufman(PyObject* /*module*/, const Arguments<1>& args) {
    auto call =
        TRY(matrix_call(args, MatrixKind::Square, "bunch_kaufman requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::bunch_kaufman::bunch_kaufman(device, a));
            const std::size_t n = decomposed.n;
            return Factors{{{{n, n}, std::move(decomposed.l)}, {{n, n}, std::move(decomposed.d)}},
                           {std::move(decomposed.perm)}};
        });
}

PyResult<PyRef> lu(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Square, "lu requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            // The blocked LU already holds the packed factors on the host: no read-back.
            auto decomposed = TRY(decomposition::lu::lu_decompose_blocked(device, a));
            auto factors = TRY(split_lu(device, decomposed.lu.storage(), a.layout.shape[0]));
            factors.index_lists.push_back(std::move(decomposed.perm));
            return factors;
        });
}

}  // namespace callables

}  // namespace tarvex_python
