"""The module's factorizations: shapes, contents and refusals, against NumPy and SciPy."""
import numpy as np
import pytest

import pytarvex
from helpers import download, raises_exactly, upload

# (function, accepts only square matrices)
FACTORIZATIONS = [
    ("cholesky", True), ("lu", True), ("hessenberg", True), ("full_piv_lu", True),
    ("bidiagonalize", False), ("qr", False), ("col_piv_qr", False), ("bunch_kaufman", True),
]


def refusal(name, square):
    return f"{name} requires a square 2D matrix" if square else f"{name} requires a 2D matrix"


@pytest.mark.parametrize("name, square", FACTORIZATIONS)
@pytest.mark.parametrize("shape", [[4], [2, 2, 1], [1, 1, 1]])
def test_refuses_other_ranks_even_with_a_square_count(device, name, square, shape):
    a = upload(device, np.ones(int(np.prod(shape))), shape)
    raises_exactly(ValueError, refusal(name, square), lambda: getattr(pytarvex, name)(a))


@pytest.mark.parametrize("name", [name for name, square in FACTORIZATIONS if square])
def test_square_functions_refuse_rectangles(device, name):
    raises_exactly(ValueError, refusal(name, True), lambda: getattr(pytarvex, name)(a=upload(device, np.ones((2, 3)))))


@pytest.mark.parametrize("name, square", FACTORIZATIONS)
@pytest.mark.parametrize("argument", [[[1.0]], np.eye(2, dtype=np.float32), None])
def test_needs_an_array(name, square, argument):
    with pytest.raises(TypeError) as caught:
        getattr(pytarvex, name)(argument)
    assert caught.value.__notes__ == ["while processing 'a'"]
