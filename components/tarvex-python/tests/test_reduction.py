"""Whole-array and per-axis reductions, norms and cumulative sums, against NumPy."""
import numpy as np
import pytest
import scipy.linalg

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


RNG = np.random.default_rng(105)
F32_MAX = float(np.finfo(np.float32).max)
WHOLE = [("sum", np.sum), ("min", np.min), ("max", np.max), ("mean", np.mean)]


@pytest.mark.parametrize("name, oracle", WHOLE)
@pytest.mark.parametrize("shape", [[1], [300], [2, 3, 4], [70_000]])   # 70 000 > 256^2: a pass before the final one
def test_whole_reductions_cover_every_element_whatever_the_shape(device, name, oracle, shape):
    values = RNG.uniform(-2.0, 2.0, shape).astype(np.float32)
    a = upload(device, values)
    expected = oracle(values.astype(np.float64))
    for result in (getattr(a, name)(), getattr(pytarvex, name)(a=a)):
        assert result.shape == [1]
        np.testing.assert_allclose(download(result), [expected], rtol=2e-5, atol=2e-5)


def sign_definite(shape, sign):
    """Multiples of 1/64 in [1, 2) (times sign): every partial sum of fewer than 2^17 is exact."""
    size = int(np.prod(shape))
    return (sign * (1.0 + (np.arange(size) * 37 % 64) / 64.0)).astype(np.float32).reshape(shape)


# Past 65,536 values an ordinary pass folds blocks of 256 first, the last one padded with the
# identity: a 0 would win the minimum of positive values and the maximum of negative ones. Exact
# results, so NumPy's bit for bit.
@pytest.mark.parametrize("sign", [1.0, -1.0])
@pytest.mark.parametrize("n", [65_537, 100_001])
@pytest.mark.parametrize("name, oracle", [("sum", np.sum), ("min", np.min), ("max", np.max)])
def test_whole_reductions_of_sign_definite_values_are_exact(device, name, oracle, n, sign):
    values = sign_definite([n], sign)
    assert getattr(upload(device, values), name)().tolist() == [float(oracle(values))]


# Along axis 0, 16,484 columns of 3 take bands of 256 columns, the last one of 100; along axis 1,
# rows of 257 take a workgroup each, with one element past their 256 lanes.
@pytest.mark.parametrize("sign", [1.0, -1.0])
@pytest.mark.parametrize("shape, axis", [([3, 16_484], 0), ([4, 257], 1)])
@pytest.mark.parametrize("name, oracle", [("sum_axis", np.sum), ("min_axis", np.min), ("max_axis", np.max)])
def test_axis_reductions_of_sign_definite_values_are_exact(device, name, oracle, shape, axis, sign):
    values = sign_definite(shape, sign)
    got = getattr(upload(device, values), name)(axis=axis)
    assert download(got).tolist() == oracle(values, axis=axis).tolist()


INF, NAN = np.inf, np.nan


def long_with(placed, n=70_000):
    """n finite values (more than one pass of the reduction tree) with some replaced."""
    values = RNG.uniform(-5.0, 5.0, n)
    for at, value in placed.items():
        values[at] = value
    return values


SPECIAL = [
    pytest.param([INF, INF], id="plus_infinities"),
    pytest.param([-INF, -INF], id="minus_infinities"),
    pytest.param([INF, -INF, 3.0], id="both_infinities"),
    pytest.param([1.0, NAN, 2.0], id="nan_between"),
    pytest.param([NAN, NAN], id="only_nans"),
    pytest.param([NAN], id="one_nan"),
    pytest.param([-INF, NAN], id="nan_after_minus_inf"),
    pytest.param(long_with({69_999: NAN}), id="nan_in_the_last_block"),
    pytest.param(long_with({12_345: NAN, 3: INF}), id="nan_in_an_early_block"),
    pytest.param(long_with({0: -INF, 69_000: INF}), id="infinities_among_many"),
]


@pytest.mark.parametrize("values", SPECIAL)
@pytest.mark.parametrize("name, oracle", [("min", np.min), ("max", np.max), ("norm_max", lambda v: np.max(np.abs(v)))])
def test_special_values_as_numpy(device, name, oracle, values):
    values = np.asarray(values, dtype=np.float32)
    a = upload(device, values)
    expected = np.float32(oracle(values))
    for result in (getattr(a, name)(), getattr(pytarvex, name)(a)):
        np.testing.assert_array_equal(result.tolist(), [expected])
    if name == "norm_max":
        np.testing.assert_array_equal(a.reshape([1, values.size]).norm_max().tolist(), [expected])


def special_matrix(rows, cols):
    """Each row and each column meets infinities, NaNs or neither in a different pattern."""
    values = RNG.uniform(-5.0, 5.0, (rows, cols))
    values[0, :] = INF
    values[1, :] = -INF
    values[2, 0] = NAN
    values[3, -1] = NAN
    values[4, ::2] = NAN
    values[:, 0] = INF
    values[:, 1] = -INF
    values[-1, 2] = NAN
    return values


