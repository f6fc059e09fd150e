"""The module's factorizations: shapes, contents and refusals, against NumPy and SciPy."""
import numpy as np
import pytest
import scipy.linalg

import pytarvex
import host_bounds
from helpers import Margins, download, draws, raises_exactly, symmetric_up_to_rounding, upload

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


RNG = np.random.default_rng(109)


def random_matrix(shape):
    return RNG.uniform(-1.0, 1.0, shape).astype(np.float32)


def as_arrays(result):
    return [download(part) if isinstance(part, pytarvex.Array) else part for part in result]


@pytest.mark.parametrize("n", [1, 5, 64, 70])   # 70 > 64: two blocks
def test_lu_reproduces_the_permuted_rows(device, n):
    x = random_matrix((n, n))
    l, u, perm = pytarvex.lu(upload(device, x))
    assert l.shape == [n, n] and u.shape == [n, n]
    assert isinstance(perm, list) and sorted(perm) == list(range(n)) and all(type(i) is int for i in perm)
    lower, upper = download(l), download(u)
    np.testing.assert_array_equal(np.diag(lower), np.ones(n))
    np.testing.assert_array_equal(np.triu(lower, 1), 0.0)
    np.testing.assert_array_equal(np.tril(upper, -1), 0.0)
    np.testing.assert_allclose(lower.astype(np.float64) @ upper, x[perm], atol=2e-5 * n)
    # Partial pivoting over the whole remaining column, across blocks too: the largest candidate
    # as LAPACK's getrf picks it.
    p, _, _ = scipy.linalg.lu(x.astype(np.float64))
    assert perm == [int(i) for i in np.argmax(p, axis=0)]


def singular_leading_block(n):
    """[[S, I], [I, 0]] with a zero column in the 64 x 64 block S: invertible, but no pivot for that
    column lies within the leading block."""
    a = np.zeros((n, n), dtype=np.float32)
    a[:64, :64] = random_matrix((64, 64)) + 64 * np.eye(64, dtype=np.float32)
    a[:64, 5] = 0.0
    a[:64, 64:128] = a[64:128, :64] = np.eye(64, dtype=np.float32)
    return a


def small_leading_block(n):
    a = random_matrix((n, n))
    a[:64, :64] *= np.float32(1e-6)
    return a


def graded_rows(n):
    return (random_matrix((n, n)) * np.logspace(-12, 0, n)[:, None]).astype(np.float32)


def lu_backward_error(x, lower, upper, perm):
    x64 = x.astype(np.float64)
    return np.linalg.norm(lower.astype(np.float64) @ upper - x64[perm]) / np.linalg.norm(x64)


@pytest.mark.parametrize("name, matrix", [
    ("singular_leading_block", singular_leading_block(128)), ("small_leading_block", small_leading_block(128)),
    ("small_leading_block_three_blocks", small_leading_block(150)), ("graded_rows", graded_rows(140)),
])
def test_lu_pivots_across_blocks_with_lapack_backward_error(device, name, matrix):
    lower, upper, perm = as_arrays(pytarvex.lu(upload(device, matrix)))
    lu, piv = scipy.linalg.lu_factor(matrix, check_finite=False)   # float32: LAPACK's sgetrf
    scipy_perm = np.arange(len(matrix))
    for j, p in enumerate(piv):
        scipy_perm[[j, p]] = scipy_perm[[p, j]]
    reference = lu_backward_error(matrix, np.tril(lu, -1) + np.eye(len(matrix)), np.triu(lu), scipy_perm)
    assert np.abs(np.tril(lower, -1)).max() <= 1.0
    assert lu_backward_error(matrix, lower, upper, perm) <= 4 * max(reference, np.finfo(np.float32).eps)


@pytest.mark.parametrize("matrix, l, u, perm", [
    ([[0.0, 1.0], [1.0, 0.0]], np.eye(2), np.eye(2), [1, 0]),
    ([[3.5]], [[1.0]], [[3.5]], [0]),
])
def test_lu_small_cases(device, matrix, l, u, perm):
    result = as_arrays(pytarvex.lu(upload(device, matrix)))
    np.testing.assert_array_equal(result[0], l)
    np.testing.assert_array_equal(result[1], u)
    assert result[2] == perm


