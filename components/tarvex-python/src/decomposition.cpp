// The module's factorizations: cholesky, lu, hessenberg, full_piv_lu, bidiagonalize, qr,
// col_piv_qr and bunch_kaufman. Each checks the rank (and squareness) of `a`, runs one device
// operation with the interpreter lock released, and returns new Arrays, index lists and a tuple
// in a fixed order.
#include <string_view>

#include "functions.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/blocked_lu.hpp"
#include "tarvex_webgpu/application/blocked_qr.hpp"
#include "factors.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

constexpr MatrixFunction kCholesky{{"cholesky()", {"a"}}, MatrixKind::Square, "cholesky requires a square 2D matrix"};
constexpr MatrixFunction kLu{{"lu()", {"a"}}, MatrixKind::Square, "lu requires a square 2D matrix"};
constexpr MatrixFunction kHessenberg{
    {"hessenberg()", {"a"}}, MatrixKind::Square, "hessenberg requires a square 2D matrix"};
constexpr MatrixFunction kFullPivLu{
    {"full_piv_lu()", {"a"}}, MatrixKind::Square, "full_piv_lu requires a square 2D matrix"};
constexpr MatrixFunction kBidiagonalize{{"bidiagonalize()", {"a"}}, MatrixKind::Any, "bidiagonalize requires a 2D matrix"};
constexpr MatrixFunction kQr{{"qr()", {"a"}}, MatrixKind::Any, "qr requires a 2D matrix"};
constexpr MatrixFunction kColPivQr{{"col_piv_qr()", {"a"}}, MatrixKind::Any, "col_piv_qr requires a 2D matrix"};
constexpr MatrixFunction kBunchKaufman{
    {"bunch_kaufman()", {"a"}}, MatrixKind::Square, "bunch_kaufman requires a square 2D matrix"};

using tarvex_core::Result;
namespace decomposition = tarvex_webgpu::decomposition;

template <const MatrixFunction& F>
PyResult<PyRef> factorize(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(F, args, nargs, kwnames);
    if (!call) return raised();
    return not_available(F.signature.callable);
}

// Runs `body(device, input, layout) -> Result<Factors>` on a's WebGPU buffer.
template <class Body>
PyResult<PyRef> run_factorization(const MatrixCall& call, Body body) {
    return compute_factors(call.a().device, [buffer = call.a().buffer, layout = call.layout,
                                             body](const WebGpuDevice& device) -> Result<Factors> {
        auto input = webgpu_operand(buffer, kBufferOfOtherBackend);
        if (!input) return std::unexpected(std::move(input.error()));
        return body(device, **input, layout);
    });
}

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

PyResult<PyRef> cholesky(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(kCholesky, args, nargs, kwnames);
    if (!call) return raised();
    const std::size_t n = call->layout.shape[0];
    return compute_array(call->a().device, {n, n},
                         [buffer = call->a().buffer, layout = call->layout](const WebGpuDevice& device)
                             -> Result<WebGpuBuffer<float>> {
                             auto input = webgpu_operand(buffer, kBufferOfOtherBackend);
                             if (!input) return std::unexpected(std::move(input.error()));
                             auto decomposed = decomposition::cholesky::cholesky_decompose_blocked(device, **input, layout);
                             if (!decomposed) return std::unexpected(std::move(decomposed.error()));
                             return std::move(decomposed->device);
                         });
}

// Q and R are formed on the host from the packed reflectors the blocked QR keeps; nothing is read
// back.
PyResult<PyRef> qr(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(kQr, args, nargs, kwnames);
    if (!call) return raised();
    return run_factorization(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                       const omnar::Layout<2>& layout) -> Result<Factors> {
        auto decomposed = decomposition::qr::qr_decompose_blocked(device, a, layout);
        if (!decomposed) return std::unexpected(std::move(decomposed.error()));
        Factors factors;
        if (auto q = factors.upload(device, decomposed->host.q()); !q) return std::unexpected(std::move(q.error()));
        if (auto r = factors.upload(device, decomposed->host.r()); !r) return std::unexpected(std::move(r.error()));
        return factors;
    });
}

PyResult<PyRef> lu(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(kLu, args, nargs, kwnames);
    if (!call) return raised();
    return run_factorization(*call, [](const WebGpuDevice& device, const WebGpuBuffer<float>& a,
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

}  // namespace

namespace functions {

PyResult<PyRef> cholesky(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return tarvex_python::cholesky(args, nargs, kwnames);
}
PyResult<PyRef> lu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return tarvex_python::lu(args, nargs, kwnames);
}
PyResult<PyRef> hessenberg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kHessenberg>(args, nargs, kwnames);
}
PyResult<PyRef> full_piv_lu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kFullPivLu>(args, nargs, kwnames);
}
PyResult<PyRef> bidiagonalize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kBidiagonalize>(args, nargs, kwnames);
}
PyResult<PyRef> qr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return tarvex_python::qr(args, nargs, kwnames);
}
PyResult<PyRef> col_piv_qr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kColPivQr>(args, nargs, kwnames);
}
PyResult<PyRef> bunch_kaufman(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kBunchKaufman>(args, nargs, kwnames);
}

}  // namespace functions

}  // namespace tarvex_python
