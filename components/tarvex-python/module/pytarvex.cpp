// The extension's entry point: the module definition with its single execution step. This is
// the only symbol the module exports; it creates nothing, acquires no device, starts no thread.
#include <Python.h>

#include "tarvex_python/module.hpp"

namespace {

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&tarvex_python::exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "pytarvex",
    "PyTarvex extension module definition.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_pytarvex() { return PyModuleDef_Init(&module_def); }
