"""`matexp` against SciPy's float64 expm of the same float32 input: stiff, non-normal, wide
spectra, overflowing and decaying results, 1 x 1 across float's range, random up to 256; and one
matrix past double's range, whose families the C++ suite tests against closed forms."""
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


def test_matexp_keeps_entries_beside_a_huge_eigenvalue(device):
    """Past double's range the powers move to the carriers that hold any span: e^30000 overflows
    while the trailing block keeps its exponential, e^[[0, 1], [0, -1]]."""
    x = np.array([[3e4, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, -1.0]], dtype=np.float32)
    got = download(pytarvex.matexp(upload(device, x)))
    e = math.exp(-1.0)
    np.testing.assert_array_equal(got[0], np.float32(np.inf))
    np.testing.assert_array_equal(got[1:, 0], 0.0)
    np.testing.assert_allclose(got[1:, 1:], [[1.0, 1.0 - e], [0.0, e]], rtol=4 * EPS, atol=0)
