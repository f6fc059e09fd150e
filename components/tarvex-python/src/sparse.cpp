// The class `SparseMatrix`, a CSR matrix of float32 on a device, made only from a dense 2-D
// Array; and the module functions spmv, spmv_many and spmm, which multiply one with a dense Array.
//
// The class has no constructor (calling it raises "cannot create 'builtins.SparseMatrix'
// instances"). `from_dense` reads the dense matrix back without the interpreter lock, compresses
// it on the host and uploads it with the lock held; `to_dense` reads the matrix back without the
// lock and expands and uploads it with the lock held. The products run on the matrix's device
// with the lock released; the dense operand must come from that device too.
#include "tarvex_python/sparse.hpp"

#include "base/expected.hpp"
#include "callables.hpp"
#include "omnar_ops/csr.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"

namespace tarvex_python {

namespace {

using namespace binding;
using BufferResult = tarvex_core::Result<WebGpuBuffer<float>>;

// ---- products ----------------------------------------------------------------------------------

// A product's operands: the matrix `a`, then the dense Array, each converted and borrowed.
struct ProductOperands {
    Shared<PyCsrMatrix> a;
    Shared<PyArray> dense;
};

PyResult<ProductOperands> convert_product(const Arguments<2>& args) {
    auto a = TRY(args.convert(0, to_instance<PyCsrMatrix>));
    auto dense = TRY(args.convert(1, to_instance<PyArray>));
    return ProductOperands{std::move(a), std::move(dense)};
}

// Runs `product(device, matrix, dense_buffer)` on the WebGPU cases of both operands, or fails
// with the member's backend text; the result lives on the matrix's device.
template <class Run>
PyResult<PyRef> run_product(const ProductOperands& operands, omnar::Dims shape,
                            std::string_view backend_text, Run run) {
    // A buffer of one device cannot be bound on another.
    if (!operands.a->device.same_device(operands.dense->device)) {
        return raise(PyExc_ValueError, "array operands live on different devices");
    }
    return compute_array(operands.a->device, std::move(shape),
                         [matrix = operands.a->matrix, buffer = operands.dense->buffer,
                          backend_text, run](const WebGpuDevice& device) -> BufferResult {
                             const GpuCsrMatrix* a = matrix.webgpu();
                             const WebGpuBuffer<float>* dense = buffer.webgpu();
                             if (a == nullptr || dense == nullptr) {
                                 return tarvex_core::dispatch_error(std::string(backend_text));
                             }
                             return run(device, *a, *dense);
                         });
}

// spmm and spmv_many: the same product with a 2-D right-hand side; only their texts differ.
PyResult<PyRef> matrix_product(const Arguments<2>& args, std::string_view refusal,
                               std::string_view backend_text) {
    auto operands = TRY(convert_product(args));
    const omnar::Dims& dense_shape = operands.dense->shape;
    if (dense_shape.size() != 2) return raise(PyExc_ValueError, refusal);
    auto layout = TRY(row_major_layout<2>(dense_shape));
    const std::uint64_t rows = operands.a->matrix.shape()[0];
    return run_product(
        operands, {rows, dense_shape[1]}, backend_text,
        [layout](const WebGpuDevice& device, const GpuCsrMatrix& a, const WebGpuBuffer<float>& b) {
            return tarvex_webgpu::sparse::spmm::spmm(device, a, {b, layout});
        });
}

}  // namespace

namespace callables {

// ---- the class ----------------------------------------------------------------------------------

PyResult<PyRef> sparse_from_dense(PyObject* /*unused*/, const Arguments<1>& args) {
    auto arr = TRY(args.convert(0, to_instance<PyArray>));
    const PyArray& dense = *arr;
    if (dense.shape.size() != 2) {
        return raise(PyExc_ValueError, "SparseMatrix can only be constructed from a 2D array");
    }
    auto layout = TRY(row_major_layout<2>(dense.shape));
    const BackendDevice device = dense.device;
    // The host matrix holds rows + 1 row pointers even when no value is stored.
    TRY_MAP(GpuCsrMatrix::require_fits(device.webgpu(), dense.shape[0], dense.shape[1]),
            raise_error);

    std::vector<float> values(dense.buffer.len());
    const BackendBuffer buffer = dense.buffer;
    TRY_MAP(without_interpreter_lock([&] { return device.download_f32(buffer, values); }),
            raise_error);

    const omnar_ops::CsrMatrix host =
        omnar_ops::CsrMatrix::from_dense(omnar::ArrayView(values, layout));
    auto matrix = TRY_MAP(GpuCsrMatrix::from_cpu(device.webgpu(), host), raise_error);
    return wrap(PyCsrMatrix{device, BackendCsrMatrix(std::move(matrix))});
}

PyResult<PyRef> sparse_to_dense(PyObject* self) {
    const Shared<PyCsrMatrix> sparse(self);
    const BackendDevice device = sparse->device;
    const BackendCsrMatrix matrix = sparse->matrix;
    auto host = TRY_MAP(
        without_interpreter_lock([&]() -> tarvex_core::Result<omnar_ops::CsrMatrix> {
            const GpuCsrMatrix* webgpu = matrix.webgpu();
            if (webgpu == nullptr)
                return tarvex_core::dispatch_error("sparse matrix belongs to a different backend");
            TRY(GpuCsrMatrix::require_fits(device.webgpu(), webgpu->shape[0], webgpu->shape[1]));
            return webgpu->to_cpu(device.webgpu());
        }),
        raise_error);
    const omnar::Array<2> dense = host.to_dense();
    const auto [rows, cols] = matrix.shape();
    return wrap_array(device, {rows, cols},
                      device.webgpu().upload_with_hint<float>(dense.storage(),
                                                              tarvex_core::PlacementHint::none()));
}

PyResult<PyRef> sparse_shape(PyObject* self) {
    const auto [rows, cols] = Shared<PyCsrMatrix>(self)->matrix.shape();
    return checked(Py_BuildValue("(KK)", static_cast<unsigned long long>(rows),
                                 static_cast<unsigned long long>(cols)));
}

PyResult<PyRef> sparse_nnz(PyObject* self) {
    return checked(PyLong_FromUnsignedLongLong(Shared<PyCsrMatrix>(self)->matrix.nnz()));
}

// ---- products ----------------------------------------------------------------------------------

// x is passed as a plain buffer: only its element count (the matrix's column count) matters.
PyResult<PyRef> spmv(PyObject* /*module*/, const Arguments<2>& args) {
    auto operands = TRY(convert_product(args));
    const std::uint64_t rows = operands.a->matrix.shape()[0];
    return run_product(operands, {rows}, "spmv operands belong to different backends",
                       tarvex_webgpu::sparse::spmv::spmv);
}
PyResult<PyRef> spmv_many(PyObject* /*module*/, const Arguments<2>& args) {
    return matrix_product(args, "spmv_many requires a 2D dense matrix of RHS vectors",
                          "spmv_many operands belong to different backends");
}
PyResult<PyRef> spmm(PyObject* /*module*/, const Arguments<2>& args) {
    return matrix_product(args, "spmm requires a 2D dense matrix as the right-hand side",
                          "spmm operands belong to different backends");
}

}  // namespace callables

}  // namespace tarvex_python
