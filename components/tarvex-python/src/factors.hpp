// Results of several parts (the factorizations and spectral functions): device matrices first,
// index lists last, returned to Python as one tuple in that order.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/gil.hpp"

namespace tarvex_python {

// A result matrix on the device, with the shape of the Array it becomes.
struct ShapedBuffer {
    omnar::Dims shape;
    WebGpuBuffer<float> buffer;
};

struct Factors {
    std::vector<ShapedBuffer> arrays;
    std::vector<omnar::Dims> index_lists;

    // Uploads a host factor (row-major, with its own shape) as the next array.
    tarvex_core::Result<void> upload(const WebGpuDevice& device, const omnar::Array<2>& host);
    tarvex_core::Result<void> upload(const WebGpuDevice& device, omnar::Dims shape,
                                     std::span<const float> values);
};

// A tuple of new Arrays on `device` (each with its own handle clone) followed by lists of ints,
// or the RuntimeError of the step's failure. Objects made before a failure are released.
binding::PyResult<binding::PyRef> wrap_factors(const BackendDevice& device,
                                               tarvex_core::Result<Factors> factors);

// Runs `work(webgpu_device) -> Result<Factors>` with the interpreter lock released, on a clone of
// `device`, and wraps what it returns.
template <class Work>
binding::PyResult<binding::PyRef> compute_factors(const BackendDevice& device, Work&& work) {
    const BackendDevice clone = device;
    tarvex_core::Result<Factors> factors =
        binding::without_interpreter_lock([&] { return work(clone.webgpu()); });
    return wrap_factors(device, std::move(factors));
}

// The factors that `operation(device, view) -> Result<Factors>` computes from the
// matrix of `call`, with the interpreter lock released.
template <class Operation>
binding::PyResult<binding::PyRef> compute_factors_from(const MatrixCall& call,
                                                       Operation operation) {
    return compute_factors(call.a().device, [buffer = call.a().buffer, layout = call.layout,
                                             operation](const WebGpuDevice& device) {
        return on_webgpu_buffer(device, buffer, layout, operation);
    });
}

// Reads all of `buffer` back into a new host vector; waits for the GPU.
tarvex_core::Result<std::vector<float>> read_back(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& buffer);

}  // namespace tarvex_python
