"""The module's spectral functions: shapes, contents and refusals, against NumPy and SciPy."""
import numpy as np
import pytest
import scipy.linalg

import pytarvex
from helpers import download, raises_exactly, run_python, upload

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


# The SVD's bounds, from the same analysis as the host library's own tests: the Householder
# reduction and the Givens rotations are backward stable (Higham, Lemma 19.3, Thm 19.4, §19.6), so
# A + E = U·diag(s)·Vᵀ for exactly orthogonal factors near ours. Each column passes O(k) reflections
# and rotations (k = min(m, n)) whose roundings add up like a random walk (the probabilistic
# rounding analysis of Higham and Mary), so ‖E‖_F ≤ c·√k·eps·‖A‖_F, the factors' k columns leave
# ‖UᵀU − I‖_F and ‖VVᵀ − I‖_F ≤ c·k·eps, and the values lie within ‖E‖₂ ≤ c·eps·‖A‖₂ of A's (Weyl).
# Only the constants are measured, on the shapes here: over 300 seeds per shape and SIMD instance
# the worst are 3.25·√k·eps (reconstruction, at 3 × 2), 2.4·k·eps (orthogonality) and
# 3.8·eps·‖A‖₂ (values, at 2 × 3).
SVD_RECONSTRUCTION, SVD_ORTHOGONALITY, SVD_VALUES = 7.0, 8.5, 8.0


def value_error(values, x, reference=None):
    """max |s_i − σ_i| over NumPy's float64 singular values σ of the float32 data (unless given), in
    units of eps·σ₁ (0 for a zero matrix whose values are all 0)."""
    if reference is None:
        reference = np.linalg.svd(x.astype(np.float64), compute_uv=False)
    worst = np.abs(np.asarray(values, dtype=np.float64) - reference).max(initial=0.0)
    return worst / (EPS32 * reference[0]) if reference[0] > 0 else (0.0 if worst == 0 else np.inf)


def svd_errors(x, u, s, vt, reference=None):
    """The value error in units of eps·σ₁, ‖A − U·S·Vᵀ‖_F / ‖A‖_F in units of √k·eps, and
    ‖UᵀU − I‖_F and ‖VVᵀ − I‖_F in units of k·eps."""
    u, s, vt = (np.asarray(t, dtype=np.float64) for t in (u, s, vt))
    k = len(s)
    reconstruction = np.linalg.norm((u * s) @ vt - x) / np.linalg.norm(x.astype(np.float64))
    return {"values": value_error(s, x, reference),
            "reconstruction": reconstruction / (np.sqrt(k) * EPS32),
            "U orthogonality": np.linalg.norm(u.T @ u - np.eye(k)) / (k * EPS32),
            "V orthogonality": np.linalg.norm(vt @ vt.T - np.eye(k)) / (k * EPS32)}


SVD_BOUNDS = {"values": SVD_VALUES, "reconstruction": SVD_RECONSTRUCTION,
              "U orthogonality": SVD_ORTHOGONALITY, "V orthogonality": SVD_ORTHOGONALITY}


def check_svd(x, u, s, vt, reference=None):
    """Shapes, descending values, and each error within its bound; the errors."""
    m, n = x.shape
    k = min(m, n)
    assert (u.shape, s.shape, vt.shape) == ((m, k), (k,), (k, n))
    assert np.all(np.diff(s) <= 0)
    errors = svd_errors(x, u, s, vt, reference)
    for what, error in errors.items():
        assert error <= SVD_BOUNDS[what], f"{what}: {error:.2f}"
    return errors


@pytest.mark.parametrize("m, n", [(2, 3), (3, 2), (4, 4), (12, 5)])
def test_svd_reproduces_a(device, m, n):
    x = random_matrix((m, n))
    u, s, vt = pytarvex.svd(upload(device, x))
    k = min(m, n)
    assert (u.shape, s.shape, vt.shape) == ([m, k], [k], [k, n])
    check_svd(x, download(u), download(s), download(vt))


