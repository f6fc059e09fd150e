"""Products, traces and matrix functions of Arrays, against NumPy and SciPy."""
import threading

import numpy as np
import pytest
import scipy.linalg

import pytarvex
from helpers import download, raises_exactly, upload


def zeros(device, shape):
    return upload(device, np.zeros(shape))


# (call on two fresh arrays, exact ValueError text)
SHAPE_REFUSALS = [
    ("dot", [2, 2], [2, 2], lambda a, b: a.dot(b), "dot requires 1D arrays"),
    ("dot", [3], [4], lambda a, b: a.dot(b), "dot shape mismatch: [3] vs [4]"),
    ("dot()", [3], [4], lambda a, b: pytarvex.dot(a, b), "dot shape mismatch: [3] vs [4]"),
    ("matmul", [2, 3], [3], lambda a, b: a.matmul(b), "matmul requires 2D arrays"),
    ("matmul", [2, 3], [4, 5], lambda a, b: a.matmul(b), "matmul shape mismatch: [2, 3] vs [4, 5]"),
    ("matmul()", [2, 3], [4, 5], lambda a, b: pytarvex.matmul(b=b, a=a), "matmul shape mismatch: [2, 3] vs [4, 5]"),
    ("kron", [2, 3], [2, 2, 1], lambda a, b: a.kron(b), "kron requires 2D arrays"),
    ("batched_matmul", [2, 3], [1, 3, 5], lambda a, b: a.batched_matmul(b),
     "batched_matmul requires 3D arrays [batch, m, k]"),
    ("batched_matmul", [1, 2, 3], [4, 3, 5], lambda a, b: a.batched_matmul(b),
     "batched_matmul shape mismatch: [1, 2, 3] vs [4, 3, 5]"),
    ("batched_matmul", [2, 2, 3], [2, 4, 5], lambda a, b: a.batched_matmul(b),
     "batched_matmul shape mismatch: [2, 2, 3] vs [2, 4, 5]"),
]


@pytest.mark.parametrize("name, a_shape, b_shape, call, message", SHAPE_REFUSALS, ids=lambda v: str(v))
def test_products_check_ranks_and_shapes(device, name, a_shape, b_shape, call, message):
    raises_exactly(ValueError, message, lambda: call(zeros(device, a_shape), zeros(device, b_shape)))


SINGLE_REFUSALS = [
    ([3], lambda a: a.trace(), "trace requires a 2D array"),
    ([2, 3], lambda a: a.trace(), "trace requires a square matrix"),
    ([2, 3], lambda a: pytarvex.trace(a), "trace requires a square matrix"),
    ([4], lambda a: a.det(), "det requires a 2D array"),
    ([2, 3], lambda a: a.det(), "det requires a square matrix, got shape [2, 3]"),
    ([2, 3], lambda a: a.matexp(), "matexp requires a square matrix, got shape [2, 3]"),
    ([2, 3], lambda a: pytarvex.matexp(a), "matexp requires a square 2D matrix"),
    ([4], lambda a: pytarvex.matexp(a), "matexp requires a square 2D matrix"),
    ([2, 3], lambda a: a.matpow(2), "matpow requires a square matrix, got shape [2, 3]"),
    ([1, 1, 1], lambda a: a.matpow(0), "matpow requires a 2D array"),
    ([4], lambda a: a.matrix_rank(), "matrix_rank requires a 2D array"),
    ([4], lambda a: a.pinv(), "pinv requires a 2D array"),
    ([4], lambda a: pytarvex.pinv(a), "pinv requires a 2D matrix"),
]


@pytest.mark.parametrize("shape, call, message", SINGLE_REFUSALS, ids=lambda v: str(v))
def test_matrix_members_check_shapes(device, shape, call, message):
    raises_exactly(ValueError, message, lambda: call(zeros(device, shape)))


@pytest.mark.parametrize("exponent, exception", [(-1, OverflowError), (2 ** 32, OverflowError), (2.0, TypeError)])
def test_matpow_converts_the_exponent_before_the_shape_test(device, exponent, exception):
    with pytest.raises(exception) as caught:
        zeros(device, [2, 3]).matpow(exponent)
    assert caught.value.__notes__ == ["while processing 'exponent'"]


@pytest.mark.parametrize("method", ["matmul", "dot", "kron", "batched_matmul"])
def test_other_must_be_an_array(device, method):
    raises_exactly(TypeError, "'list' object is not an instance of 'Array'",
                   lambda: getattr(zeros(device, [2]), method)([1.0]), note="other")


@pytest.mark.parametrize("name, args", [("matmul", 2), ("dot", 2), ("trace", 1), ("pinv", 1), ("matexp", 1)])
def test_module_functions_need_arrays(device, name, args):
    raises_exactly(TypeError, "'float' object is not an instance of 'Array'",
                   lambda: getattr(pytarvex, name)(*[1.0] * args), note="a")
    if args == 2:
        raises_exactly(TypeError, "'float' object is not an instance of 'Array'",
                       lambda: getattr(pytarvex, name)(zeros(device, [2]), 1.0), note="b")


