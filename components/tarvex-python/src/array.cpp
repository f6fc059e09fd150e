// The class `Array`: construction (from a sequence, zero-filled, from NumPy), reshape, and the
// downloads to a list and to NumPy.
//
// Uploads and downloads run with the interpreter lock released, on clones of the device and
// buffer handles; `zeros`, `reshape` and the properties hold the lock throughout.
#include "tarvex_python/array.hpp"

#include <cstring>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "callables.hpp"
#include "omnar/layout.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_python/device.hpp"
#include "tarvex_python/numpy.hpp"

namespace tarvex_python {

using namespace binding;

PyResult<PyRef> wrap_array(const BackendDevice& device, omnar::Dims shape,
                           tarvex_core::Result<WebGpuBuffer<float>> buffer) {
    auto made = TRY_MAP(std::move(buffer), raise_error);
    return wrap(PyArray{device, std::move(shape), BackendBuffer(std::move(made))});
}

namespace {

using tarvex_core::PlacementHint;

tarvex_core::Result<WebGpuBuffer<float>> upload(const BackendDevice& device,
                                                std::span<const float> data) {
    return without_interpreter_lock(
        [&] { return device.webgpu().upload_with_hint<float>(data, PlacementHint::none()); });
}

// Reads the whole buffer of `array` into `destination`, which holds exactly its element count.
tarvex_core::Result<void> download(const PyArray& array, std::span<float> destination) {
    const BackendDevice device = array.device;
    const BackendBuffer buffer = array.buffer;
    return without_interpreter_lock([&] { return device.download_f32(buffer, destination); });
}

// A one-dimensional NumPy array of float32 (native byte order), as a new reference.
PyResult<PyRef> to_float32_vector(PyObject* object) {
    TRY(ensure_numpy());
    PyArray_Descr* float32 = PyArray_DescrFromType(NPY_FLOAT32);
    const bool accepted =
        PyArray_Check(object) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) == 1 &&
        PyArray_EquivTypes(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object)), float32);
    Py_DECREF(float32);
    if (!accepted) return raise_not_instance(object, "ndarray");
    return PyRef::borrow(object);
}

}  // namespace

namespace callables {

PyResult<PyRef> array_new(PyTypeObject* /*type*/, const Arguments<2>& args) {
    auto data = TRY(args.convert(0, to_f32_list));
    auto device = TRY(args.convert(1, to_instance<PyDevice>));
    return wrap_array(device->device, {data.size()}, upload(device->device, data));
}

PyResult<PyRef> array_zeros(PyObject* /*unused*/, const Arguments<2>& args) {
    auto len = TRY(args.convert(0, to_u64));
    auto device = TRY(args.convert(1, to_instance<PyDevice>));
    // New buffers read as zero; no kernel and no upload runs, so the lock stays held.
    const BackendDevice& backend = device->device;
    return wrap_array(backend, {len},
                      backend.webgpu().alloc_zeroed_with_hint<float>(len, PlacementHint::none()));
}

PyResult<PyRef> array_from_numpy(PyObject* /*unused*/, const Arguments<2>& args) {
    // Our own reference keeps the NumPy array (and the memory read below without the lock)
    // alive, and makes NumPy refuse to resize it in place meanwhile.
    auto held = TRY(args.convert(0, to_float32_vector));
    auto device = TRY(args.convert(1, to_instance<PyDevice>));

    auto* array = reinterpret_cast<PyArrayObject*>(held.get());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const float* data = nullptr;
    if (count > 0) {
        const bool readable = PyArray_CHKFLAGS(array, NPY_ARRAY_ALIGNED) &&
                              (PyArray_CHKFLAGS(array, NPY_ARRAY_C_CONTIGUOUS) ||
                               PyArray_CHKFLAGS(array, NPY_ARRAY_F_CONTIGUOUS)) &&
                              PyArray_DATA(array) != nullptr;
        if (!readable)
            return raise(PyExc_ValueError, "The given array is not contiguous or is misaligned.");
        data = static_cast<const float*>(PyArray_DATA(array));
    }
    return wrap_array(device->device, {count}, upload(device->device, std::span(data, count)));
}

PyResult<PyRef> array_reshape(PyObject* self, const Arguments<1>& args) {
    const Shared<PyArray> array(self);
    auto shape = TRY(args.convert(0, to_u64_list));
    const std::size_t len = array->buffer.len();
    auto size = omnar::kernels::shape_size(shape);
    if (!size || *size != len) {
        return raise(PyExc_ValueError, base::cat("cannot reshape array of size ", len,
                                                 " into shape ", omnar::list_form(shape)));
    }
    return wrap(PyArray{array->device, std::move(shape), array->buffer});
}

PyResult<PyRef> array_tolist(PyObject* self) {
    const Shared<PyArray> array(self);
    std::vector<float> values(array->buffer.len());
    TRY_MAP(download(*array, values), raise_error);
    return to_float_list(values);
}

PyResult<PyRef> array_to_numpy(PyObject* self) {
    const Shared<PyArray> array(self);
    TRY(ensure_numpy());
    // NumPy allocates a C-contiguous, writeable array that owns its memory; the download lands
    // in it directly. Nobody else can see the array until it is returned.
    npy_intp length = static_cast<npy_intp>(array->buffer.len());
    auto result =
        TRY(checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_FLOAT32), 1,
                                         &length, nullptr, nullptr, 0, nullptr)));
    auto* data = static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
    TRY_MAP(download(*array, std::span(data, array->buffer.len())), raise_error);
    return result;
}

PyResult<PyRef> array_len(PyObject* self) {
    return checked(PyLong_FromUnsignedLongLong(Shared<PyArray>(self)->buffer.len()));
}

PyResult<PyRef> array_shape(PyObject* self) { return to_int_list(Shared<PyArray>(self)->shape); }

}  // namespace callables

}  // namespace tarvex_python