@pytest.mark.parametrize("shape", [[0, 0], [3, 0], [0, 2]])
def test_svd_and_singular_values_of_an_empty_matrix(device, shape):
    u, s, vt = pytarvex.svd(upload(device, np.zeros(shape)))
    assert (u.shape, s.shape, vt.shape) == ([0, 0], [0], [0, 0])
    assert pytarvex.singular_values(upload(device, np.zeros(shape))).shape == [0]


# svd refuses what numpy.linalg.matrix_rank counts as rank-deficient (a smallest singular value
# at most max(m, n)·eps times the largest), at any scale; singular_values returns the values.
RANK_DEFICIENT = [
    np.zeros((2, 2)),
    [[2.0, 0.0], [0.0, 0.0]],
    [[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [1.0, 1.0, 1.0]],
    [[1.0, 2.0], [2.0, 4.0]],
    [[1.0, 1.0], [1.0, 1.0]],
    [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]],
]


@pytest.mark.parametrize("scale", [1e-30, 1.0, 1e9, 1e30])
@pytest.mark.parametrize("matrix", RANK_DEFICIENT)
def test_rank_deficient_matrices_have_singular_values(device, matrix, scale):
    x = (np.asarray(matrix, dtype=np.float64) * scale).astype(np.float32)
    assert np.linalg.matrix_rank(x) < min(x.shape)
    a = upload(device, x)
    assert value_error(download(pytarvex.singular_values(a)), x) <= SVD_VALUES
    with pytest.raises(RuntimeError, match="SVD input is rank-deficient"):
        pytarvex.svd(a)


@pytest.mark.parametrize("m, n", [(5, 3), (3, 5), (6, 6)])
def test_singular_values_against_numpy(device, m, n):
    x = random_matrix((m, n))
    s = pytarvex.singular_values(upload(device, x))
    assert s.shape == [min(m, n)]
    assert value_error(download(s), x) <= SVD_VALUES


EPS32 = float(np.finfo(np.float32).eps)
SCALES = [1e-30, 1e-19, 1e-12, 1.0, 1e9, 1e19, 1e30]
STIFFNESS = np.array([[2.0, -1.0, 0.0], [-1.0, 2.0, -1.0], [0.0, -1.0, 2.0]])
# Well-conditioned matrices, scaled across float32's range.
WELL_CONDITIONED = {
    "two": [[1.0, 2.0], [3.0, 4.0]],
    "stiffness": STIFFNESS,
    "tall": np.random.default_rng(111).uniform(-1.0, 1.0, (9, 4)),
    "wide": np.random.default_rng(112).uniform(-1.0, 1.0, (3, 8)),
}
SCALED = [(name, scale) for name in WELL_CONDITIONED for scale in SCALES] + [("stiffness", 2e11)]


@pytest.mark.parametrize("name, scale", SCALED)
def test_svd_and_singular_values_at_every_scale(device, name, scale):
    x = (np.asarray(WELL_CONDITIONED[name]) * scale).astype(np.float32)
    a = upload(device, x)
    assert value_error(download(pytarvex.singular_values(a)), x) <= SVD_VALUES
    check_svd(x, *(download(t) for t in pytarvex.svd(a)))


