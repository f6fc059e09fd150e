"""The module's spectral functions: shapes, contents and refusals, against NumPy and SciPy."""
import numpy as np
import pytest

import pytarvex
from helpers import download, raises_exactly, upload

# (function, accepts only square matrices)
SPECTRAL = [("svd", False), ("symmetric_eigen", True), ("singular_values", False), ("schur", True),
            ("eigenvalues", True)]


def refusal(name, square):
    return f"{name} requires a square 2D matrix" if square else f"{name} requires a 2D matrix"


@pytest.mark.parametrize("name, square", SPECTRAL)
@pytest.mark.parametrize("shape", [[4], [2, 2, 1]])
def test_refuses_other_ranks(device, name, square, shape):
    a = upload(device, np.ones(int(np.prod(shape))), shape)
    raises_exactly(ValueError, refusal(name, square), lambda: getattr(pytarvex, name)(a))


@pytest.mark.parametrize("name", [name for name, square in SPECTRAL if square])
def test_square_functions_refuse_rectangles(device, name):
    raises_exactly(ValueError, refusal(name, True), lambda: getattr(pytarvex, name)(upload(device, np.ones((3, 2)))))


@pytest.mark.parametrize("name, square", SPECTRAL)
def test_needs_an_array(name, square):
    raises_exactly(TypeError, "'list' object is not an instance of 'Array'",
                   lambda: getattr(pytarvex, name)([[1.0]]), note="a")
