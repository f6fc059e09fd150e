"""Device: backend selection by name, and the life of arrays after their Device object."""
import gc

import pytest

import pytarvex


@pytest.mark.parametrize("make", [
    lambda: pytarvex.Device(),
    lambda: pytarvex.Device(None),
    lambda: pytarvex.Device(backend=None),
    lambda: pytarvex.Device("webgpu"),
    lambda: pytarvex.Device("WEBGPU"),
    lambda: pytarvex.Device("WebGpu"),
])
def test_webgpu_names_acquire_a_device(make):
    assert make().backend_name == "webgpu"


@pytest.mark.parametrize("name, shown", [
    ("Vulkan", '"vulkan"'),
    ("", '""'),
    (" webgpu", '" webgpu"'),
    ("webgpu1", '"webgpu1"'),
    ("WEBGPU\n", '"webgpu\\n"'),
    ('a"b\\c', '"a\\"b\\\\c"'),
    ("\t\r\0", '"\\t\\r\\0"'),
    ("x\x01\x7f", '"x\\u{1}\\u{7f}"'),
    ("ÉCLAIR", '"Éclair"'),          # only A to Z are lower-cased
    ("日本", '"日本"'),               # printable text stays as it is
    ("\u200b", '"\\u{200b}"'),        # a format character is escaped
])
def test_unknown_backend_names_are_value_errors(name, shown):
    with pytest.raises(ValueError) as caught:
        pytarvex.Device(name)
    assert str(caught.value) == f"unsupported backend {shown}; expected 'webgpu' or 'cuda'"


@pytest.mark.parametrize("name", ["cuda", "CUDA", "Cuda"])
def test_cuda_is_recognised_but_never_available(name):
    with pytest.raises(RuntimeError, match=r"^no compatible accelerator adapter available: .*not built"):
        pytarvex.Device(name)


@pytest.mark.parametrize("backend, type_name", [(1, "int"), (b"webgpu", "bytes"), (["webgpu"], "list")])
def test_non_text_backend_is_a_type_error_with_note(backend, type_name):
    with pytest.raises(TypeError) as caught:
        pytarvex.Device(backend)
    assert str(caught.value) == f"'{type_name}' object is not an instance of 'str'"
    assert caught.value.__notes__ == ["while processing 'backend'"]


def test_backend_name_is_read_only():
    with pytest.raises(AttributeError):
        pytarvex.Device().backend_name = "cuda"


def test_arrays_outlive_their_device_object():
    device = pytarvex.Device()
    a = pytarvex.Array([1.0, 2.0, 3.0], device)
    b = pytarvex.Array.zeros(3, device)
    del device
    gc.collect()
    assert (a + b + 1.0).tolist() == [2.0, 3.0, 4.0]
    assert a.to_numpy().tolist() == [1.0, 2.0, 3.0]
    assert pytarvex.exp(a - a).tolist() == [1.0, 1.0, 1.0]


def test_arrays_of_two_devices_are_refused_before_device_work(device):
    other = pytarvex.Device()
    a = pytarvex.Array([1.0, 2.0], device)
    b = pytarvex.Array([3.0, 4.0], other)
    for combine in (lambda: a + b, lambda: b - a, lambda: a * b, lambda: a / b, lambda: a ** b,
                    lambda: pytarvex.add(a, b)):
        with pytest.raises(ValueError, match=r"^array operands live on different devices$"):
            combine()
    assert (b + b).tolist() == [6.0, 8.0]
