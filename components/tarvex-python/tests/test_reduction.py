"""Whole-array and per-axis reductions, norms and cumulative sums, against NumPy."""
import numpy as np
import pytest

import pytarvex
from helpers import download, raises_exactly, upload

AXIS_MEMBERS = ["sum_axis", "mean_axis", "min_axis", "max_axis", "cumsum"]
NORMS = ["norm_l1", "norm_l2", "norm_max"]


@pytest.mark.parametrize("name", AXIS_MEMBERS)
@pytest.mark.parametrize("shape", [[6], [1, 2, 3]])
def test_axis_members_need_a_matrix_whatever_the_axis(device, name, shape):
    a = upload(device, np.ones(6), shape)
    for axis in (0, 1, 7):
        raises_exactly(ValueError, f"{name} requires a 2D array", lambda: getattr(a, name)(axis))


@pytest.mark.parametrize("name", AXIS_MEMBERS)
def test_axis_members_refuse_axes_beyond_1(device, name):
    a = upload(device, np.ones((2, 3)))
    raises_exactly(ValueError, f"{name} axis must be 0 or 1, got 2", lambda: getattr(a, name)(2))
    raises_exactly(ValueError, f"{name} axis must be 0 or 1, got 2", lambda: getattr(a, name)(axis=2))


@pytest.mark.parametrize("name", AXIS_MEMBERS)
@pytest.mark.parametrize("axis, exception", [(-1, OverflowError), (0.0, TypeError), (2 ** 64, OverflowError)])
def test_axis_conversion_fails_before_the_shape_test(device, name, axis, exception):
    vector = upload(device, np.ones(3))
    with pytest.raises(exception) as caught:
        getattr(vector, name)(axis)
    assert caught.value.__notes__ == ["while processing 'axis'"]


@pytest.mark.parametrize("name", NORMS)
@pytest.mark.parametrize("shape", [[2, 2, 2], []])
def test_norms_take_vectors_and_matrices_only(device, name, shape):
    a = upload(device, np.ones(int(np.prod(shape))), shape)
    raises_exactly(ValueError, "norm only supports 1D or 2D arrays", lambda: getattr(a, name)())
    raises_exactly(ValueError, "norm only supports 1D or 2D arrays", lambda: getattr(pytarvex, name)(a))


@pytest.mark.parametrize("name", ["sum", "min", "max", "mean"] + NORMS)
def test_module_functions_need_an_array(name):
    raises_exactly(TypeError, "'list' object is not an instance of 'Array'",
                   lambda: getattr(pytarvex, name)([1.0]), note="a")
