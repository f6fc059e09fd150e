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


RNG = np.random.default_rng(110)


def random_matrix(shape):
    return RNG.uniform(-1.0, 1.0, shape).astype(np.float32)


def symmetric_matrix(n):
    m = random_matrix((n, n))
    return ((m + m.T) / 2).astype(np.float32)


@pytest.mark.parametrize("m, n", [(2, 3), (3, 2), (4, 4), (12, 5)])
def test_svd_reproduces_a(device, m, n):
    x = random_matrix((m, n))
    u, s, vt = pytarvex.svd(upload(device, x))
    k = min(m, n)
    assert (u.shape, s.shape, vt.shape) == ([m, k], [k], [k, n])
    u, s, vt = download(u), download(s), download(vt)
    assert np.all(np.diff(s) <= 0)
    np.testing.assert_allclose(s, np.linalg.svd(x.astype(np.float64), compute_uv=False), rtol=1e-4, atol=1e-6)
    np.testing.assert_allclose((u.astype(np.float64) * s) @ vt, x, atol=1e-5 * max(m, n))
    np.testing.assert_allclose(u.T.astype(np.float64) @ u, np.eye(k), atol=1e-5 * m)
    np.testing.assert_allclose(vt.astype(np.float64) @ vt.T, np.eye(k), atol=1e-5 * n)


@pytest.mark.parametrize("shape", [[0, 0], [3, 0], [0, 2]])
def test_svd_and_singular_values_of_an_empty_matrix(device, shape):
    u, s, vt = pytarvex.svd(upload(device, np.zeros(shape)))
    assert (u.shape, s.shape, vt.shape) == ([0, 0], [0], [0, 0])
    assert pytarvex.singular_values(upload(device, np.zeros(shape))).shape == [0]


# (matrix, whether its computed smallest singular value is exactly 0, so that svd refuses it)
RANK_DEFICIENT = [
    (np.zeros((2, 2)), True),
    ([[2.0, 0.0], [0.0, 0.0]], True),
    ([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [1.0, 1.0, 1.0]], True),
    ([[1.0, 2.0], [2.0, 4.0]], True),
    ([[1.0, 1.0], [1.0, 1.0]], False),   # rounding leaves a tiny singular value above 1e-12
]


@pytest.mark.parametrize("matrix, refused", RANK_DEFICIENT)
def test_rank_deficient_matrices_have_singular_values(device, matrix, refused):
    a = upload(device, matrix)
    np.testing.assert_allclose(download(pytarvex.singular_values(a)),
                               np.linalg.svd(np.asarray(matrix, dtype=np.float64), compute_uv=False), atol=1e-5)
    if refused:
        with pytest.raises(RuntimeError, match="SVD input is rank-deficient"):
            pytarvex.svd(a)


@pytest.mark.parametrize("m, n", [(5, 3), (3, 5), (6, 6)])
def test_singular_values_against_numpy(device, m, n):
    x = random_matrix((m, n))
    s = pytarvex.singular_values(upload(device, x))
    assert s.shape == [min(m, n)]
    np.testing.assert_allclose(download(s), np.linalg.svd(x.astype(np.float64), compute_uv=False),
                               rtol=1e-4, atol=1e-6)


@pytest.mark.parametrize("n", [1, 5, 16])
def test_symmetric_eigen_against_numpy(device, n):
    x = symmetric_matrix(n)
    values, vectors = pytarvex.symmetric_eigen(upload(device, x))
    assert values.shape == [n] and vectors.shape == [n, n]
    values, vectors = download(values), download(vectors)
    np.testing.assert_allclose(values, np.linalg.eigvalsh(x.astype(np.float64)), atol=1e-5 * n)
    np.testing.assert_allclose(x.astype(np.float64) @ vectors, vectors * values, atol=1e-5 * n)


def test_symmetric_eigen_of_a_diagonal_matrix_sorts_it(device):
    values, vectors = pytarvex.symmetric_eigen(upload(device, np.diag([3.0, -1.0, 2.0])))
    assert values.tolist() == [-1.0, 2.0, 3.0]
    np.testing.assert_array_equal(np.abs(download(vectors)), np.eye(3)[:, [1, 2, 0]])


def test_symmetric_eigen_of_nothing_and_of_an_unsymmetric_matrix(device):
    values, vectors = pytarvex.symmetric_eigen(upload(device, np.zeros((0, 0))))
    assert (values.shape, vectors.shape) == ([0], [0, 0])
    with pytest.raises(RuntimeError, match="not symmetric"):
        pytarvex.symmetric_eigen(upload(device, [[1.0, 2.0], [3.0, 4.0]]))


