// PyDevice: the payload of the Python class `Device`.
#pragma once

#include "tarvex_python/backend.hpp"
#include "tarvex_python/binding/classes.hpp"

namespace tarvex_python {

struct PyDevice {
    static constexpr binding::ClassId class_id = binding::ClassId::Device;

    BackendDevice device;
};

}  // namespace tarvex_python
