// The module's spectral functions: svd, symmetric_eigen, singular_values, schur and
// eigenvalues. Each checks the rank (and squareness) of `a`, runs one host-routed device
// operation with the interpreter lock released, and returns new Arrays, a tuple of them, or (for
// eigenvalues) a NumPy complex64 array.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "callables.hpp"
#include "factors.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_python/numpy.hpp"
#include "tarvex_webgpu/application/decomposition/host_routed/host_routed.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

using tarvex_core::Result;
namespace decomposition = tarvex_webgpu::decomposition;

using Eigenvalues = std::vector<pellor::Complex<float>>;

// The owner of an eigenvalue vector's memory, kept as the NumPy array's base: the memory goes
// when the array and every view of it are gone.
void free_eigenvalues(PyObject* capsule) {
    delete static_cast<Eigenvalues*>(PyCapsule_GetPointer(capsule, "pytarvex.eigenvalues"));
}

// A writeable one-dimensional complex64 NumPy array over the vector's memory, without a copy.
PyResult<PyRef> eigenvalue_array(Eigenvalues values) {
    TRY(ensure_numpy());
    auto owned = std::make_unique<Eigenvalues>(std::move(values));
    PyRef base = PyRef::steal(PyCapsule_New(owned.get(), "pytarvex.eigenvalues", free_eigenvalues));
    if (!base) return raised();
    Eigenvalues* vector = owned.release();  // the capsule frees it from here on
    npy_intp length = static_cast<npy_intp>(vector->size());
    npy_intp stride = sizeof(pellor::Complex<float>);
    static_assert(sizeof(pellor::Complex<float>) == 8);
    auto array = TRY(checked(
        PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_COMPLEX64), 1, &length,
                             &stride, vector->data(), NPY_ARRAY_WRITEABLE, nullptr)));
    // SetBaseObject takes over the reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), base.release()) < 0)
        return raised();
    return array;
}

}  // namespace

namespace callables {

// The device buffers of the decomposition are not used: U, S and Vt are uploaded from the host
// factors, Vt being the host's V transposed on the host.
PyResult<PyRef> svd(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Any, "svd requires a 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::svd::svd_decompose(device, a));
            const omnar_ops::SvdDecomposition& host = decomposed.host;
            const omnar::ArrayView v = host.v.view();
            auto transposed =
                TRY_MAP(v.layout().transpose({1, 0}), [](const omnar::OmnarError& error) {
                    return tarvex_core::TarvexError::dispatch(omnar::to_string(error));
                });
            const omnar::Array<2> vt = omnar::ArrayView(v.data(), transposed).to_contiguous();
            Factors factors;
            TRY(factors.upload(device, host.u));
            TRY(factors.upload(device, {host.s.size()}, host.s));
            TRY(factors.upload(device, vt));
            return factors;
        });
}

// As for svd, the eigenvalues and eigenvectors are uploaded again from the host result.
PyResult<PyRef> symmetric_eigen(PyObject* /*module*/, const Arguments<1>& args) {
    auto call =
        TRY(matrix_call(args, MatrixKind::Square, "symmetric_eigen requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto decomposed = TRY(decomposition::eigen::symmetric_eigen_jacobi(device, a));
            const omnar_ops::SymmetricEigenDecomposition& host = decomposed.host;
            Factors factors;
            TRY(factors.upload(device, {host.eigenvalues.size()}, host.eigenvalues));
            TRY(factors.upload(device, host.eigenvectors));
            return factors;
        });
}

PyResult<PyRef> singular_values(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Any, "singular_values requires a 2D matrix"));
    const auto [m, n] = call.layout.shape;
    return compute_from(call.a(), call.layout, {std::min(m, n)},
                        decomposition::svd::singular_values);
}

PyResult<PyRef> schur(PyObject* /*module*/, const Arguments<1>& args) {
    auto call = TRY(matrix_call(args, MatrixKind::Square, "schur requires a square 2D matrix"));
    return compute_factors_from(
        call, [](const WebGpuDevice& device, DeviceView<2> a) -> Result<Factors> {
            auto factors = TRY(decomposition::schur::schur(device, a));
            const std::size_t n = factors.n;
            return Factors{{{{n, n}, std::move(factors.q)}, {{n, n}, std::move(factors.t)}}, {}};
        });
}

PyResult<PyRef> eigenvalues(PyObject* /*module*/, const Arguments<1>& args) {
    auto call =
        TRY(matrix_call(args, MatrixKind::Square, "eigenvalues requires a square 2D matrix"));
    const BackendDevice device = call.a().device;
    const BackendBuffer buffer = call.a().buffer;
    const omnar::Layout<2> layout = call.layout;
    Eigenvalues values(layout.shape[0]);
    TRY_MAP(without_interpreter_lock([&] {
                return on_webgpu_buffer(
                    device.webgpu(), buffer, layout,
                    [&](const WebGpuDevice& webgpu, DeviceView<2> matrix) -> Result<void> {
                        auto computed = TRY(decomposition::eigen::eigenvalues(webgpu, matrix));
                        return device.download_complex(BackendComplexBuffer(std::move(computed)),
                                                       values);
                    });
            }),
            raise_error);
    return eigenvalue_array(std::move(values));
}

}  // namespace callables

}  // namespace tarvex_python