@pytest.mark.parametrize("shape", [[8, 5], [300, 6], [6, 300]])   # lines longer than the 256 lanes included
@pytest.mark.parametrize("axis", [0, 1])
@pytest.mark.parametrize("name, oracle", [("min_axis", np.min), ("max_axis", np.max)])
def test_special_values_along_an_axis_as_numpy(device, name, oracle, shape, axis):
    values = special_matrix(*shape).astype(np.float32)
    result = getattr(upload(device, values), name)(axis)
    np.testing.assert_array_equal(download(result), oracle(values, axis=axis))


@pytest.mark.parametrize("name", NORMS)
@pytest.mark.parametrize("shape", [[0], [0, 4], [3, 0]])
def test_every_norm_of_nothing_is_zero(device, name, shape):
    a = upload(device, np.zeros(shape))
    assert getattr(a, name)().tolist() == [0.0]


@pytest.mark.parametrize("name, identity", [("sum", 0.0), ("min", F32_MAX), ("max", -F32_MAX)])
def test_whole_reductions_of_nothing_give_the_identity(device, name, identity):
    assert getattr(upload(device, []), name)().tolist() == [identity]


def test_mean_of_nothing_is_nan(device):
    assert np.isnan(upload(device, []).mean().tolist()[0])


def test_mean_is_the_sum_times_the_float32_reciprocal(device):
    assert upload(device, [1.0, 2.0, 3.0, 4.0]).mean().tolist() == [2.5]
    assert upload(device, [1.0, 1.0, 1.0]).mean().tolist() == [float(np.float32(3.0) * (np.float32(1.0) / np.float32(3.0)))]


AXIS = [("sum_axis", np.sum), ("mean_axis", np.mean), ("min_axis", np.min), ("max_axis", np.max)]


@pytest.mark.parametrize("name, oracle", AXIS)
@pytest.mark.parametrize("shape", [[2, 3], [1, 1], [37, 300], [300, 5]])
@pytest.mark.parametrize("axis", [0, 1])
def test_axis_reductions_remove_the_reduced_axis(device, name, oracle, shape, axis):
    values = RNG.uniform(-3.0, 3.0, shape).astype(np.float32)
    result = getattr(upload(device, values), name)(axis=axis)
    assert result.shape == [shape[1 - axis]]
    np.testing.assert_allclose(download(result), oracle(values.astype(np.float64), axis=axis), rtol=1e-5, atol=1e-5)


def test_sum_along_an_empty_axis_is_zeros(device):
    assert upload(device, np.zeros((0, 3))).sum_axis(0).tolist() == [0.0, 0.0, 0.0]
    assert upload(device, np.zeros((3, 0))).sum_axis(1).tolist() == [0.0, 0.0, 0.0]
    empty = upload(device, np.zeros((3, 0))).sum_axis(0)
    assert empty.shape == [0] and empty.tolist() == []


@pytest.mark.parametrize("name", ["mean_axis", "min_axis", "max_axis"])
@pytest.mark.parametrize("shape, axis", [([0, 3], 0), ([3, 0], 1)])
def test_no_mean_minimum_or_maximum_along_an_empty_axis(device, name, shape, axis):
    raises_exactly(RuntimeError, f"kernel dispatch failed: {name} is undefined for empty axis {axis}",
                   lambda: getattr(upload(device, np.zeros(shape)), name)(axis))


@pytest.mark.parametrize("axis, expected", [(1, [[1, 3], [3, 7]]), (0, [[1, 2], [4, 6]])])
def test_cumsum_keeps_the_shape(device, axis, expected):
    result = upload(device, [[1, 2], [3, 4]]).cumsum(axis)
    assert result.shape == [2, 2]
    assert download(result).tolist() == expected


# Lines longer than the 256 lanes included, few of them or many.
@pytest.mark.parametrize("shape", [[37, 300], [300, 3], [1, 1], [257, 1100], [1100, 257]])
@pytest.mark.parametrize("axis", [0, 1])
def test_cumsum_against_numpy(device, shape, axis):
    values = RNG.uniform(-1.0, 1.0, shape).astype(np.float32)
    result = upload(device, values).cumsum(axis=axis)
    np.testing.assert_allclose(download(result), np.cumsum(values.astype(np.float64), axis=axis), rtol=1e-5, atol=2e-5)


# A line no longer than 256 is summed one element after another, as NumPy's float32 cumsum sums
# it, so the bits agree; many such lines (2^24 rows of two, 2^25 elements) included.
@pytest.mark.parametrize("shape, axis", [([1000, 1], 1), ([1, 1000], 0), ([600, 256], 1), ([256, 600], 0),
                                         ([4096, 2], 1), ([2, 4096], 0), ([1, 1], 0), ([1 << 24, 2], 1)])
