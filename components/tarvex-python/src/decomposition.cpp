// The module's factorizations: cholesky, lu, hessenberg, full_piv_lu, bidiagonalize, qr,
// col_piv_qr and bunch_kaufman. Each checks the rank (and squareness) of `a`, runs one device
// operation with the interpreter lock released, and returns new Arrays, index lists and a tuple
// in a fixed order.
#include <cmath>
#include <string_view>
#include <vector>

#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/rows.hpp"
#include "tarvex_python/module.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/blocked_lu.hpp"
#include "tarvex_webgpu/application/blocked_qr.hpp"
#include "tarvex_webgpu/application/host_routed.hpp"
#include "tarvex_webgpu/application/result_size.hpp"
#include "factors.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

using tarvex_core::Result;
namespace decomposition = tarvex_webgpu::decomposition;

// The packed factors of an LU (unit-lower L below the diagonal, U on and above) read back once,
// split on the host and uploaded as L, then U.
Result<Factors> split_lu(const WebGpuDevice& device, const WebGpuBuffer<float>& packed, std::size_t n) {
    if (packed.len != n * n) return std::unexpected(tarvex_core::TarvexError::length_mismatch(n * n, packed.len));
    auto values = read_back(device, packed);
    if (!values) return std::unexpected(std::move(values.error()));
    auto split = tarvex_core::domain::decomposition::split_packed_lu(*values, n);
    if (!split) return std::unexpected(std::move(split.error()));
    Factors factors;
    if (auto l = factors.upload(device, {n, n}, split->l); !l) return std::unexpected(std::move(l.error()));
    if (auto u = factors.upload(device, {n, n}, split->u); !u) return std::unexpected(std::move(u.error()));
    return factors;
}

PyResult<PyRef> cholesky(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Square, "cholesky requires a square 2D matrix");
    if (!call) return raised();
    const std::size_t n = call->layout.shape[0];
    return compute_from(call->a(), call->layout, {n, n},
                        [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                           const omnar::Layout<2>& layout) -> Result<WebGpuBuffer<float>> {
                            auto decomposed = decomposition::cholesky::cholesky_decompose_blocked(device, a, layout);
                            if (!decomposed) return std::unexpected(std::move(decomposed.error()));
                            return std::move(decomposed->device);
                        });
}

// Q and R are formed on the host from the packed reflectors the blocked QR keeps; nothing is read
// back. Q is [m, m] whatever n is, so its size is checked before anything is factored or formed.
PyResult<PyRef> qr(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Any, "qr requires a 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        const auto [m, n] = layout.shape;
        if (auto fits = tarvex_webgpu::require_results_fit(device, {{m, m}, {m, n}}); !fits) {
            return std::unexpected(std::move(fits.error()));
        }
        auto decomposed = decomposition::qr::qr_decompose_blocked(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        Factors factors;
        if (auto q = factors.upload(device, decomposed->host.q()); !q) return std::unexpected(std::move(q.error()));
        if (auto r = factors.upload(device, decomposed->host.r()); !r) return std::unexpected(std::move(r.error()));
        return factors;
    });
}

PyResult<PyRef> hessenberg(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Square, "hessenberg requires a square 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto factors = decomposition::hessenberg::hessenberg(device, a, layout);
        if (!factors) return std::unexpected(std::move(factors.error()));
        const std::size_t n = layout.shape[0];
        return Factors{{{{n, n}, std::move(factors->q)}, {{n, n}, std::move(factors->h)}}, {}};
    });
}

PyResult<PyRef> full_piv_lu(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Square, "full_piv_lu requires a square 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::full_piv_lu::full_piv_lu(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        auto factors = split_lu(device, decomposed->lu, layout.shape[0]);
        if (!factors) return factors;
        factors->index_lists.push_back(std::move(decomposed->row_perm));
        factors->index_lists.push_back(std::move(decomposed->col_perm));
        return factors;
    });
}