def test_lu_of_a_singular_matrix_raises(device):
    with pytest.raises(RuntimeError, match="pivot column 1 is exactly zero"):
        pytarvex.lu(upload(device, [[1.0, 2.0], [2.0, 4.0]]))


@pytest.mark.parametrize("name, parts", [("lu", 2), ("qr", 2), ("hessenberg", 2), ("full_piv_lu", 2),
                                         ("bunch_kaufman", 2), ("bidiagonalize", 3), ("col_piv_qr", 2)])
def test_empty_square_factorizations(device, name, parts):
    result = getattr(pytarvex, name)(upload(device, np.zeros((0, 0))))
    assert [part.shape for part in result[:parts]] == [[0, 0]] * parts
    assert all(part == [] for part in result[parts:])


def spd_matrix(n):
    m = random_matrix((n, n)).astype(np.float64)
    return (m @ m.T + n * np.eye(n)).astype(np.float32)


@pytest.mark.parametrize("n", [1, 5, 70])
def test_cholesky_against_numpy(device, n):
    x = spd_matrix(n)
    l = pytarvex.cholesky(upload(device, x))
    assert isinstance(l, pytarvex.Array) and l.shape == [n, n]
    lower = download(l)
    np.testing.assert_array_equal(np.triu(lower, 1), 0.0)
    np.testing.assert_allclose(lower, np.linalg.cholesky(x.astype(np.float64)), rtol=1e-4, atol=1e-5 * n)


def test_cholesky_of_nothing_and_of_an_indefinite_matrix(device):
    assert pytarvex.cholesky(upload(device, np.zeros((0, 0)))).shape == [0, 0]
    with pytest.raises(RuntimeError, match="not positive-definite"):
        pytarvex.cholesky(upload(device, [[1.0, 2.0], [2.0, 1.0]]))


@pytest.mark.parametrize("m, n", [(5, 3), (4, 4), (70, 40), (1, 1)])   # 40 > 32: two blocks
def test_qr_reproduces_a_with_an_orthogonal_q(device, m, n):
    x = random_matrix((m, n))
    q, r = as_arrays(pytarvex.qr(upload(device, x)))
    assert q.shape == (m, m) and r.shape == (m, n)
    np.testing.assert_array_equal(np.tril(r, -1), 0.0)
    np.testing.assert_allclose(q.astype(np.float64) @ q.T, np.eye(m), atol=1e-5 * m)
    np.testing.assert_allclose(q.astype(np.float64) @ r, x, atol=1e-5 * m)
    np.testing.assert_allclose(np.abs(np.diag(r)), np.abs(np.diag(np.linalg.qr(x.astype(np.float64))[1])),
                               rtol=1e-4)


def test_qr_of_a_matrix_without_columns_gives_the_identity(device):
    q, r = pytarvex.qr(upload(device, np.zeros((3, 0))))
    assert q.shape == [3, 3] and r.shape == [3, 0]
    np.testing.assert_array_equal(download(q), np.eye(3))


@pytest.mark.parametrize("shape", [[2, 3], [0, 2]])
def test_qr_needs_at_least_as_many_rows_as_columns(device, shape):
    raises_exactly(RuntimeError, f"kernel dispatch failed: QR requires m ≥ n, got shape [{shape[0]}, {shape[1]}]",
                   lambda: pytarvex.qr(upload(device, np.zeros(shape))))


def test_calls_return_new_objects_and_leave_a_unchanged(device):
    x = random_matrix((4, 4))
    a = upload(device, x)
    first, second = pytarvex.lu(a), pytarvex.lu(a)
    assert first[0] is not second[0]
    np.testing.assert_array_equal(download(first[1]), download(second[1]))
    np.testing.assert_array_equal(download(a), x)


def symmetric_matrix(n):
    m = random_matrix((n, n))
    return ((m + m.T) / 2).astype(np.float32)