@pytest.mark.parametrize("shape, call", [
    ([2], lambda a, b: a.dot(b)),
    ([2, 2], lambda a, b: pytarvex.matmul(a, b)),
    ([2, 2], lambda a, b: a.kron(b)),
    ([1, 2, 2], lambda a, b: a.batched_matmul(b)),
])
def test_operands_of_two_devices_are_refused(device, shape, call):
    other = pytarvex.Device()
    raises_exactly(ValueError, "array operands live on different devices",
                   lambda: call(zeros(device, shape), zeros(other, shape)))



RNG = np.random.default_rng(106)


def random_matrix(shape, scale=1.0):
    return (RNG.uniform(-1.0, 1.0, shape) * scale).astype(np.float32)


# The last three reach past 65535 tiles of 16 along one side of the device's grid (the third as
# 65536 bands of 16 rows), which the kernels walk.
@pytest.mark.parametrize("m, k, n", [(2, 3, 4), (1, 1, 1), (37, 70, 45), (3, 0, 2), (0, 4, 3),
                                     (2 ** 20, 1, 1), (1, 1, 2 ** 20), (2 ** 20, 3, 16)])
def test_matmul_against_numpy(device, m, k, n):
    x, y = random_matrix((m, k)), random_matrix((k, n))
    a, b = upload(device, x), upload(device, y)
    expected = x.astype(np.float64) @ y
    for result in (a.matmul(b), pytarvex.matmul(a, b)):
        assert result.shape == [m, n]
        np.testing.assert_allclose(download(result), expected, rtol=1e-4, atol=1e-5)


# Results of 2^20 columns or rows: past 65535 workgroups of 16 columns along the grid's side.
@pytest.mark.parametrize("x_shape, y_shape", [((2, 3), (4, 5)), ((1, 1024), (1, 1024)),
                                              ((1024, 1), (1024, 1))])
def test_kron_against_numpy(device, x_shape, y_shape):
    x, y = random_matrix(x_shape), random_matrix(y_shape)
    result = upload(device, x).kron(upload(device, y))
    assert result.shape == [x_shape[0] * y_shape[0], x_shape[1] * y_shape[1]]
    np.testing.assert_allclose(download(result), np.kron(x, y), rtol=1e-6)


