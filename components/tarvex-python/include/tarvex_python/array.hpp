// PyArray: the payload of the Python class `Array`, and how operations make new arrays.
//
// An Array is immutable: its elements lie in one device buffer in row-major order from element
// 0 without gaps, the buffer's element count equals the product of the shape (1 for the empty
// shape), and no operation of this layer writes into the buffer of an existing array, so arrays
// may share one buffer (reshape does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "omnar/error.hpp"
#include "omnar/layout.hpp"
#include "tarvex_python/backend.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python {

struct PyArray {
    static constexpr binding::ClassId class_id = binding::ClassId::Array;

    BackendDevice device;  // this array's own clone of its device handle
    omnar::Dims shape;
    BackendBuffer buffer;
};

// The result of a backend step: a new Array on `device` (a fresh clone of it) with `shape`, or
// the RuntimeError of the step's failure.
binding::PyResult<binding::PyRef> wrap_array(const BackendDevice& device, omnar::Dims shape,
                                             tarvex_core::Result<WebGpuBuffer<float>> buffer);

// Runs `work(webgpu_device)` with the interpreter lock released, on a clone of `device`, and
// wraps the buffer it returns as a new Array of `shape`. `work` must capture only C++ values
// (buffer clones, layouts, scalars), never a Python object.
template <class Work>
binding::PyResult<binding::PyRef> compute_array(const BackendDevice& device, omnar::Dims shape,
                                                Work&& work) {
    const BackendDevice clone = device;
    tarvex_core::Result<WebGpuBuffer<float>> buffer =
        binding::without_interpreter_lock([&] { return work(clone.webgpu()); });
    return wrap_array(device, std::move(shape), std::move(buffer));
}

// Runs `operation(device, view)` on the WebGPU case of `buffer` seen through `layout`; a buffer
// of another backend fails with Dispatch "array buffer belongs to a different backend".
template <std::size_t D, class Operation>
auto on_webgpu_buffer(const WebGpuDevice& device, const BackendBuffer& buffer,
                      const omnar::Layout<D>& layout, const Operation& operation)
    -> decltype(operation(device, DeviceView<D>{*buffer.webgpu(), layout})) {
    const WebGpuBuffer<float>* input = buffer.webgpu();
    if (input == nullptr) return tarvex_core::dispatch_error(std::string(kBufferOfOtherBackend));
    return operation(device, DeviceView<D>{*input, layout});
}

// A new Array of `shape`: `operation(device, view)` on a's buffer seen through `layout`, run with
// the interpreter lock released.
template <std::size_t D, class Operation>
binding::PyResult<binding::PyRef> compute_from(const PyArray& a, const omnar::Layout<D>& layout,
                                               omnar::Dims shape, Operation operation) {
    auto work = [buffer = a.buffer, layout, operation](const WebGpuDevice& device) {
        return on_webgpu_buffer(device, buffer, layout, operation);
    };
    return compute_array(a.device, std::move(shape), work);
}

// The row-major layout of an Array's shape of rank D (the caller has checked the rank): strides
// the products of the later extents, offset 0. An extent or stride beyond the signed 64-bit
// range raises ValueError with the array error's text.
template <std::size_t D>
binding::PyResult<omnar::Layout<D>> row_major_layout(const omnar::Dims& shape);
extern template binding::PyResult<omnar::Layout<1>> row_major_layout<1>(const omnar::Dims&);
extern template binding::PyResult<omnar::Layout<2>> row_major_layout<2>(const omnar::Dims&);
extern template binding::PyResult<omnar::Layout<3>> row_major_layout<3>(const omnar::Dims&);

// [rows, columns] of a matrix and a valid axis: "{name} requires a 2D array", then
// "{name} axis must be 0 or 1, got {axis}".
binding::PyResult<std::array<std::size_t, 2>> require_axis_2d(const omnar::Dims& shape,
                                                              std::string_view name,
                                                              std::uint64_t axis);
// The order of a square matrix: "{name} requires a 2D array", then
// "{name} requires a square matrix, got shape [2, 3]".
binding::PyResult<std::size_t> require_square(const omnar::Dims& shape, std::string_view name);
// Each Device is its own WebGPU device, and a buffer of one cannot be bound on another: two
// operands of one operation must come from one device ("array operands live on different devices").
binding::PyResult<void> require_same_device(const PyArray& a, const PyArray& b);

// A module function of one matrix `a` (the factorizations and spectral functions): `a` must be
// a matrix, square for some, else ValueError `refusal` ("lu requires a square 2D matrix").
enum class MatrixKind { Any, Square };

// The first steps of such a function: borrow `a` ("'float' object is not an instance of 'Array'",
// noted as 'a'), check it, build its row-major layout.
struct MatrixCall {
    binding::Shared<PyArray> array;
    omnar::Layout<2> layout;

    const PyArray& a() const { return *array; }
};
binding::PyResult<MatrixCall> matrix_call(const binding::Arguments<1>& args, MatrixKind accepts,
                                          std::string_view refusal);

}  // namespace tarvex_python