# Gaussian matrices, whose errors once grew with the order (21·eps·σ₁ at 128, where float32 LAPACK
# stays near 3) and with the rows of a tall one: each draw within the bounds above, and the largest
# of each error over five draws within a multiple of the largest that scipy.linalg.svd leaves on
# the same float32 data, whose values come from sgesdd (flat in the order) and whose factors from
# sgesvd (reflections and rotations, as ours). Measured: at most 0.35 of that bound over 300 seeds
# per shape on every SIMD instance (at 8 × 8, where one draw's few roundings vary most).
@pytest.mark.parametrize("m, n", [(8, 8), (32, 32), (128, 128), (200, 60), (60, 200), (3000, 20)])
def test_svd_is_as_accurate_as_float32_lapack(device, m, n):
    ours, divide_and_conquer, rotations = [], [], []
    for seed in range(5):
        x = np.random.default_rng(114 + seed).standard_normal((m, n)).astype(np.float32)
        reference = np.linalg.svd(x.astype(np.float64), compute_uv=False)
        ours.append(check_svd(x, *(download(t) for t in pytarvex.svd(upload(device, x))), reference))
        divide_and_conquer.append(svd_errors(x, *scipy.linalg.svd(x, full_matrices=False), reference))
        rotations.append(svd_errors(x, *scipy.linalg.svd(x, full_matrices=False, lapack_driver="gesvd"),
                                    reference))
    for what in SVD_BOUNDS:
        lapack = divide_and_conquer if what == "values" else rotations
        mine, theirs = max(e[what] for e in ours), max(e[what] for e in lapack)
        assert mine <= 3 * theirs + 1, f"{what}: {mine:.2f} against LAPACK's {theirs:.2f}"


@pytest.mark.parametrize("m, n", [(128, 128), (60, 200), (3000, 2)])
def test_singular_values_are_as_accurate_as_float32_lapack(device, m, n):
    ours, lapack = [], []
    for seed in range(5):
        x = np.random.default_rng(119 + seed).standard_normal((m, n)).astype(np.float32)
        ours.append(value_error(download(pytarvex.singular_values(upload(device, x))), x))
        lapack.append(value_error(scipy.linalg.svd(x, compute_uv=False), x))
    assert max(ours) <= SVD_VALUES
    assert max(ours) <= 3 * max(lapack) + 1


# The bidiagonalization's bounds (as in the host library's tests): A + E = U·B·Vᵀ with
# ‖E‖_F ≤ c·√n·eps·‖A‖_F (n reflections a column passes, their roundings adding up like a random
# walk) and ‖UᵀU − I‖_F, ‖VᵀV − I‖_F ≤ c·n·eps (Higham, Lemma 19.3 and Thm 19.4), and B's values
# within ‖E‖₂ ≤ c·eps·‖A‖₂ of A's (Weyl). Measured on 9 × 4 matrices: at most 1.7·√n·eps, 1.6·n·eps
# and 3.2·eps·‖A‖₂ over 300 seeds at every scale and SIMD instance.
@pytest.mark.parametrize("scale", SCALES)
def test_bidiagonalize_at_every_scale(device, scale):
    x = (WELL_CONDITIONED["tall"] * scale).astype(np.float32)
    m, n = x.shape
    u, b, v = (download(t).astype(np.float64) for t in pytarvex.bidiagonalize(upload(device, x)))
    reconstruction = np.linalg.norm(u @ b @ v.T - x) / np.linalg.norm(x.astype(np.float64))
    assert reconstruction <= 4.0 * np.sqrt(n) * EPS32
    assert np.linalg.norm(u.T @ u - np.eye(m)) <= 8.5 * n * EPS32
    assert np.linalg.norm(v.T @ v - np.eye(n)) <= 8.5 * n * EPS32
    assert value_error(np.linalg.svd(b, compute_uv=False), x) <= 6.5


