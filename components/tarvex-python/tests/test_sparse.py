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


RNG = np.random.default_rng(107)


def sparse_values(shape, density=0.3):
    values = RNG.uniform(-2.0, 2.0, shape).astype(np.float32)
    values[RNG.uniform(size=shape) > density] = 0.0
    return values


@pytest.mark.parametrize("shape", [[3, 4], [40, 300], [1, 1], [0, 3], [3, 0]])
def test_from_dense_and_back(device, shape):
    values = sparse_values(shape)
    matrix = pytarvex.SparseMatrix.from_dense(upload(device, values))
    assert matrix.shape == tuple(shape) and type(matrix.shape) is tuple
    assert matrix.nnz == np.count_nonzero(values)
    dense = matrix.to_dense()
    assert dense.shape == shape
    np.testing.assert_array_equal(download(dense), values)


def test_all_zero_matrix_stores_nothing(device):
    matrix = pytarvex.SparseMatrix.from_dense(upload(device, np.zeros((3, 4))))
    assert matrix.nnz == 0 and matrix.shape == (3, 4)
    np.testing.assert_array_equal(download(matrix.to_dense()), np.zeros((3, 4)))


def test_negative_zero_is_dropped_and_nan_kept(device):
    matrix = pytarvex.SparseMatrix.from_dense(upload(device, [[-0.0, 1.0], [float("nan"), 0.0]]))
    assert matrix.nnz == 2
    dense = download(matrix.to_dense())
    assert dense[0, 0] == 0.0 and not np.signbit(dense[0, 0])
    assert np.isnan(dense[1, 0])


def test_the_matrix_keeps_its_own_copy(device):
    source = upload(device, [[1.0, 0.0], [0.0, 2.0]])
    matrix = pytarvex.SparseMatrix.from_dense(source)
    del source
    np.testing.assert_array_equal(download(matrix.to_dense()), [[1.0, 0.0], [0.0, 2.0]])


@pytest.mark.parametrize("rows, cols", [(5, 6), (300, 40), (1, 1)])
def test_spmv_against_numpy(device, rows, cols):
    values, x = sparse_values((rows, cols)), RNG.uniform(-1.0, 1.0, cols).astype(np.float32)
    result = pytarvex.spmv(pytarvex.SparseMatrix.from_dense(upload(device, values)), upload(device, x))
    assert result.shape == [rows]
    np.testing.assert_allclose(download(result), values.astype(np.float64) @ x, rtol=1e-5, atol=1e-5)


def test_spmv_reads_x_by_element_count_only(device):
    values = sparse_values((4, 6))
    x = RNG.uniform(-1.0, 1.0, 6).astype(np.float32)
    a = pytarvex.SparseMatrix.from_dense(upload(device, values))
    result = pytarvex.spmv(a=a, x=upload(device, x, [2, 3]))
    np.testing.assert_allclose(download(result), values.astype(np.float64) @ x, rtol=1e-5, atol=1e-5)
    with pytest.raises(RuntimeError, match="host length 6 does not match device buffer length 5"):
        pytarvex.spmv(a, upload(device, np.ones(5)))


@pytest.mark.parametrize("name", ["spmm", "spmv_many"])
@pytest.mark.parametrize("rows, cols, k", [(5, 6, 3), (70, 40, 9), (3, 4, 0)])
def test_matrix_products_against_numpy(device, name, rows, cols, k):
    values, b = sparse_values((rows, cols)), RNG.uniform(-1.0, 1.0, (cols, k)).astype(np.float32)
    result = getattr(pytarvex, name)(pytarvex.SparseMatrix.from_dense(upload(device, values)), upload(device, b))
    assert result.shape == [rows, k]
    np.testing.assert_allclose(download(result), values.astype(np.float64) @ b, rtol=1e-5, atol=1e-5)


def test_spmv_many_columns_agree_with_spmv(device):
    values, b = sparse_values((20, 8)), RNG.uniform(-1.0, 1.0, (8, 3)).astype(np.float32)
    a = pytarvex.SparseMatrix.from_dense(upload(device, values))
    many = download(pytarvex.spmv_many(a, upload(device, b)))
    np.testing.assert_array_equal(many, download(pytarvex.spmm(a, upload(device, b))))
    for j in range(3):
        np.testing.assert_allclose(many[:, j], download(pytarvex.spmv(a, upload(device, b[:, j]))), rtol=1e-6)


@pytest.mark.parametrize("name, message", [
    ("spmm", "spmm requires a 2D dense matrix as the right-hand side"),
    ("spmv_many", "spmv_many requires a 2D dense matrix of RHS vectors"),
])
def test_matrix_products_need_a_matrix(device, name, message):
    a = pytarvex.SparseMatrix.from_dense(upload(device, np.eye(3)))
    raises_exactly(ValueError, message, lambda: getattr(pytarvex, name)(a, upload(device, np.ones(3))))


def test_inner_extents_must_agree(device):
    a = pytarvex.SparseMatrix.from_dense(upload(device, np.eye(3)))
    with pytest.raises(RuntimeError, match="does not match"):
        pytarvex.spmm(a, upload(device, np.ones((4, 2))))


def test_dense_operand_of_another_device_is_refused(device):
    a = pytarvex.SparseMatrix.from_dense(upload(device, np.eye(2)))
    raises_exactly(ValueError, "array operands live on different devices",
                   lambda: pytarvex.spmv(a, upload(pytarvex.Device(), np.ones(2))))
