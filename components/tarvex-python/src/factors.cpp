/*
 * Turns the device buffers and index lists of a multi-part result into one Python tuple, and moves
 * factor data between host and device. The uploads and the read-back use C++ values only, so a
 * step can call them with the interpreter lock released. `wrap_factors` creates Python objects and
 * needs the lock held.
 */
#include "factors.hpp"

#include "base/expected.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

using namespace binding;

PyResult<PyRef> wrap_factors(const BackendDevice& device, tarvex_core::Result<Factors> factors) {
    auto parts = TRY_MAP(std::move(factors), raise_error);
    const std::size_t count = parts.arrays.size() + parts.index_lists.size();
    // The slots start out null, so if a later part fails, dropping the part-filled tuple releases
    // just the objects already stored in it.
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) return raised();
    // Runs on through both loops: two arrays and one index list fill slots 0, 1 and 2.
    Py_ssize_t slot = 0;
    for (ShapedBuffer& part : parts.arrays) {
        auto array = TRY(
            wrap(PyArray{device, std::move(part.shape), BackendBuffer(std::move(part.buffer))}));
        PyTuple_SET_ITEM(tuple.get(), slot++, array.release());  // steals the reference
    }
    for (const omnar::Dims& indices : parts.index_lists) {
        auto list = TRY(to_int_list(indices));
        PyTuple_SET_ITEM(tuple.get(), slot++, list.release());
    }
    return tuple;
}

tarvex_core::Result<void> Factors::upload(const WebGpuDevice& device, omnar::Dims shape,
                                          std::span<const float> values) {
    auto buffer = TRY(device.upload_with_hint<float>(values, tarvex_core::PlacementHint::none()));
    // Appended only after the upload succeeds; the order of these calls becomes the order in the
    // tuple.
    arrays.push_back({std::move(shape), std::move(buffer)});
    return {};
}

tarvex_core::Result<void> Factors::upload(const WebGpuDevice& device, const omnar::Array<2>& host) {
    const omnar::Shape<2>& shape = host.shape();
    return upload(device, {shape[0], shape[1]}, host.storage());
}

tarvex_core::Result<std::vector<float>> read_back(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& buffer) {
    std::vector<float> values(buffer.len);
    TRY(download_webgpu(device, buffer, std::span<float>(values)));
    return values;
}

}  // namespace tarvex_python