// For a matrix without columns the operation returns three empty buffers; U is then the m x m
// identity, uploaded here so that its data matches its shape.
PyResult<PyRef> bidiagonalize(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Any, "bidiagonalize requires a 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::bidiagonal::bidiagonalize(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        const auto [m, n] = layout.shape;
        Factors factors;
        if (n == 0 && m > 0) {
            if (auto fits = tarvex_webgpu::require_results_fit(device, {{m, m}}); !fits) {
                return std::unexpected(std::move(fits.error()));
            }
            std::vector<float> identity(m * m, 0.0F);
            for (std::size_t i = 0; i < m; ++i) identity[i * m + i] = 1.0F;
            if (auto u = factors.upload(device, {m, m}, identity); !u) return std::unexpected(std::move(u.error()));
        } else {
            factors.arrays.push_back({{m, m}, std::move(decomposed->u)});
        }
        factors.arrays.push_back({{m, n}, std::move(decomposed->b)});
        factors.arrays.push_back({{n, n}, std::move(decomposed->v)});
        return factors;
    });
}

// The shapes come from the two buffers: m = floor(sqrt(count of Q)), n = count of R / m (0 when
// m is 0), so an input with a zero extent gives two [0, 0] matrices.
PyResult<PyRef> col_piv_qr(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Any, "col_piv_qr requires a 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::col_piv_qr::col_piv_qr(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        const auto m = static_cast<std::size_t>(std::sqrt(static_cast<double>(decomposed->q.len)));
        const std::size_t n = m == 0 ? 0 : decomposed->r.len / m;
        return Factors{{{{m, m}, std::move(decomposed->q)}, {{m, n}, std::move(decomposed->r)}},
                       {std::move(decomposed->perm)}};
    });
}

PyResult<PyRef> bunch_kaufman(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Square, "bunch_kaufman requires a square 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::bunch_kaufman::bunch_kaufman(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        const std::size_t n = decomposed->n;
        return Factors{{{{n, n}, std::move(decomposed->l)}, {{n, n}, std::move(decomposed->d)}},
                       {std::move(decomposed->perm)}};
    });
}

PyResult<PyRef> lu(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = matrix_call(args, MatrixKind::Square, "lu requires a square 2D matrix");
    if (!call) return raised();
    return compute_factors_from(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::lu::lu_decompose_blocked(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        const std::size_t n = layout.shape[0];
        auto factors = split_lu(device, decomposed->device, n);
        if (!factors) return factors;
        factors->index_lists.push_back(std::move(decomposed->perm));
        return factors;
    });
}

// In `__all__` the factorizations follow the norms, and bunch_kaufman the spectral functions.
const RegisterFunctions factorizations(22, {
    function<Signature{"cholesky", {"a"}}, cholesky>(),
    function<Signature{"lu", {"a"}}, lu>(),
    function<Signature{"hessenberg", {"a"}}, hessenberg,
             "Hessenberg reduction on the GPU: returns `(Q, H)` with `A = Q H Qᵀ`,\n`H` upper-Hessenberg, "
             "`Q` orthogonal. Mirrors `scipy.linalg.hessenberg`\n(which returns `(H, Q)`).">(),
    function<Signature{"full_piv_lu", {"a"}}, full_piv_lu,
             "Full-pivoting LU on the GPU: returns `(L, U, row_perm, col_perm)` with\n"
             "`A[row_perm][:, col_perm] = L U`, `L` unit-lower, `U` upper.">(),
    function<Signature{"bidiagonalize", {"a"}}, bidiagonalize,
             "Bidiagonalization on the GPU: `A = U B Vᵀ` with `B` upper-bidiagonal,\n`U`/`V` orthogonal. "
             "Returns `(U, B, V)` for `A` of shape `[m, n]`\n(`U: [m, m]`, `B: [m, n]`, `V: [n, n]`).">(),
    function<Signature{"qr", {"a"}}, qr>(),
    function<Signature{"col_piv_qr", {"a"}}, col_piv_qr>(),
});
const RegisterFunctions symmetric_indefinite_factorization(33, {
    function<Signature{"bunch_kaufman", {"a"}}, bunch_kaufman>(),
});

}  // namespace

}  // namespace tarvex_python
