// Matrix products of Arrays: matmul, dot, trace, kron and batched_matmul, and the module
// functions dot, trace and matmul, which run the methods' code with `a` as the receiver.
//
// Ranks and shapes are checked and the row-major layouts built with the interpreter lock held;
// the products are recorded and submitted with it released. Nothing waits for the GPU.
#include <string_view>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "callables.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

namespace linalg = tarvex_webgpu::linalg;
using BufferResult = tarvex_core::Result<WebGpuBuffer<float>>;

// Runs `product(device, a, b)` on the WebGPU buffers of both operands seen through their layouts,
// or fails with the member's backend text.
template <std::size_t D, class Product>
PyResult<PyRef> run_product(const PyArray& a, const omnar::Layout<D>& a_layout, const PyArray& b,
                            const omnar::Layout<D>& b_layout, omnar::Dims shape,
                            std::string_view backend_text, Product product) {
    // The lambda holds its own clones of both buffer handles and copies of the layouts, so the
    // step reads nothing from the PyArray operands while the lock is released. `backend_text` is
    // captured as a view, so its characters must outlive the call; the callers pass string
    // literals.
    return compute_array(
        a.device, std::move(shape),
        [=, a_buffer = a.buffer, b_buffer = b.buffer](const WebGpuDevice& device) -> BufferResult {
            const WebGpuBuffer<float>* x = a_buffer.webgpu();
            const WebGpuBuffer<float>* y = b_buffer.webgpu();
            // `webgpu()` gives null for a buffer of another backend, so this test must come before
            // the views below dereference the pointers.
            if (x == nullptr || y == nullptr) {
                return tarvex_core::dispatch_error(std::string(backend_text));
            }
            return product(device, DeviceView<D>{*x, a_layout}, DeviceView<D>{*y, b_layout});
        });
}

// Sets the Python exception, so it needs the interpreter lock held. The returned value only marks
// that an error is raised, and callers return it directly as their own failed result.
std::unexpected<Raised> shape_mismatch(std::string_view name, const PyArray& a, const PyArray& b) {
    return raise(PyExc_ValueError, base::cat(name, " shape mismatch: ", omnar::list_form(a.shape),
                                             " vs ", omnar::list_form(b.shape)));
}

// The result is an Array of shape [1], not a Python number, so the value stays on the device and
// the call need not wait for it.
PyResult<PyRef> dot_of(const PyArray& a, const PyArray& b) {
    if (a.shape.size() != 1 || b.shape.size() != 1)
        return raise(PyExc_ValueError, "dot requires 1D arrays");
    // Extents must be equal, with no broadcasting: [1] against [3] is an error.
    if (a.shape != b.shape) return shape_mismatch("dot", a, b);
    // `run_product` runs on a's device alone, so b's buffer has to belong to that same device.
    TRY(require_same_device(a, b));
    auto a_layout = TRY(row_major_layout<1>(a.shape));
    auto b_layout = TRY(row_major_layout<1>(b.shape));
    return run_product(a, a_layout, b, b_layout, {1}, "dot operands belong to different backends",
                       tarvex_webgpu::map_reduction::dot);
}

// Multiplies [m, k] by [k, n] into [m, n]: [2, 3] with [3, 4] gives [2, 4], while [2, 3] with [2,
// 3] is a mismatch because 3 differs from 2.
PyResult<PyRef> matmul_of(const PyArray& a, const PyArray& b) {
    // The rank test must stay first: the lines below index `shape[1]`, which a 1D shape does not
    // have.
    if (a.shape.size() != 2 || b.shape.size() != 2)
        return raise(PyExc_ValueError, "matmul requires 2D arrays");
    if (a.shape[1] != b.shape[0]) return shape_mismatch("matmul", a, b);
    TRY(require_same_device(a, b));
    auto a_layout = TRY(row_major_layout<2>(a.shape));
    auto b_layout = TRY(row_major_layout<2>(b.shape));
    return run_product(a, a_layout, b, b_layout, {a.shape[0], b.shape[1]},
                       "matmul operands belong to different backends", linalg::matmul);
}