@pytest.mark.parametrize("shape", [(8192, 2), (65536, 1)])
def test_svd_of_a_tall_matrix_forms_only_the_returned_columns(shape):
    # A full U would take 256 MiB at [8192, 2] and 16 GiB at [65536, 1].
    done = run_python(
        "import resource, numpy as np, pytarvex\n"
        "def peak_mib(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024\n"
        "d = pytarvex.Device()\n"
        "def upload(x): return pytarvex.Array.from_numpy(x.ravel(), d).reshape(list(x.shape))\n"
        "pytarvex.svd(upload(np.eye(3, 2, dtype=np.float32)))[0].to_numpy()\n"
        f"x = np.random.default_rng(113).standard_normal({shape}).astype(np.float32)\n"
        "a = upload(x)\n"
        "before = peak_mib()\n"
        "u, s, vt = (t.to_numpy().reshape(t.shape).astype(np.float64) for t in pytarvex.svd(a))\n"
        "print(peak_mib() - before)\n"
        "print(np.linalg.norm((u * s) @ vt - x) / np.linalg.norm(x.astype(np.float64)),\n"
        "      np.linalg.norm(u.T @ u - np.eye(u.shape[1])), np.linalg.norm(vt @ vt.T - np.eye(vt.shape[0])))\n",
        timeout=60)
    assert done.returncode == 0, done.stderr
    growth, reconstruction, u_orthogonality, v_orthogonality = (float(v) for v in done.stdout.split())
    assert growth < 32
    k = shape[1]  # the bounds above, with k = n reflections
    assert reconstruction <= SVD_RECONSTRUCTION * np.sqrt(k) * EPS32
    assert max(u_orthogonality, v_orthogonality) <= SVD_ORTHOGONALITY * k * EPS32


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


# The Schur form and the eigenvalues are held to the bounds of omnar-ops' schur_oracle.hpp, which
# states their analysis: ‖Q·T·Qᵀ − A‖_F ≤ 26·√n·eps·‖A‖_F and ‖QᵀQ − I‖_F ≤ 16·n·eps (measured
# constants); T is exactly similar, through the orthogonal polar factor U of Q, to A + E with
# E = U·T·Uᵀ − A measured in float64; an eigenvalue separated from the others is then within
# κ(λ)·‖E‖₂ of A's to first order, and any computed μ is an eigenvalue of A + E exactly when
# σ_min(A − μI) ≤ ‖E‖₂ (the check for defective and clustered spectra). The eigenvalues the
# read-out returns come from a run whose E is not measured: they are held to 10 times the Schur
# form's (the spread measured between the two runs) plus their rounding to float32, 2·eps·|λ|.
RECONSTRUCTION_CONSTANT = 26
ORTHOGONALITY_CONSTANT = 16
READ_OUT_SPREAD = 10
READ_OUT_ROUNDING = 2 * EPS32


def perfect_matching(allowed):
    """Whether every row of the boolean matrix `allowed` can be given a column of its own, by
    augmenting paths."""
    owner = [-1] * allowed.shape[1]

    def augment(row, visited):
        for column in np.flatnonzero(allowed[row]):
            if not visited[column]:
                visited[column] = True
                if owner[column] < 0 or augment(owner[column], visited):
                    owner[column] = row
                    return True
        return False

    return all(augment(row, [False] * allowed.shape[1]) for row in range(allowed.shape[0]))


def spectrum_distance(ours, reference, scales=None):
    """The smallest t such that each reference value can be paired with a value of ours of its own
    within t times its scale (1 when none is given): the largest error under the best one-to-one
    matching. Pairing greedily with the nearest value left can pair across a cluster."""
    ours, reference = np.asarray(ours, dtype=np.complex128), np.asarray(reference, dtype=np.complex128)
    scales = np.ones(len(reference)) if scales is None else np.asarray(scales, dtype=np.float64)
    distance = np.abs(reference[:, None] - ours[None, :])
    cost = np.divide(distance, scales[:, None], out=np.zeros_like(distance), where=distance > 0)
    levels = np.unique(cost)
    if not perfect_matching(cost <= levels[-1]):
        return np.inf
    lo, hi = 0, len(levels) - 1
    while lo < hi:
        mid = (lo + hi) // 2
        lo, hi = (lo, mid) if perfect_matching(cost <= levels[mid]) else (mid + 1, hi)
    return levels[lo]