@pytest.mark.parametrize("batch, m, k, n", [(3, 4, 5, 2), (1, 1, 1, 1), (2, 33, 17, 9)])
def test_batched_matmul_against_numpy(device, batch, m, k, n):
    x, y = random_matrix((batch, m, k)), random_matrix((batch, k, n))
    result = upload(device, x).batched_matmul(upload(device, y))
    assert result.shape == [batch, m, n]
    np.testing.assert_allclose(download(result), np.matmul(x.astype(np.float64), y), rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize("exponent", [0, 1, 2, 5, 8])
def test_matpow_against_numpy(device, exponent):
    x = random_matrix((4, 4), scale=0.5)
    result = upload(device, x).matpow(exponent)
    assert result.shape == [4, 4]
    np.testing.assert_allclose(download(result), np.linalg.matrix_power(x.astype(np.float64), exponent),
                               rtol=1e-4, atol=1e-5)


INF, NAN = float("inf"), float("nan")


@pytest.mark.parametrize("matrix, exponent", [
    ([[1.0, INF], [0.25, 1.0]], 1), ([[1.0, INF], [0.0, 3.0]], 1), ([[1.0, INF], [0.25, 1.0]], 2),
    ([[1.0, INF], [0.25, 1.0]], 3), ([[NAN, 0.0], [0.0, 2.0]], 1), ([[NAN, 0.0], [0.0, 2.0]], 2),
    ([[-0.0, 1.0], [2.0, -0.0]], 1),
])
def test_matpow_of_non_finite_entries_against_numpy(device, matrix, exponent):
    x = np.asarray(matrix, dtype=np.float32)
    with np.errstate(invalid="ignore"):
        expected = np.linalg.matrix_power(x, exponent)
    got = download(upload(device, x).matpow(exponent))
    np.testing.assert_array_equal(got, expected)
    signed = ~np.isnan(expected)   # a NaN's sign is not specified
    np.testing.assert_array_equal(np.signbit(got[signed]), np.signbit(expected[signed]))


@pytest.mark.parametrize("m, n", [(2, 3), (3, 2), (4, 4)])
def test_pinv_against_numpy(device, m, n):
    x = random_matrix((m, n))
    a = upload(device, x)
    expected = np.linalg.pinv(x.astype(np.float64))
    for result in (a.pinv(), pytarvex.pinv(a)):
        assert result.shape == [n, m]
        np.testing.assert_allclose(download(result), expected, rtol=1e-4, atol=1e-4)


def integer_product(m, r, n):
    """An exactly rank-r m x n matrix of small integers."""
    return (RNG.integers(-3, 4, (m, r)) @ RNG.integers(-3, 4, (r, n))).astype(np.float32)


PINV_CASES = {
    "singular3x3": np.arange(1.0, 10.0).reshape(3, 3).astype(np.float32),
    "rank3_tall": integer_product(10, 3, 7),
    "rank3_wide": integer_product(6, 3, 11),
    "zero": np.zeros((3, 4), np.float32),
    "full_rank": random_matrix((9, 6)),
}


@pytest.mark.parametrize("scale", [1e-30, 1e-19, 1e-12, 1.0, 1e9, 1e19, 1e30])
@pytest.mark.parametrize("name", PINV_CASES)
def test_pinv_against_scipy(device, name, scale):
    # SciPy's default cut-off, max(m, n)·eps·s_max, drops the rounding noise of the zero singular
    # values; an absolute 1e-12 inverted it into entries near 1e6.
    x = (PINV_CASES[name] * scale).astype(np.float32)
    expected = scipy.linalg.pinv(x).astype(np.float64)
    result = download(pytarvex.pinv(upload(device, x))).astype(np.float64)
    s = np.linalg.svd(x.astype(np.float64), compute_uv=False)
    kept = s[s > max(x.shape) * np.finfo(np.float32).eps * s[0]]
    condition = kept[0] / kept[-1] if len(kept) else 1.0
    bound = 16 * max(x.shape) * np.finfo(np.float32).eps * condition
    np.testing.assert_allclose(result, expected, rtol=0, atol=bound * max(np.abs(expected).max(), 1e-38))


@pytest.mark.parametrize("n", [1, 3, 8])
def test_matexp_against_scipy(device, n):
    x = random_matrix((n, n), scale=0.7)
    a = upload(device, x)
    expected = scipy.linalg.expm(x.astype(np.float64))
    for result in (a.matexp(), pytarvex.matexp(a=a)):
        assert result.shape == [n, n]
        np.testing.assert_allclose(download(result), expected, rtol=1e-5, atol=1e-5)


def test_matexp_refuses_non_finite_entries(device):
    with pytest.raises(RuntimeError, match="Matrix exponential failed"):
        upload(device, [[float("nan")]]).matexp()


@pytest.mark.parametrize("n", [1, 3, 7])
def test_det_against_numpy(device, n):
    x = random_matrix((n, n))
    result = upload(device, x).det()
    assert result.shape == [1]
    np.testing.assert_allclose(download(result), [np.linalg.det(x.astype(np.float64))], rtol=1e-4, atol=1e-6)


@pytest.mark.parametrize("entries", [[1e30, 1e30, 1e-30, 1e-30], [1e-30, 1e-30, 1e30, 1e30],
                                     [1e-20, 1e-20, 1e-20, 1e25]])
def test_det_of_widely_scaled_pivots_against_numpy(device, entries):
    # The running product of the pivots leaves float32's range; the determinant does not.
    x = np.diag(entries).astype(np.float32)
    got = download(upload(device, x).det())[0]
    np.testing.assert_allclose(got, np.linalg.det(x.astype(np.float64)), rtol=1e-6)


@pytest.mark.parametrize("matrix", [
    [[INF, 0.0], [0.0, 1.0]], [[-INF, 0.0], [0.0, 1.0]], [[INF, 1.0], [1.0, INF]], [[0.0, 1.0], [INF, 0.0]],
    [[NAN, 1.0], [1.0, 1.0]], [[1.0, INF], [0.0, 1.0]], [[0.0, 0.0], [0.0, INF]], [[0.0, 1.0], [NAN, 1.0]],
])
def test_det_of_non_finite_entries_is_never_finite(device, matrix):
    # NumPy's value where it is not finite; where NumPy's LAPACK passes over a NaN or multiplies a
    # zero pivot into an infinity and reports a finite number, NaN.
    x = np.asarray(matrix, dtype=np.float32)
    with np.errstate(invalid="ignore"):
        expected = np.linalg.det(x)
    got = download(upload(device, x).det())[0]
    if np.isfinite(expected) or np.isnan(expected):
        assert np.isnan(got)
    else:
        assert got == expected


def rank_deficient_product(m, n, rank, seed):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((m, rank)) @ rng.standard_normal((rank, n))).astype(np.float32)


RANK_CASES = {
    "small_second_value": np.diag([1.0, 1e-6]),
    "graded_diagonal": np.diag(np.logspace(0, -4, 100)),
    "rank_10_of_100": rank_deficient_product(100, 100, 10, 1),
    "rank_2_of_6": rank_deficient_product(6, 6, 2, 2),
    "rank_5_wide": rank_deficient_product(8, 30, 5, 3),
    "graded_columns": np.random.default_rng(4).standard_normal((40, 12)) * np.logspace(0, -5, 12),
}