@pytest.mark.parametrize("n", [1, 6, 40])
def test_hessenberg_against_scipy(device, n):
    bounds = host_bounds.hessenberg_bounds(n)
    with Margins("PythonHessenberg", n) as margins:
        for draw in range(draws(1)):
            x = np.random.default_rng((31, n, draw)).uniform(-1.0, 1.0, (n, n)).astype(np.float32)
            q, h = as_arrays(pytarvex.hessenberg(upload(device, x)))
            assert q.shape == (n, n) and h.shape == (n, n)
            np.testing.assert_array_equal(np.tril(h, -2), 0.0)
            margins.record("reconstruction", host_bounds.relative_residual(x, q.astype(np.float64) @ h @ q.T),
                           bounds["reconstruction"], draw)
            margins.record("orthogonality", host_bounds.orthogonality(q), bounds["orthogonality"], draw)
            # Q·e₁ = e₁ and H(0, 0) = A(0, 0) exactly (the reflections act on rows and columns 1..
            # only): by the implicit-Q theorem that anchor, with the backward error, fixes H up to
            # the signs of its rows, as SciPy's. Its subdiagonal is compared on the everyday draw
            # only: the last entries of some draws are determined to less than the 1e-3 allowed.
            np.testing.assert_array_equal(q[0], np.eye(n)[0])
            np.testing.assert_array_equal(q[:, 0], np.eye(n)[0])
            assert h[0, 0] == x[0, 0]
            if draw == 0:
                reference = scipy.linalg.hessenberg(x.astype(np.float64))
                np.testing.assert_allclose(np.abs(np.diag(h, -1)), np.abs(np.diag(reference, -1)), rtol=1e-3,
                                           atol=1e-5)


@pytest.mark.parametrize("n", [1, 5, 30])
def test_full_piv_lu_reproduces_both_permutations(device, n):
    x = random_matrix((n, n))
    l, u, row_perm, col_perm = as_arrays(pytarvex.full_piv_lu(upload(device, x)))
    assert sorted(row_perm) == list(range(n)) and sorted(col_perm) == list(range(n))
    np.testing.assert_array_equal(np.diag(l), np.ones(n))
    np.testing.assert_array_equal(np.triu(l, 1), 0.0)
    np.testing.assert_array_equal(np.tril(u, -1), 0.0)
    assert np.abs(l).max() <= 1.0   # complete pivoting: every multiplier at most 1
    np.testing.assert_allclose(l.astype(np.float64) @ u, x[row_perm][:, col_perm], atol=1e-5 * n)


def test_full_piv_lu_first_pivot_is_the_largest_entry(device):
    x = np.array([[1.0, 2.0, 3.0], [4.0, -9.0, 5.0], [6.0, 7.0, 8.0]], dtype=np.float32)
    _, u, row_perm, col_perm = as_arrays(pytarvex.full_piv_lu(upload(device, x)))
    assert (row_perm[0], col_perm[0]) == (1, 1) and u[0, 0] == -9.0


@pytest.mark.parametrize("m, n", [(5, 3), (4, 4), (1, 1)])
def test_bidiagonalize_reproduces_a(device, m, n):
    bounds = host_bounds.bidiagonal_bounds(m, n)
    with Margins("PythonBidiagonalShapes", f"{m}x{n}") as margins:
        for draw in range(draws(1)):
            x = np.random.default_rng((32, m, n, draw)).uniform(-1.0, 1.0, (m, n)).astype(np.float32)
            u, b, v = as_arrays(pytarvex.bidiagonalize(upload(device, x)))
            assert u.shape == (m, m) and b.shape == (m, n) and v.shape == (n, n)
            assert np.count_nonzero(b - np.triu(np.tril(b, 1))) == 0
            margins.record("reconstruction", host_bounds.relative_residual(x, u.astype(np.float64) @ b @ v.T),
                           bounds["reconstruction"], draw)
            margins.record("U orthogonality", host_bounds.orthogonality(u), bounds["U orthogonality"], draw)
            margins.record("V orthogonality", host_bounds.orthogonality(v), bounds["V orthogonality"], draw)
            margins.record("values", host_bounds.value_error(np.linalg.svd(b.astype(np.float64), compute_uv=False), x),
                           bounds["values"], draw)


