// The class `Device`: a compute device chosen by backend name.
//
// The constructor holds the interpreter lock throughout, device acquisition included; every
// `Device(...)` acquires a new device, so two Device objects never share a pipeline cache or
// pools. Releasing a Device empties its device's staging and uniform pools; arrays made on it
// keep their own clones of the handle and stay usable.
#include "tarvex_python/device.hpp"

#include "base/expected.hpp"
#include "callables.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace callables {

using namespace binding;

PyResult<PyRef> device_new(PyTypeObject* /*type*/, const Arguments<1>& args) {
    auto backend = TRY(args.convert(0, to_optional_text));
    auto device = TRY(BackendDevice::try_default(backend));
    return wrap(PyDevice{std::move(device)});
}

PyResult<PyRef> device_backend_name(PyObject* /*self*/) {
    return checked(PyUnicode_FromString("webgpu"));
}

void device_dealloc(PyObject* self) {
    instance_cast<PyDevice>(self)->payload.device.clear_pools();
    dealloc_instance<PyDevice>(self);
}

}  // namespace callables

}  // namespace tarvex_python
