"""`matexp` against SciPy's float64 expm of the same float32 input: stiff, non-normal, wide
spectra, overflowing and decaying results, 1 x 1 across float's range, random up to 256; and
shifted nilpotent matrices against their analytic entries."""
import math
import warnings

import numpy as np
import pytest
import scipy.linalg

import pytarvex
from helpers import download, upload

EPS = np.finfo(np.float32).eps
TINY = np.finfo(np.float32).smallest_subnormal
RNG = np.random.default_rng(115)


def rotated(eigenvalues):
    """A symmetric matrix with the given eigenvalues in a random orthonormal basis."""
    q, _ = np.linalg.qr(RNG.standard_normal((len(eigenvalues), len(eigenvalues))))
    return (q * eigenvalues) @ q.T


def robertson_jacobian(y2, y3):
    """The Jacobian of Robertson's stiff chemical kinetics at concentrations (·, y2, y3)."""
    return np.array([[-0.04, 1e4 * y3, 1e4 * y2],
                     [0.04, -1e4 * y3 - 6e7 * y2, -1e4 * y2],
                     [0.0, 6e7 * y2, 0.0]])


def expected_expm(x):
    """SciPy's float64 expm of the float32 matrix, rounded to float32 (overflow to infinity)."""
    with warnings.catch_warnings(), np.errstate(over="ignore", invalid="ignore"):
        warnings.simplefilter("ignore", RuntimeWarning)
        exact = scipy.linalg.expm(x.astype(np.float64))
        return exact, exact.astype(np.float32)


def check_matexp(device, x):
    """Normwise within 8 float32 epsilons (or float32's smallest subnormal, for results below
    its normal range) over the entries finite in float32; the oracle's infinities exactly; never
    a NaN."""
    x = np.asarray(x, dtype=np.float32)
    exact, rounded = expected_expm(x)
    got = download(pytarvex.matexp(upload(device, x)))
    assert not np.isnan(got).any()
    finite = np.isfinite(rounded)
    np.testing.assert_array_equal(got[~finite], rounded[~finite])
    scale = np.abs(exact[finite]).max(initial=0.0)
    error = np.abs(got[finite].astype(np.float64) - exact[finite]).max(initial=0.0)
    assert error <= max(8 * EPS * scale, TINY), f"{error / (EPS * scale):.1f} eps"


CASES = {
    "stiff diagonal": np.diag([-1e8, 1.0]),
    "moderately stiff diagonal": np.diag([-1e4, 1.0]),
    "kinetics": robertson_jacobian(0.25, 0.5),
    "non-normal": np.array([[-1.0, 1e4], [0.0, -2.0]]),
    "non-normal decaying": np.array([[-60.0, 1e10], [0.0, -60.0]]),
    "negative-definite wide spectrum": rotated(-np.logspace(-1, 8, 10)),
    "wide spectrum with growth": rotated(np.concatenate([-np.logspace(0, 7, 6), [0.5, 2.0]])),
    "overflow beside e^-1": np.diag([200.0, -1.0]),
    "overflow everywhere": np.array([[1e3, 1e3], [0.0, 1e3]]),
    "decaying": rotated(-np.linspace(50, 60, 5)),
    "random 64 scaled by 10": RNG.standard_normal((64, 64)) * 10,
}


@pytest.mark.parametrize("name", CASES)
def test_matexp_matches_scipy_float64(device, name):
    check_matexp(device, CASES[name])


@pytest.mark.parametrize("n, scale", [(2, 1.0), (17, 3.0), (64, 1.0), (100, 30.0), (256, 1.0), (256, 10.0)])
def test_matexp_of_random_matrices_matches_scipy_float64(device, n, scale):
    check_matexp(device, RNG.standard_normal((n, n)) * (scale / np.sqrt(n)))


def test_matexp_one_by_one_follows_exp_across_float_range(device):
    for x in np.linspace(-105.0, 95.0, 41):
        check_matexp(device, [[x]])


def shifted_nilpotent_expm(n, a, b):
    """e^(-a I + b N), N the n x n shift: entry (i, i + k) is e^-a b^k / k!, formed in logarithms
    (b^k alone overflows float64); infinity where that passes float64's range."""
    exact = np.zeros((n, n))
    for i in range(n):
        for k in range(n - i):
            log_entry = -a + k * math.log(b) - math.lgamma(k + 1)
            exact[i, i + k] = math.exp(log_entry) if log_entry < 709.0 else math.inf
    return exact


def permutation_of(n, seed):
    return np.random.default_rng(seed).permutation(n)


def check_against_exact(got, exact, where=None):
    """Within 4 float32 epsilons where the exact value is a normal float32, infinite where it
    overflows, 0 or the correct subnormal below; `where` limits the check to some entries."""
    got = got.astype(np.float64)
    where = np.ones(exact.shape, bool) if where is None else where
    with np.errstate(over="ignore"):
        rounded = exact.astype(np.float32)
    normal = where & (np.abs(exact) >= np.finfo(np.float32).tiny) & np.isfinite(rounded)
    assert np.all(np.abs(got[normal] - exact[normal]) <= 4 * EPS * np.abs(exact[normal]))
    overflow = where & np.isinf(rounded)
    np.testing.assert_array_equal(got[overflow], rounded[overflow])
    below = where & (np.abs(exact) < np.finfo(np.float32).tiny)
    assert np.all(np.abs(got[below] - rounded[below]) <= TINY), "0 or the correct subnormal"


