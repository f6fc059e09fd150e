"""SparseMatrix and the sparse products, against NumPy."""
import numpy as np
import pytest

import pytarvex
from helpers import download, raises_exactly, upload


@pytest.mark.parametrize("shape", [[6], [1, 2, 3]])
def test_from_dense_needs_a_matrix(device, shape):
    raises_exactly(ValueError, "SparseMatrix can only be constructed from a 2D array",
                   lambda: pytarvex.SparseMatrix.from_dense(upload(device, np.ones(6), shape)))


def test_from_dense_needs_an_array():
    raises_exactly(TypeError, "'list' object is not an instance of 'Array'",
                   lambda: pytarvex.SparseMatrix.from_dense([[1.0]]), note="arr")


@pytest.mark.parametrize("name", ["spmv", "spmv_many", "spmm"])
def test_products_need_a_sparse_matrix(device, name):
    dense = upload(device, np.eye(2))
    raises_exactly(TypeError, "'Array' object is not an instance of 'SparseMatrix'",
                   lambda: getattr(pytarvex, name)(dense, dense), note="a")
