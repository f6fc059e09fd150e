"""Moving test matrices to and from the device, checking exceptions with their notes, and
running code in a fresh interpreter."""
import os
import subprocess
import sys

import numpy as np
import pytest

import pytarvex


def upload(device, values, shape=None):
    """An Array holding `values` (any array-like), reshaped to `shape` or to the values' own shape."""
    values = np.ascontiguousarray(values, dtype=np.float32)
    array = pytarvex.Array.from_numpy(values.ravel(), device)
    return array.reshape(list(values.shape) if shape is None else shape)


def download(array):
    """The Array's elements as a NumPy array of its shape."""
    return array.to_numpy().reshape(array.shape)


def raises_exactly(exception, message, call, note=None):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]
    return caught.value


def run_python(code, timeout=120):
    """Runs `code` in a fresh interpreter that finds the same modules; the finished process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