def conditioned_eigenvalues(x):
    """x's eigenvalues in float64 with their condition numbers 1/|yᴴv| (y, v the unit left and right
    eigenvectors): a perturbation E moves each by at most that times ‖E‖₂, to first order."""
    values, left, right = scipy.linalg.eig(x.astype(np.float64), left=True, right=True)
    return values, 1.0 / np.abs(np.sum(left.conj() * right, axis=0))


def schur_accuracy(x, q, t, values, clustered=False, reference=None):
    """Each check on a Schur form (q, t) and read-out `values` of x as a fraction of its bound; the
    separated eigenvalues against `reference` (values, conditions), by default x's own."""
    n = len(x)
    x, q, t = (np.asarray(m, dtype=np.float64) for m in (x, q, t))
    norm = np.linalg.norm(x)
    w, _, vt = np.linalg.svd(q)
    # ‖E‖₂, plus float64 LAPACK's own backward error, which alone remains for an exact Schur form
    e = np.linalg.norm(w @ vt @ t @ (w @ vt).T - x, 2) + n * np.finfo(np.float64).eps * norm
    residual = np.linalg.norm(q @ t @ q.T - x)
    fractions = {"reconstruction": 0.0 if residual == 0 else residual / norm / (RECONSTRUCTION_CONSTANT * np.sqrt(n) * EPS32),
                 "orthogonality": np.linalg.norm(q.T @ q - np.eye(n)) / (ORTHOGONALITY_CONSTANT * n * EPS32)}
    schur_values = np.linalg.eigvals(t)  # of T's diagonal blocks
    if not clustered:
        reference, conditions = conditioned_eigenvalues(x) if reference is None else reference
        fractions["schur values"] = spectrum_distance(schur_values, reference, 2 * conditions * e)
        fractions["read-out"] = spectrum_distance(values, reference, READ_OUT_SPREAD * conditions * e
                                                  + READ_OUT_ROUNDING * np.abs(reference))
        return fractions

    def distance_to_singular(mu):
        return np.linalg.svd(x - mu * np.eye(n), compute_uv=False)[-1]

    fractions["schur values"] = max(distance_to_singular(mu) / (2 * e) for mu in schur_values)
    fractions["read-out"] = max(distance_to_singular(mu) / (READ_OUT_SPREAD * e + READ_OUT_ROUNDING * abs(mu))
                                for mu in np.asarray(values, dtype=np.complex128))
    return fractions


def check_schur_and_eigenvalues(device, x, clustered=False):
    """The Schur form of x, quasi-triangular, and its eigenvalues, complex pairs with the positive
    imaginary part first, every check of `schur_accuracy` within its bound."""
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(np.tril(t, -2), 0.0)
    pairs = [i for i in range(len(x) - 1) if values[i].imag != 0 and values[i + 1] == np.conj(values[i])]
    assert all(values[i].imag > 0 for i in pairs)
    assert 2 * len(pairs) == np.count_nonzero(values.imag)
    fractions = schur_accuracy(x, q, t, values, clustered)
    assert max(fractions.values()) <= 1, fractions


@pytest.mark.parametrize("n", [1, 6, 20])
def test_schur_reproduces_a(device, n):
    x = random_matrix((n, n))
    q, t = pytarvex.schur(upload(device, x))
    assert q.shape == [n, n] and t.shape == [n, n]
    check_schur_and_eigenvalues(device, x)


def test_schur_of_nothing(device):
    assert [part.shape for part in pytarvex.schur(upload(device, np.zeros((0, 0))))] == [[0, 0], [0, 0]]


def test_eigenvalues_is_a_writeable_complex64_numpy_array(device):
    # A rotation by π/2 is its own Schur form: its pair ±i comes out exactly.
    values = pytarvex.eigenvalues(upload(device, [[0.0, -1.0], [1.0, 0.0]]))
    assert type(values) is np.ndarray and values.dtype == np.complex64 and values.shape == (2,)
    assert values.flags.writeable and not values.flags.owndata
    np.testing.assert_array_equal(values, [1j, -1j])
    view = values[1:]
    del values
    view[0] += 1.0
    np.testing.assert_array_equal(view, [1 - 1j])