def test_bidiagonalize_of_a_matrix_without_columns(device):
    u, b, v = pytarvex.bidiagonalize(upload(device, np.zeros((3, 0))))
    assert (u.shape, b.shape, v.shape) == ([3, 3], [3, 0], [0, 0])
    np.testing.assert_array_equal(download(u), np.eye(3))


@pytest.mark.parametrize("name, text", [("qr", "QR requires m ≥ n, got shape [2, 3]"),
                                        ("bidiagonalize", "Bidiagonalization requires m ≥ n, got shape [2, 3]")])
def test_wide_matrices_refused_by_the_device_operation(device, name, text):
    raises_exactly(RuntimeError, f"kernel dispatch failed: {text}",
                   lambda: getattr(pytarvex, name)(upload(device, np.ones((2, 3)))))


@pytest.mark.parametrize("m, n", [(5, 3), (4, 4), (2, 5)])   # wide matrices too
def test_col_piv_qr_reproduces_the_permuted_columns(device, m, n):
    x = random_matrix((m, n))
    q, r, perm = as_arrays(pytarvex.col_piv_qr(upload(device, x)))
    assert q.shape == (m, m) and r.shape == (m, n) and sorted(perm) == list(range(n))
    np.testing.assert_array_equal(np.tril(r, -1), 0.0)
    np.testing.assert_allclose(q.astype(np.float64) @ q.T, np.eye(m), atol=1e-5 * m)
    np.testing.assert_allclose(q.astype(np.float64) @ r, x[:, perm], atol=1e-5 * m)
    _, _, reference = scipy.linalg.qr(x.astype(np.float64), pivoting=True)
    assert perm == list(reference)


def test_col_piv_qr_starts_with_the_longest_column(device):
    assert pytarvex.col_piv_qr(upload(device, [[1.0, 5.0], [1.0, -5.0]]))[2] == [1, 0]


@pytest.mark.parametrize("shape", [[3, 0], [0, 3]])
def test_col_piv_qr_of_an_empty_matrix(device, shape):
    q, r, perm = pytarvex.col_piv_qr(upload(device, np.zeros(shape)))
    assert (q.shape, r.shape, perm) == ([0, 0], [0, 0], [])


@pytest.mark.parametrize("n", [1, 5, 12])
def test_bunch_kaufman_reproduces_the_permuted_matrix(device, n):
    x = symmetric_matrix(n)
    l, d, perm = as_arrays(pytarvex.bunch_kaufman(upload(device, x)))
    assert l.shape == (n, n) and d.shape == (n, n) and sorted(perm) == list(range(n))
    np.testing.assert_array_equal(np.diag(l), np.ones(n))
    np.testing.assert_array_equal(np.triu(l, 1), 0.0)
    np.testing.assert_array_equal(np.tril(d, -2), 0.0)   # 1x1 and 2x2 blocks only
    np.testing.assert_allclose(l.astype(np.float64) @ d @ l.T, x[perm][:, perm], atol=1e-5 * n)


def test_bunch_kaufman_needs_a_symmetric_matrix(device):
    with pytest.raises(RuntimeError, match="requires a symmetric matrix"):
        pytarvex.bunch_kaufman(upload(device, [[1.0, 2.0], [3.0, 4.0]]))


# The same well-conditioned matrices at scales across float32's range: every factorization
# reproduces its input with errors of a few n·eps relative to ‖A‖ and stays finite.
SCALES = [1e-30, 1e-19, 1e-12, 1.0, 1e9, 1e19, 1e30]
EPS = np.finfo(np.float32).eps
SCALE_RNG = np.random.default_rng(1107)


def scaled(base, scale):
    return (base.astype(np.float64) * scale).astype(np.float32)