def test_cumsum_of_short_lines_is_numpys_running_sum(device, shape, axis):
    values = RNG.uniform(-1.0, 1.0, shape).astype(np.float32)
    result = upload(device, values).cumsum(axis)
    np.testing.assert_array_equal(download(result), np.cumsum(values, axis=axis))


@pytest.mark.parametrize("shape", [[0, 5], [5, 0]])
def test_cumsum_of_an_empty_matrix(device, shape):
    result = upload(device, np.zeros(shape)).cumsum(0)
    assert result.shape == shape and result.tolist() == []


NORM_ORACLES = [("norm_l1", lambda v: np.abs(v).sum()), ("norm_l2", lambda v: np.sqrt((v * v).sum())),
                ("norm_max", lambda v: np.abs(v).max())]


@pytest.mark.parametrize("name, oracle", NORM_ORACLES)
@pytest.mark.parametrize("shape", [[1], [300], [3, 4], [400, 300]])
def test_norms_against_numpy(device, name, oracle, shape):
    values = RNG.uniform(-2.0, 2.0, shape).astype(np.float32)
    a = upload(device, values)
    for result in (getattr(a, name)(), getattr(pytarvex, name)(a)):
        assert result.shape == [1]
        np.testing.assert_allclose(download(result), [oracle(values.astype(np.float64))], rtol=1e-5)


# 2^24 copies of 0.1 drift 1.7 % when an axis is folded one element after another; folded in
# blocks combined pairwise the sum stays within 32 eps of float64, along either axis.
@pytest.mark.parametrize("name, divisor", [("sum_axis", 1), ("mean_axis", 1 << 24)])
@pytest.mark.parametrize("shape, axis", [([1 << 24, 1], 0), ([1, 1 << 24], 1)])
def test_long_axis_sums_stay_within_a_logarithmic_bound(device, name, divisor, shape, axis):
    values = np.full(shape, 0.1, np.float32)
    want = values.astype(np.float64).sum(axis=axis) / divisor
    got = download(getattr(upload(device, values), name)(axis)).astype(np.float64)
    assert np.all(np.abs(got - want) <= 32 * np.finfo(np.float32).eps * np.abs(want))


@pytest.mark.parametrize("axis", [0, 1])
def test_long_axis_sums_of_random_lines_and_special_values(device, axis):
    lines = RNG.uniform(-1.0, 1.0, (5, 300_001)).astype(np.float32)
    lines[1, 123_456] = np.nan
    lines[2, 299_999] = np.inf
    lines[3, 7] = np.inf
    lines[3, 250_000] = -np.inf
    values = lines if axis == 1 else np.ascontiguousarray(lines.T)
    with np.errstate(invalid="ignore"):  # inf + -inf is NaN, as it should be
        want = lines.astype(np.float64).sum(axis=1)
    got = download(upload(device, values).sum_axis(axis))
    magnitude = np.abs(lines.astype(np.float64)).sum(axis=1)
    finite = np.isfinite(want)
    assert np.all(np.abs(got[finite] - want[finite]) <= 32 * np.finfo(np.float32).eps * magnitude[finite])
    np.testing.assert_array_equal(got[~finite], want[~finite].astype(np.float32))


# Where the plain sum of squares overflows or falls below float32's normal range the norm is taken
# scaled: within 2 ulp of float32 LAPACK's snrm2 (scipy.linalg.norm of the flattened values).
SCALED_NORMS = {
    "huge": [1e20] * 4,
    "tiny": [1e-25] * 4,
    "huge_and_one": [1e20, 1.0],
    "subnormal": [1e-40] * 4,
    "smallest_subnormal": [1e-45],
    "huge_matrix": np.full((3, 5), 1e20),
    "tiny_matrix": np.full((4, 3), -1e-30),
    "mixed": [2e38, -1e-30, 1e10, 0.0, -1.5e38],
    "many_tiny": np.full(70_001, 1e-20),
    "many_huge_random": RNG.uniform(-3e30, 3e30, 100_003),
    "zeros": [0.0] * 7,
}


@pytest.mark.parametrize("name", SCALED_NORMS)
def test_scaled_norms_against_scipy(device, name):
    values = np.asarray(SCALED_NORMS[name], np.float32)
    want = np.float32(scipy.linalg.norm(values.ravel()))
    got = download(upload(device, values).norm_l2())[0]
    if want < np.finfo(np.float32).tiny:
        assert got == want  # the rounding below the normal range happens once, in both
    else:
        assert abs(got - want) <= 2 * np.spacing(want)


@pytest.mark.parametrize("values, want", [([1e20, np.inf, 1.0], np.inf), ([1e30, -np.inf], np.inf),
                                          ([1e-30, np.nan], np.nan), ([np.inf, np.nan], np.nan),
                                          ([3e38, 3e38], np.inf)])
def test_norm_special_values(device, values, want):
    got = download(upload(device, values).norm_l2())[0]
    np.testing.assert_array_equal(got, np.float32(want))
