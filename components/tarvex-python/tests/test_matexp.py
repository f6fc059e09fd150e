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


@pytest.mark.parametrize("n, a, b", [
    (10, 743.1982, 3.0250773e36),  # corner 0.99999 beside the diagonal e^-743
    (12, 600.0, math.exp(60.0)),  # corner 2.86e18; SciPy's float64 expm gives NaN
    (12, 600.0, math.exp(65.0)),  # zero, subnormal, normal and infinite entries
    (16, 1000.0, 1e30),  # the powers pass 2^1300 on the way
])
def test_matexp_of_shifted_nilpotent_matches_analytic_entries(device, n, a, b):
    """The powers on the way pass 2^500 and come back down. Entries within 4 float32 epsilons
    where float32 is normal, infinite where it overflows, 0 or the correct subnormal below."""
    a, b = float(np.float32(a)), float(np.float32(b))
    x = -a * np.eye(n, dtype=np.float32) + b * np.eye(n, k=1, dtype=np.float32)
    got = download(pytarvex.matexp(upload(device, x))).astype(np.float64)
    exact = shifted_nilpotent_expm(n, a, b)
    with np.errstate(over="ignore"):
        rounded = exact.astype(np.float32)
    normal = (exact >= np.finfo(np.float32).tiny) & np.isfinite(rounded)
    assert np.all(np.abs(got[normal] - exact[normal]) <= 4 * EPS * exact[normal])
    np.testing.assert_array_equal(got[np.isinf(rounded)], rounded[np.isinf(rounded)])
    np.testing.assert_array_equal(np.tril(got, -1), 0.0)
    below = exact < np.finfo(np.float32).tiny
    assert np.all(np.abs(got[below] - rounded[below]) <= TINY), "0 or the correct subnormal"