def relative_error(product, expected, n):
    expected = expected.astype(np.float64)
    return np.linalg.norm(product - expected) / (np.linalg.norm(expected) * n * EPS)


def orthogonality(q):
    m = q.shape[0]
    return np.linalg.norm(q.astype(np.float64) @ q.T - np.eye(m)) / (m * EPS)


QR_BASES = {(6, 4): SCALE_RNG.uniform(-1, 1, (6, 4)), (100, 70): SCALE_RNG.uniform(-1, 1, (100, 70))}


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("m, n", list(QR_BASES))   # 70 columns: the device's blocked path
def test_qr_at_every_scale(device, m, n, scale):
    x = scaled(QR_BASES[(m, n)], scale)
    q, r = as_arrays(pytarvex.qr(upload(device, x)))
    assert np.isfinite(q).all() and np.isfinite(r).all()
    assert relative_error(q.astype(np.float64) @ r, x, n) < 4
    assert orthogonality(q) < 4
    reference = np.abs(np.diag(np.linalg.qr(x.astype(np.float64))[1]))
    np.testing.assert_allclose(np.abs(np.diag(r)), reference, rtol=1e-4 * n)


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("m, n", [(7, 5), (5, 7), (40, 30)])
def test_col_piv_qr_at_every_scale(device, m, n, scale):
    x = scaled(SCALE_RNG.uniform(-1, 1, (m, n)), scale)
    q, r, perm = as_arrays(pytarvex.col_piv_qr(upload(device, x)))
    assert np.isfinite(q).all() and np.isfinite(r).all()
    assert relative_error(q.astype(np.float64) @ r, x[:, perm], max(m, n)) < 4
    assert orthogonality(q) < 4
    assert perm == list(scipy.linalg.qr(x.astype(np.float64), pivoting=True)[2])


def weak_diagonal_symmetric(n):
    """Symmetric with a weak diagonal, so that 2x2 pivots are common."""
    m = SCALE_RNG.uniform(-1, 1, (n, n))
    return (m + m.T) / 2 - 0.95 * np.diag(np.diag(m))


BK_BASE = weak_diagonal_symmetric(12)


@pytest.mark.parametrize("scale", SCALES + [1e20, 1e-25])
def test_bunch_kaufman_at_every_scale(device, scale):
    x = scaled(BK_BASE, scale)
    n = x.shape[0]
    l, d, perm = as_arrays(pytarvex.bunch_kaufman(upload(device, x)))
    assert np.isfinite(l).all() and np.isfinite(d).all()
    assert relative_error(l.astype(np.float64) @ d @ l.T, x[perm][:, perm], n) < 10
    # LAPACK's ssytrf (through scipy's ldl) takes its 2x2 blocks at the same steps, with the same D.
    _, reference_d, _ = scipy.linalg.ldl(x, lower=True)
    assert reference_d.dtype == np.float32
    assert np.count_nonzero(np.diag(reference_d, -1)) > 0
    np.testing.assert_array_equal(np.diag(d, -1) != 0, np.diag(reference_d, -1) != 0)
    np.testing.assert_allclose(d, reference_d, atol=1e-4 * np.abs(reference_d).max())


# As symmetric_eigen, bunch_kaufman accepts a matrix symmetric up to rounding (the README), at any
# scale: its allowance, 16 eps of the largest entry, is relative. It factors the matrix as it
# stands, within the backward error above (bunch_kaufman_test.cpp's 10·n·eps·‖A‖_F).
@pytest.mark.parametrize("scale", [1e-30, 1e-12, 1.0, 1e19])
@pytest.mark.parametrize("n", [8, 50])
def test_bunch_kaufman_accepts_a_matrix_symmetric_up_to_rounding(device, n, scale):
    x = symmetric_up_to_rounding(np.random.default_rng((28, n)), n, scale)
    assert (x != x.T).any()
    l, d, perm = as_arrays(pytarvex.bunch_kaufman(upload(device, x)))
    assert relative_error(l.astype(np.float64) @ d @ l.T, x[perm][:, perm], n) < 10