def test_eigenvalues_of_a_triangular_matrix_in_diagonal_order(device):
    values = pytarvex.eigenvalues(upload(device, [[3.0, 1.0, 2.0], [0.0, -1.0, 4.0], [0.0, 0.0, 2.0]]))
    np.testing.assert_array_equal(values, [3.0, -1.0, 2.0])


@pytest.mark.parametrize("n", [5, 12])
def test_eigenvalues_against_numpy(device, n):
    check_schur_and_eigenvalues(device, random_matrix((n, n)))


def test_eigenvalues_of_nothing(device):
    values = pytarvex.eigenvalues(upload(device, np.zeros((0, 0))))
    assert values.dtype == np.complex64 and values.shape == (0,)


# Spectra that stress the Schur iteration and its 2 x 2 read-out.


def rotation(angle):
    return np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])


def perturbed_identity(n, size, seed):
    return np.eye(n) + size * np.random.default_rng(seed).standard_normal((n, n))


def companion(coefficients):
    """The companion matrix of the monic polynomial with these coefficients, constant term first."""
    n = len(coefficients)
    c = np.diag(np.ones(n - 1), -1)
    c[:, -1] = -np.asarray(coefficients)
    return c


# (matrix, whether its spectrum is defective or clustered: multiple eigenvalues, clusters as
# tight as the backward error, Jordan blocks)
HARD_SPECTRA = {
    "ones_9": (np.ones((9, 9)), True),
    "ones_plus_identity_9": (np.ones((9, 9)) + np.eye(9), True),
    "ones_33": (np.ones((33, 33)), True),
    "identity_plus_1e-6_8": (perturbed_identity(8, 1e-6, 1), True),
    "identity_plus_1e-6_20": (perturbed_identity(20, 1e-6, 2), True),
    "identity_plus_1e-6_64": (perturbed_identity(64, 1e-6, 3), True),
    "identity_plus_1e-3_40": (perturbed_identity(40, 1e-3, 4), True),
    "jordan_transposed_12": (np.diag(np.full(12, 2.0)) + np.diag(np.ones(11), -1), True),
    "companion_10": (companion(np.random.default_rng(5).uniform(-1.0, 1.0, 10)), False),
    "companion_of_a_sixfold_root": (companion([1.0, -6.0, 15.0, -20.0, 15.0, -6.0]), True),  # (x - 1)^6
    "stiffness_2e11": (2e11 * STIFFNESS, False),
}


@pytest.mark.parametrize("name", HARD_SPECTRA)
def test_hard_spectra_converge_as_accurately_as_they_allow(device, name):
    x, clustered = HARD_SPECTRA[name]
    check_schur_and_eigenvalues(device, x.astype(np.float32), clustered)


WELL_CONDITIONED_SPECTRA = {
    "stiffness": STIFFNESS,
    "rotation_1e-4": rotation(1e-4),
    "nonsymmetric": np.array([[4.0, 1.0, -2.0, 0.5], [0.0, 3.0, 1.0, 1.0], [1.0, 0.5, -1.0, 2.0],
                              [0.25, 0.0, -2.0, 1.0]]),
}


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("name", WELL_CONDITIONED_SPECTRA)
def test_well_conditioned_spectra_at_every_scale(device, name, scale):
    check_schur_and_eigenvalues(device, (WELL_CONDITIONED_SPECTRA[name] * scale).astype(np.float32))