EPS32 = float(np.finfo(np.float32).eps)
SCALES = [1e-30, 1e-19, 1e-12, 1.0, 1e9, 1e19, 1e30]


def check_symmetric_eigen(device, x, reference):
    """Eigenpairs of `x` against NumPy's eigenvalues of `reference`, relative to ||A||·n·eps(float32)."""
    values, vectors = pytarvex.symmetric_eigen(upload(device, x))
    values, vectors = download(values).astype(np.float64), download(vectors).astype(np.float64)
    expected = np.linalg.eigvalsh(reference.astype(np.float64))
    norm = np.abs(expected).max()
    bound = 4 * len(x) * EPS32
    np.testing.assert_allclose(values, expected, rtol=0, atol=bound * norm)
    np.testing.assert_allclose(vectors.T @ vectors, np.eye(len(x)), rtol=0, atol=bound)
    np.testing.assert_allclose(reference.astype(np.float64) @ vectors, vectors * values, rtol=0, atol=bound * norm)


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("base", [np.array([[2.0, 1.0], [1.0, 3.0]]), symmetric_matrix(10)], ids=["2x2", "10x10"])
def test_symmetric_eigen_at_every_scale(device, base, scale):
    # [[2, 1], [1, 3]]·1e-12 used to come back unrotated, its diagonal taken for the eigenvalues.
    x = (base * scale).astype(np.float32)
    check_symmetric_eigen(device, x, x)


def test_symmetric_eigen_accepts_a_product_symmetric_up_to_rounding(device):
    c = random_matrix((30, 30))
    x = c @ np.diag(RNG.uniform(0.1, 10.0, 30).astype(np.float32)) @ c.T
    assert not np.array_equal(x, x.T)
    check_symmetric_eigen(device, x, (x.astype(np.float64) + x.T) / 2)


def test_symmetric_eigen_accepts_the_exponential_of_a_symmetric_matrix(device):
    e = download(pytarvex.matexp(upload(device, 2.0 * symmetric_matrix(12))))
    check_symmetric_eigen(device, e, (e.astype(np.float64) + e.T) / 2)


@pytest.mark.parametrize("n", [1, 6, 20])
def test_schur_reproduces_a(device, n):
    x = random_matrix((n, n))
    q, t = pytarvex.schur(upload(device, x))
    assert q.shape == [n, n] and t.shape == [n, n]
    q, t = download(q), download(t)
    np.testing.assert_array_equal(np.tril(t, -2), 0.0)   # quasi-triangular
    np.testing.assert_allclose(q.astype(np.float64) @ q.T, np.eye(n), atol=2e-5 * n)
    np.testing.assert_allclose(q.astype(np.float64) @ t @ q.T, x, atol=2e-5 * n)


def test_schur_of_nothing(device):
    assert [part.shape for part in pytarvex.schur(upload(device, np.zeros((0, 0))))] == [[0, 0], [0, 0]]


def test_eigenvalues_is_a_writeable_complex64_numpy_array(device):
    values = pytarvex.eigenvalues(upload(device, [[0.0, -1.0], [1.0, 0.0]]))
    assert type(values) is np.ndarray and values.dtype == np.complex64 and values.shape == (2,)
    assert values.flags.writeable and not values.flags.owndata
    np.testing.assert_allclose(values, [1j, -1j], atol=1e-6)
    view = values[1:]
    del values
    view[0] += 1.0
    np.testing.assert_allclose(view, [1 - 1j], atol=1e-6)


def test_eigenvalues_of_a_triangular_matrix_in_diagonal_order(device):
    values = pytarvex.eigenvalues(upload(device, [[3.0, 1.0, 2.0], [0.0, -1.0, 4.0], [0.0, 0.0, 2.0]]))
    np.testing.assert_allclose(values, [3.0, -1.0, 2.0], atol=1e-6)
    assert np.all(values.imag == 0.0)


@pytest.mark.parametrize("n", [5, 12])
def test_eigenvalues_against_numpy(device, n):
    x = random_matrix((n, n))
    values = pytarvex.eigenvalues(upload(device, x))
    expected = np.linalg.eigvals(x.astype(np.float64))
    key = lambda v: (round(v.real, 3), round(v.imag, 3))
    np.testing.assert_allclose(sorted(values, key=key), sorted(expected, key=key), atol=1e-4)
    pairs = [i for i in range(n - 1) if values[i].imag != 0 and values[i + 1] == np.conj(values[i])]
    assert all(values[i].imag > 0 for i in pairs)


def test_eigenvalues_of_nothing(device):
    values = pytarvex.eigenvalues(upload(device, np.zeros((0, 0))))
    assert values.dtype == np.complex64 and values.shape == (0,)
