"""Array construction, conversion, shape and download."""
import sys
import threading

import numpy as np
import pytest

import pytarvex

F32_MAX = float(np.finfo(np.float32).max)
# Halfway between the largest float32 and 2**128: the first double that rounds to infinity.
F32_OVERFLOW = 2.0 ** 128 - 2.0 ** 103


class Floaty:
    def __float__(self):
        return 2.25


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize("data, expected", [
    ([], []),
    ([1, 2.5, True], [1.0, 2.5, 1.0]),
    ((1, 2), [1.0, 2.0]),
    (range(3), [0.0, 1.0, 2.0]),
    (b"\x01\x02", [1.0, 2.0]),
    (np.array([1.5, -2.0], dtype=np.float64), [1.5, -2.0]),
    ([np.float32(0.5), Floaty(), Indexy()], [0.5, 2.25, 7.0]),
    ([0.1], [float(np.float32(0.1))]),
    ([float("inf"), -float("inf")], [float("inf"), -float("inf")]),
    ([1e39, -1e39, F32_OVERFLOW, -F32_OVERFLOW], [float("inf"), -float("inf"), float("inf"), -float("inf")]),
    ([np.nextafter(F32_OVERFLOW, 0.0), 1e-50], [F32_MAX, 0.0]),
    ([10 ** 40, -(10 ** 40)], [float("inf"), -float("inf")]),
])
def test_array_from_sequences(device, data, expected):
    a = pytarvex.Array(data, device)
    assert a.shape == [len(expected)]
    assert a.len == len(expected)
    assert a.tolist() == expected


def test_nan_stays_nan(device):
    assert np.isnan(pytarvex.Array([float("nan")], device).tolist()[0])