@pytest.mark.parametrize("angle", [1e-1, 1e-4, 1e-6, 1e-7])
def test_eigenvalues_of_small_rotations(device, angle):
    # A rotation is its own standard form: the real part comes out exactly, the imaginary part
    # √|b|·√|c| after three roundings of eps/2, within 1.5·eps of it (2·eps leaves the margin over
    # the 0.95·eps reached at 1e-6).
    x = rotation(angle).astype(np.float32)
    values = pytarvex.eigenvalues(upload(device, x))
    exact = np.sqrt(-float(x[0, 1]) * float(x[1, 0]))
    np.testing.assert_array_equal(values.real, [x[0, 0], x[0, 0]])
    np.testing.assert_array_equal(values.imag, [values[0].imag, -values[0].imag])
    assert abs(float(values[0].imag) - exact) <= 2 * EPS32 * exact


# Triangular structure: permuting moves values without rounding them, so the eigenvalues it
# isolates come out exactly, as NumPy's and SciPy's do.


def permuted(x, seed):
    p = np.random.default_rng(seed).permutation(x.shape[0])
    return x[np.ix_(p, p)]


def standard_normal(n, seed):
    return np.random.default_rng(seed).standard_normal((n, n), dtype=np.float32)


TRIANGULAR = {
    "tril_33": np.tril(standard_normal(33, 0)),
    "permuted_triu_33": permuted(np.triu(standard_normal(33, 1)), 2),
    "permuted_tril_40_1e30": permuted(np.tril(standard_normal(40, 3)) * np.float32(1e30), 4),
    "permuted_triu_12_1e-30": permuted(np.triu(standard_normal(12, 5)) * np.float32(1e-30), 6),
    "permuted_tril_with_a_zero_row": permuted(np.tril(standard_normal(9, 7)) * (np.arange(9) != 4)[:, None], 8),
    "zero": np.zeros((5, 5), dtype=np.float32),
}


@pytest.mark.parametrize("name", TRIANGULAR)
def test_triangular_structure_gives_the_diagonal_exactly(device, name):
    # Q is a permutation P and T = PᵀXP bit for bit, upper triangular; the read-out is T's diagonal.
    x = TRIANGULAR[name]
    n = x.shape[0]
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    p = np.argmax(q, axis=0)  # column j of Q is the unit vector at p[j]
    np.testing.assert_array_equal(q, np.eye(n, dtype=np.float32)[:, p])
    np.testing.assert_array_equal(np.triu(t), np.triu(x[np.ix_(p, p)]))
    np.testing.assert_array_equal(np.tril(t, -1), 0.0)
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(values, np.diag(t))
    np.testing.assert_array_equal(np.sort(values.real), np.sort(np.diag(x)))


@pytest.mark.parametrize("n", [3, 33])
def test_upper_triangular_matrix_is_its_own_schur_form(device, n):
    x = np.triu(standard_normal(n, 9))
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(values, np.diag(x))  # in the diagonal's order
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    np.testing.assert_array_equal(t, x)
    np.testing.assert_array_equal(q, np.eye(n))


def test_diagonal_matrix_keeps_its_order(device):
    d = np.array([3.0, -1.0, 0.0, 2.0, 5.0, -7.0], dtype=np.float32)
    np.testing.assert_array_equal(pytarvex.eigenvalues(upload(device, np.diag(d))), d)


@pytest.mark.parametrize("image", [[1, 0, 2, 4, 3], [2, 1, 0], [0, 4, 5, 6, 1, 2, 3]])
def test_exchanges_split_exactly(device, image):
    # A permutation of exchanges and fixed points: every step is exact (unit reflectors, blocks that
    # deflate at once, each [[0, 1], [1, 0]] split from its larger root 1), so T is diagonal with
    # each exchange's 1 and -1 and each fixed point's 1, bit for bit, as is the read-out; Q's entries
    # are 0, ±1, or 1/√2 within the two roundings of the hypotenuse and the quotient.
    n = len(image)
    x = np.eye(n, dtype=np.float32)[image]
    expected = np.sort([1.0] * sum(image[i] == i for i in range(n)) + [1.0, -1.0] * sum(image[i] > i for i in range(n)))
    values = pytarvex.eigenvalues(upload(device, x))
    assert np.all(values.imag == 0.0)
    np.testing.assert_array_equal(np.sort(values.real), expected)
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    np.testing.assert_array_equal(t, np.diag(np.diag(t)))
    np.testing.assert_array_equal(np.sort(np.diag(t)), expected)
    magnitude = np.abs(q.astype(np.float64))
    half = np.sqrt(0.5)
    assert np.all((magnitude == 0.0) | (magnitude == 1.0) | (np.abs(magnitude - half) <= EPS32 * half))