@pytest.mark.parametrize("scale", [1e-30, 1e-19, 1.0, 1e19, 1e30])
@pytest.mark.parametrize("name", RANK_CASES)
def test_matrix_rank_agrees_with_numpy_at_every_scale(device, name, scale):
    x = (RANK_CASES[name] * scale).astype(np.float32)
    assert upload(device, x).matrix_rank() == np.linalg.matrix_rank(x)


@pytest.mark.parametrize("matrix, shown", [([[1.0, 2.0], [NAN, 4.0]], "NaN at [1, 0]"),
                                           ([[1.0, -INF, 3.0]], "-inf at [0, 1]")])
def test_matrix_rank_refuses_non_finite_entries(device, matrix, shown):
    raises_exactly(RuntimeError,
                   f"kernel dispatch failed: matrix rank is undefined for a matrix with a non-finite entry ({shown})",
                   lambda: upload(device, matrix).matrix_rank())


@pytest.mark.parametrize("matrix, rank", [
    (np.eye(3), 3), (np.zeros((2, 4)), 0), ([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]], 1),
    ([[1.0, 1.0, 0.0], [0.0, 1.0, 1.0], [1.0, 2.0, 1.0]], 2),
    (np.arange(12.0).reshape(4, 3), 2),   # elimination leaves rounding, not a pivot, in the last column
])
def test_matrix_rank_is_an_int(device, matrix, rank):
    result = upload(device, matrix).matrix_rank()
    assert type(result) is int and result == rank == np.linalg.matrix_rank(np.asarray(matrix))


@pytest.mark.parametrize("shape", [[0, 0], [0, 3]])
@pytest.mark.parametrize("member", ["det", "matrix_rank"])
def test_det_and_rank_of_an_empty_matrix_are_undefined(device, shape, member):
    if member == "det" and shape[0] != shape[1]:
        return
    raises_exactly(RuntimeError,
                   f"kernel dispatch failed: matrix rank is undefined for empty matrix with shape [{shape[0]}, {shape[1]}]",
                   lambda: getattr(upload(device, np.zeros(shape)), member)())


@pytest.mark.parametrize("n", [0, 1, 300, 70_000])
def test_dot_against_numpy(device, n):
    x, y = random_matrix((n,)), random_matrix((n,))
    a, b = upload(device, x), upload(device, y)
    for result in (a.dot(b), pytarvex.dot(a, b)):
        assert result.shape == [1]
        np.testing.assert_allclose(download(result), [x.astype(np.float64) @ y], rtol=1e-4, atol=1e-4)


@pytest.mark.parametrize("n", [0, 1, 5, 300])
def test_trace_against_numpy(device, n):
    x = random_matrix((n, n))
    a = upload(device, x)
    for result in (a.trace(), pytarvex.trace(a)):
        assert result.shape == [1]
        np.testing.assert_allclose(download(result), [np.trace(x.astype(np.float64))], rtol=1e-5, atol=1e-5)


def test_dot_result_lives_on_the_receivers_device(device):
    result = upload(device, [1.0, 2.0]).dot(upload(device, [3.0, 4.0]))
    assert (result + upload(device, [1.0])).tolist() == [12.0]


def test_threads_share_operands_while_the_device_works(device):
    """Device steps run without the interpreter lock; one Array may be used by several threads."""
    x = random_matrix((48, 48))
    a = upload(device, x)
    expected = {"matmul": download(a.matmul(a)), "lu": download(pytarvex.lu(a)[1]), "sum": download(a.sum_axis(0))}
    calls = {"matmul": lambda: a.matmul(a), "lu": lambda: pytarvex.lu(a)[1], "sum": lambda: a.sum_axis(0)}
    results, errors = [], []

    def work(name):
        try:
            for _ in range(5):
                results.append((name, download(calls[name]())))
        except BaseException as failure:   # noqa: BLE001 - reported below
            errors.append(failure)

    threads = [threading.Thread(target=work, args=(name,)) for name in calls for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not errors and len(results) == 30
    for name, value in results:
        np.testing.assert_array_equal(value, expected[name])


@pytest.mark.parametrize("m, n, rank", [(6, 6, 2), (30, 20, 7), (9, 40, 1), (25, 25, 24)])
def test_matrix_rank_of_low_rank_products(device, m, n, rank):
    x = (RNG.standard_normal((m, rank)) @ RNG.standard_normal((rank, n))).astype(np.float32)
    assert upload(device, x).matrix_rank() == rank == np.linalg.matrix_rank(x)
    assert upload(device, RNG.standard_normal((m, n))).matrix_rank() == min(m, n)