@pytest.mark.parametrize("n, a, b, permuted", [
    (10, 743.1982, 3.0250773e36, False),  # corner 0.99999 beside the diagonal e^-743
    (12, 600.0, math.exp(60.0), False),  # corner 2.86e18; SciPy's float64 expm gives NaN
    (12, 600.0, math.exp(65.0), False),  # zero, subnormal, normal and infinite entries
    (16, 1000.0, 1e30, False),  # the powers pass 2^1300 on the way
    # Powers far past double's range on both sides: every squaring must run.
    (13, 1.0, 3e38, False),
    (14, 1.0, 3e38, False),
    (14, -1.0, 3e38, True),
    (19, 20.0, 1e30, False),
    (41, 30.0, 1e15, True),
    (20, 1500.0, 1e36, False),
    (64, -88.0, 3e38, True),
])
def test_matexp_of_shifted_nilpotent_matches_analytic_entries(device, n, a, b, permuted):
    """The powers on the way pass 2^500 and come back down, or span more than double's range."""
    a, b = float(np.float32(a)), float(np.float32(b))
    x = -a * np.eye(n, dtype=np.float32) + b * np.eye(n, k=1, dtype=np.float32)
    exact = shifted_nilpotent_expm(n, a, b)
    p = permutation_of(n, n) if permuted else np.arange(n)
    y = np.empty_like(x)
    y[np.ix_(p, p)] = x
    got = download(pytarvex.matexp(upload(device, y)))[np.ix_(p, p)]
    check_against_exact(got, exact)
    np.testing.assert_array_equal(np.tril(got, -1), 0.0)


def block_diagonal(blocks, seed):
    """The blocks on a diagonal under a seeded symmetric permutation, and where each went."""
    n = sum(len(b) for b in blocks)
    x = np.zeros((n, n), dtype=np.float32)
    start = 0
    places = []
    for block in blocks:
        x[start:start + len(block), start:start + len(block)] = block
        places.append(np.arange(start, start + len(block)))
        start += len(block)
    p = permutation_of(n, seed)
    y = np.empty_like(x)
    y[np.ix_(p, p)] = x
    return y, [p[place] for place in places]


@pytest.mark.parametrize("name", ["overflow beside a rotation", "overflow beside a nilpotent block"])
def test_matexp_of_block_diagonal_gives_each_block_alone(device, name):
    """One common scale cannot hold e^2400 beside e^800 cos 1 or e^1500 beside the corner of the
    nilpotent block; each block comes out as its closed form, and as it does alone."""
    rotation = np.array([[800.0, -1.0], [1.0, 800.0]], dtype=np.float32)
    nilpotent = (-1000.0 * np.eye(16) + 1e30 * np.eye(16, k=1)).astype(np.float32)
    with np.errstate(over="ignore"):
        rotation_exact = math.exp(400.0) * math.exp(400.0) * np.array(
            [[math.cos(1.0), -math.sin(1.0)], [math.sin(1.0), math.cos(1.0)]])
    blocks, exacts = {
        "overflow beside a rotation": ([np.float32([[2400.0]]), rotation], [np.array([[math.inf]]), rotation_exact]),
        "overflow beside a nilpotent block": ([np.float32([[1500.0]]), nilpotent],
                                              [np.array([[math.inf]]), shifted_nilpotent_expm(16, 1000.0, 1e30)]),
    }[name]
    x, places = block_diagonal(blocks, 3)
    got = download(pytarvex.matexp(upload(device, x)))
    outside = np.ones(x.shape, bool)
    for block, exact, place in zip(blocks, exacts, places):
        part = got[np.ix_(place, place)]
        check_against_exact(part, exact)
        np.testing.assert_array_equal(part, download(pytarvex.matexp(upload(device, block))))
        outside[np.ix_(place, place)] = False
    np.testing.assert_array_equal(got[outside], 0.0)


def scaled_divided_difference(t, a, b):
    """t (e^b - e^a) / (b - a), t e^a when a = b, formed in logarithms: infinite past float64's
    range, 0 below it."""
    high, gap = max(a, b), abs(b - a)
    log_value = math.log(abs(t)) + high
    if gap > 0:
        log_value += math.log(-math.expm1(-gap)) - math.log(gap)
    return math.copysign(math.exp(log_value) if log_value < 709.0 else math.inf, t)


@pytest.mark.parametrize("n, lower", [(5, False), (16, True), (33, False), (64, False)])
def test_matexp_of_graded_triangular_gives_diagonal_and_first_superdiagonal(device, n, lower):
    """A triangular T with its diagonal in [-1500, 88] and entries off it of magnitudes 1e-30 to
    1e30: e^T's diagonal is e^t_ii, its first superdiagonal t_i,i+1 times the divided difference
    of exp at t_ii and t_i+1,i+1."""
    rng = np.random.default_rng(n)
    t = np.triu(rng.choice([-1.0, 1.0], (n, n)) * 10.0 ** rng.uniform(-30, 30, (n, n)), 1)
    t = (t + np.diag(rng.uniform(-1500, 88, n))).astype(np.float32)
    x = t.T if lower else t
    got = download(pytarvex.matexp(upload(device, x)))
    got = got.T if lower else got
    assert not np.isnan(got).any()
    exact = np.zeros((n, n))
    with np.errstate(under="ignore"):
        for i in range(n):
            exact[i, i] = math.exp(t[i, i]) if t[i, i] > -745 else 0.0
            if i + 1 < n:
                exact[i, i + 1] = scaled_divided_difference(float(t[i, i + 1]), float(t[i, i]), float(t[i + 1, i + 1]))
    band = np.eye(n, dtype=bool) | np.eye(n, k=1, dtype=bool)
    check_against_exact(got, exact, band)