TWO_ROWS_BEFORE_COLUMNS = np.array([[1, 2, 3, 4], [5, 6, 7, 8], [0, 0, 9, 10], [0, 0, 0, 11]], dtype=np.float32)


@pytest.mark.parametrize("reversed_order", [False, True])
def test_rows_isolated_one_after_another_give_their_diagonal_exactly(device, reversed_order):
    # Row 3, then row 2 once column 3 has left the window, isolate 11 and 9 exactly: in place, the
    # reduction of rows and columns 0 and 1 leaves T's last two rows and Q's last two columns as
    # they were; reversed, each row has to move to the bottom of the window first.
    x = TWO_ROWS_BEFORE_COLUMNS[::-1, ::-1].copy() if reversed_order else TWO_ROWS_BEFORE_COLUMNS
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(values[2:], [9, 11])
    np.testing.assert_array_equal(np.diag(t)[2:], [9, 11])
    if not reversed_order:
        np.testing.assert_array_equal(t[2:], x[2:])
        np.testing.assert_array_equal(q[:, 2:], np.eye(4)[:, 2:])
    check_schur_and_eigenvalues(device, x)


def block_triangular(lower, seed):
    """Blocks of 1, 4, 1, 3 and 1 under a random upper part (or its transpose), permuted; its two outer
    1 x 1 blocks (isolated exactly) and its inner blocks."""
    starts = [0, 1, 5, 6, 9, 10]
    x = standard_normal(10, seed)
    for first, end in zip(starts[:-1], starts[1:]):
        x[first:end, :first] = 0.0
    blocks = [x[first:end, first:end] for first, end in zip(starts[1:-2], starts[2:-1])]
    if lower:
        x, blocks = x.T.copy(), [b.T for b in blocks]
    return permuted(x, seed + 1), [x[0, 0], x[9, 9]], blocks


@pytest.mark.parametrize("lower", [False, True])
def test_block_triangular_matrix_against_its_blocks(device, lower):
    # The outer 1 x 1 blocks are isolated exactly; the reference for the rest is the eigenvalues of
    # the inner blocks in float64, with the whole matrix's condition numbers.
    x, exact, blocks = block_triangular(lower, 11)
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    values = pytarvex.eigenvalues(upload(device, x))
    for e in exact:
        assert e in values.real[values.imag == 0] and e in np.diag(t)
    reference = np.concatenate([exact] + [np.linalg.eigvals(b.astype(np.float64)) for b in blocks])
    whole, conditions = conditioned_eigenvalues(x)
    matched = [conditions[np.argmin(np.abs(whole - r))] for r in reference]
    fractions = schur_accuracy(x, q, t, values, reference=(reference, np.array(matched)))
    assert max(fractions.values()) <= 1, fractions


@pytest.mark.parametrize("name, what", [("eigenvalues", "General eigenvalues"), ("schur", "Schur decomposition")])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("base", [np.ones((9, 9)), np.triu(np.ones((9, 9)))], ids=["dense", "triangular"])
def test_non_finite_input_is_refused_before_iterating(device, name, what, bad, base):
    x = base.astype(np.float32)
    x[4, 7] = bad
    raises_exactly(RuntimeError,
                   f"kernel dispatch failed: {what} failed: Storage error: Hessenberg input contains a non-finite value",
                   lambda: getattr(pytarvex, name)(upload(device, x)))
