// PyArray: the payload of the Python class `Array`, and how operations make new arrays.
//
// An Array is immutable: its elements lie in one device buffer in row-major order from element
// 0 without gaps, the buffer's element count equals the product of the shape (1 for the empty
// shape), and no operation of this layer writes into the buffer of an existing array, so arrays
// may share one buffer (reshape does).
#pragma once

#include "omnar/error.hpp"
#include "tarvex_python/backend.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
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

// The first step of a module function whose first parameter is the Array `a`: bind the
// arguments and borrow `a` ("'float' object is not an instance of 'Array'", noted as 'a').
template <std::size_t N>
struct ArrayCall {
    binding::Arguments<N> args;
    binding::Shared<PyArray> a;
};

template <std::size_t N>
binding::PyResult<ArrayCall<N>> bind_array_call(const binding::Signature<N>& signature, PyObject* const* args,
                                                Py_ssize_t nargs, PyObject* kwnames) {
    auto bound = binding::bind(signature, args, nargs, kwnames);
    if (!bound) return binding::raised();
    auto a = bound->convert(0, binding::to_instance<PyArray>);
    if (!a) return binding::raised();
    return ArrayCall<N>{*bound, std::move(*a)};
}

}  // namespace tarvex_python