// With a single operand there is no device or shape pair to compare, so this goes through
// `compute_from` rather than `run_product`. The sum comes back as an Array of shape [1].
PyResult<PyRef> trace_of(const PyArray& a) {
    if (a.shape.size() != 2) return raise(PyExc_ValueError, "trace requires a 2D array");
    if (a.shape[0] != a.shape[1]) return raise(PyExc_ValueError, "trace requires a square matrix");
    auto layout = TRY(row_major_layout<2>(a.shape));
    return compute_from(a, layout, {1}, tarvex_webgpu::map_reduction::trace);
}

// Each pair of 2D shapes fits, so there is no mismatch test, only rank and device. The extents
// multiply: [2, 3] with [4, 5] gives [8, 15].
PyResult<PyRef> kron_of(const PyArray& a, const PyArray& b) {
    if (a.shape.size() != 2 || b.shape.size() != 2)
        return raise(PyExc_ValueError, "kron requires 2D arrays");
    TRY(require_same_device(a, b));
    auto a_layout = TRY(row_major_layout<2>(a.shape));
    auto b_layout = TRY(row_major_layout<2>(b.shape));
    return run_product(a, a_layout, b, b_layout, {a.shape[0] * b.shape[0], a.shape[1] * b.shape[1]},
                       "kron operands belong to different backends", linalg::kron);
}

// Multiplies matching pairs of matrices along the first axis: [8, 2, 3] with [8, 3, 4] gives [8,
// 2, 4].
PyResult<PyRef> batched_matmul_of(const PyArray& a, const PyArray& b) {
    if (a.shape.size() != 3 || b.shape.size() != 3) {
        return raise(PyExc_ValueError, "batched_matmul requires 3D arrays [batch, m, k]");
    }
    // The batch extents must be equal as well as the inner ones; a batch of 1 is not stretched to
    // match the other operand.
    if (a.shape[0] != b.shape[0] || a.shape[2] != b.shape[1])
        return shape_mismatch("batched_matmul", a, b);
    TRY(require_same_device(a, b));
    auto a_layout = TRY(row_major_layout<3>(a.shape));
    auto b_layout = TRY(row_major_layout<3>(b.shape));
    return run_product(a, a_layout, b, b_layout, {a.shape[0], a.shape[1], b.shape[2]},
                       "batched_matmul operands belong to different backends",
                       linalg::batched_matmul);
}

using Product = PyResult<PyRef> (*)(const PyArray&, const PyArray&);

// A method taking `other`: the receiver is borrowed first, then `other` is converted and borrowed.
template <Product Run>
PyResult<PyRef> product_method(PyObject* self, const Arguments<1>& args) {
    // Both operands stay held in locals until `Run` returns, because `Run` receives references to
    // the arrays inside them.
    const Shared<PyArray> a(self);
    auto other = TRY(args.convert(0, to_instance<PyArray>));
    return Run(*a, *other);
}

// The module form has no receiver, so both operands are converted here, in order: if neither is an
// Array, the error is the one for `a`. `Run` is a template argument, so method and function share
// the same checks and error texts.
template <Product Run>
PyResult<PyRef> product_function(const Arguments<2>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    auto b = TRY(args.convert(1, to_instance<PyArray>));
    return Run(*a, *b);
}

}  // namespace

namespace callables {

PyResult<PyRef> array_matmul(PyObject* self, const Arguments<1>& args) {
    return product_method<matmul_of>(self, args);
}
PyResult<PyRef> array_dot(PyObject* self, const Arguments<1>& args) {
    return product_method<dot_of>(self, args);
}
// The temporary `Shared` lives until the end of the full expression, so the reference passed on
// stays valid for the whole of `trace_of`.
PyResult<PyRef> array_trace(PyObject* self) { return trace_of(*Shared<PyArray>(self)); }
PyResult<PyRef> array_kron(PyObject* self, const Arguments<1>& args) {
    return product_method<kron_of>(self, args);
}
PyResult<PyRef> array_batched_matmul(PyObject* self, const Arguments<1>& args) {
    return product_method<batched_matmul_of>(self, args);
}

PyResult<PyRef> matmul(PyObject* /*module*/, const Arguments<2>& args) {
    return product_function<matmul_of>(args);
}
PyResult<PyRef> dot(PyObject* /*module*/, const Arguments<2>& args) {
    return product_function<dot_of>(args);
}
// Takes one operand, so it can't use `product_function` and converts its argument itself before
// sharing the method's code.
PyResult<PyRef> trace(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    return trace_of(*a);
}

}  // namespace callables

}  // namespace tarvex_python