@pytest.mark.parametrize("data, exception, message", [
    ("abc", TypeError, "a str is not accepted as a sequence of numbers"),
    (3.0, TypeError, "'float' object is not an instance of 'Sequence'"),
    ({1.0: 2.0}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    ({1.0}, TypeError, "'set' object is not an instance of 'Sequence'"),
    (None, TypeError, "'None' is not an instance of 'Sequence'"),
    ([1, "x"], TypeError, "must be real number, not str"),
    ([1, None], TypeError, "must be real number, not NoneType"),
    ([10 ** 400], OverflowError, "int too large to convert to float"),
])
def test_array_rejects_with_a_note_on_data(device, data, exception, message):
    with pytest.raises(exception) as caught:
        pytarvex.Array(data, device)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'data'"]


@pytest.mark.parametrize("not_a_device, message", [
    (None, "'None' is not an instance of 'Device'"),
    ("webgpu", "'str' object is not an instance of 'Device'"),
])
def test_array_needs_a_device(not_a_device, message):
    with pytest.raises(TypeError) as caught:
        pytarvex.Array([1.0], not_a_device)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'device'"]


def test_array_device_must_be_a_device_not_an_array(device):
    with pytest.raises(TypeError) as caught:
        pytarvex.Array([1.0], pytarvex.Array([1.0], device))
    assert str(caught.value) == "'Array' object is not an instance of 'Device'"


@pytest.mark.parametrize("length", [0, 1, 4, 257, True, np.int64(3), Indexy()])
def test_zeros(device, length):
    a = pytarvex.Array.zeros(length, device)
    assert a.shape == [int(length)]
    assert a.tolist() == [0.0] * int(length)


@pytest.mark.parametrize("length, exception, message", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2 ** 64, OverflowError, "int too big to convert"),
    (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("3", TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_zeros_rejects_lengths(device, length, exception, message):
    with pytest.raises(exception) as caught:
        pytarvex.Array.zeros(length, device)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'len'"]


def test_zeros_too_large_is_a_runtime_error(device):
    with pytest.raises(RuntimeError, match=r"^accelerator allocation failed: "):
        pytarvex.Array.zeros(2 ** 62, device)


@pytest.mark.parametrize("source", [
    np.arange(5, dtype=np.float32),
    np.zeros(0, dtype=np.float32),
    np.array([1.5, -0.0, np.inf], dtype="=f4"),
    np.arange(6, dtype=np.float32).reshape(2, 3)[1],   # a contiguous row of a matrix
])
def test_from_numpy(device, source):
    a = pytarvex.Array.from_numpy(source, device)
    assert a.shape == [source.size]
    out = a.to_numpy()
    assert out.dtype == np.float32 and out.ndim == 1 and out.flags.c_contiguous and out.flags.writeable
    np.testing.assert_array_equal(out, source)


@pytest.mark.parametrize("source, type_name", [
    (np.zeros(3, dtype=np.float64), "ndarray"),
    (np.zeros(3, dtype=np.int32), "ndarray"),
    (np.zeros((2, 3), dtype=np.float32), "ndarray"),
    (np.zeros((), dtype=np.float32), "ndarray"),
    (np.zeros(3, dtype=">f4" if sys.byteorder == "little" else "<f4"), "ndarray"),
    ([1.0, 2.0], "list"),
    (np.float32(1.0), "float32"),
])
def test_from_numpy_rejects_other_kinds(device, source, type_name):
    with pytest.raises(TypeError) as caught:
        pytarvex.Array.from_numpy(source, device)
    assert str(caught.value) == f"'{type_name}' object is not an instance of 'ndarray'"
    assert caught.value.__notes__ == ["while processing 'arr'"]


@pytest.mark.parametrize("view", [
    np.arange(6, dtype=np.float32)[::2],
    np.arange(6, dtype=np.float32)[::-1],
    np.frombuffer(b"\0" + bytes(12), dtype=np.float32, offset=1),   # misaligned
])
def test_from_numpy_rejects_strided_or_misaligned(device, view):
    with pytest.raises(ValueError, match=r"^The given array is not contiguous or is misaligned\.$"):
        pytarvex.Array.from_numpy(view, device)


def test_from_numpy_accepts_an_empty_strided_view(device):
    assert pytarvex.Array.from_numpy(np.arange(6, dtype=np.float32)[6::2], device).shape == [0]


def test_from_numpy_copies(device):
    source = np.arange(4, dtype=np.float32)
    a = pytarvex.Array.from_numpy(source, device)
    source[:] = -1
    assert a.tolist() == [0.0, 1.0, 2.0, 3.0]


@pytest.mark.parametrize("size, shape", [
    (6, [2, 3]), (6, [3, 2]), (6, [6]), (6, [1, 6, 1]), (6, [1, 1, 2, 3]),
    (1, []), (1, [1, 1]), (0, [0, 5]), (0, [5, 0, 2]), (0, [0]),
])
def test_reshape(device, size, shape):
    a = pytarvex.Array(list(range(size)), device)
    b = a.reshape(shape)
    assert b.shape == shape
    assert b.len == size
    assert b.tolist() == [float(v) for v in range(size)]     # buffer order, whatever the shape
    np.testing.assert_array_equal(b.to_numpy(), np.arange(size, dtype=np.float32))
    assert a.shape == [size]                                  # the receiver is unchanged


@pytest.mark.parametrize("size, shape, shown", [
    (6, [4], "[4]"),
    (6, [], "[]"),
    (6, [2, 2], "[2, 2]"),
    (0, [], "[]"),
    (1, [0], "[0]"),
    # 2**32 * 2**32 wraps to 0 and 2**63 * 2 + 1 wraps to 1 in machine words: both must overflow.
    (0, [2 ** 32, 2 ** 32, 1], f"[{2 ** 32}, {2 ** 32}, 1]"),
    (1, [2 ** 63, 2, 1], f"[{2 ** 63}, 2, 1]"),
])
def test_reshape_rejects_other_sizes(device, size, shape, shown):
    a = pytarvex.Array([0.0] * size, device)
    with pytest.raises(ValueError) as caught:
        a.reshape(shape)
    assert str(caught.value) == f"cannot reshape array of size {size} into shape {shown}"


@pytest.mark.parametrize("shape, exception", [("23", TypeError), ([-1], OverflowError), ([2.0], TypeError)])
def test_reshape_shape_conversion_notes(device, shape, exception):
    with pytest.raises(exception) as caught:
        pytarvex.Array([0.0, 1.0], device).reshape(shape)
    assert caught.value.__notes__ == ["while processing 'shape'"]


def test_len_and_shape_are_properties_not_protocols(device):
    a = pytarvex.Array([1.0, 2.0, 3.0, 4.0], device).reshape([2, 2])
    assert type(a.len) is int and a.len == 4
    assert a.shape == [2, 2]
    a.shape.append(7)                     # a new list each time
    assert a.shape == [2, 2]
    with pytest.raises(TypeError):
        len(a)
    with pytest.raises(AttributeError):
        a.len = 3
    with pytest.raises(AttributeError):
        a.shape = [4]


def test_two_threads_use_one_array(device):
    a = pytarvex.Array(np.arange(4096, dtype=np.float32), device)
    expected = (np.arange(4096, dtype=np.float32) * np.float32(2)).tolist()
    failures = []

    def work():
        try:
            for _ in range(20):
                if (a * 2.0).tolist() != expected:
                    failures.append("wrong result")
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
