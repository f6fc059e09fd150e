"""The module's spectral functions (svd, singular_values, symmetric_eigen, schur, eigenvalues) and
the accuracy of bidiagonalize: what the binding adds to the host routines, whose accuracy omnar-ops'
tests hold to its error analysis on many more inputs. Here: refusals with their exact texts, shapes
(empty ones too), the dtype and row-major layout of each returned factor, the order of the factors,
the complex64 eigenvalue array; exactly, on inputs whose structure makes the answer exact, where a
transposed or swapped factor shows with no tolerance at all; and a few randomised dense inputs
through the module, held to the host tests' bounds."""
import numpy as np
import pytest

import pytarvex
from helpers import Margins, download, draws, raises_exactly, run_python, symmetric_up_to_rounding, upload
from host_bounds import (EPS32, FLOAT32_TINY, bidiagonal_bounds, orthogonality, relative_residual, schur_bounds,
                         svd_bounds, value_error)

# ---- refusals ----------------------------------------------------------------------------------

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


# What each function's host route reports for a NaN or an infinity, checked before any work.
NON_FINITE = {
    "svd": "SVD decomposition failed: Storage error: SVD input contains a non-finite value",
    "singular_values": "Singular values failed: Storage error: SVD input contains a non-finite value",
    "symmetric_eigen": "Symmetric eigendecomposition failed: Storage error: symmetric eigensolver input contains a "
                       "non-finite value",
    "schur": "Schur decomposition failed: Storage error: Hessenberg input contains a non-finite value",
    "eigenvalues": "General eigenvalues failed: Storage error: Hessenberg input contains a non-finite value",
}


# A triangular matrix, whose search would isolate every eigenvalue, too; symmetric_eigen refuses it
# as unsymmetric first.
BASES = {"dense": np.ones((9, 9)), "triangular": np.triu(np.ones((9, 9)))}


@pytest.mark.parametrize("name, base", [(name, base) for name in NON_FINITE for base in BASES
                                        if not (name == "symmetric_eigen" and base == "triangular")])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_input_is_refused(device, name, base, bad):
    x = BASES[base].astype(np.float32)
    x[4, 7] = bad
    raises_exactly(RuntimeError, f"kernel dispatch failed: {NON_FINITE[name]}",
                   lambda: getattr(pytarvex, name)(upload(device, x)))


def test_symmetric_eigen_refuses_an_unsymmetric_matrix(device):
    raises_exactly(RuntimeError, "kernel dispatch failed: Symmetric eigendecomposition failed: Storage error: "
                                 "symmetric eigensolver input is not symmetric",
                   lambda: pytarvex.symmetric_eigen(upload(device, [[1.0, 2.0], [3.0, 4.0]])))


# svd refuses what numpy.linalg.matrix_rank counts as rank-deficient (a smallest singular value
# at most max(m, n)·eps times the largest), at any scale; singular_values returns the values, within
# the Weyl bound above.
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
    assert value_error(download(pytarvex.singular_values(a)), x) <= svd_bounds(min(x.shape))["values alone"]
    raises_exactly(RuntimeError, "kernel dispatch failed: SVD decomposition failed: Storage error: SVD input is "
                                 "rank-deficient", lambda: pytarvex.svd(a))


# ---- shapes: nothing, and order one --------------------------------------------------------------

@pytest.mark.parametrize("shape", [[0, 0], [3, 0], [0, 2]])
def test_svd_and_singular_values_of_an_empty_matrix(device, shape):
    u, s, vt = pytarvex.svd(upload(device, np.zeros(shape)))
    assert (u.shape, s.shape, vt.shape) == ([0, 0], [0], [0, 0])
    assert pytarvex.singular_values(upload(device, np.zeros(shape))).shape == [0]


def test_square_functions_of_nothing(device):
    nothing = upload(device, np.zeros((0, 0)))
    assert [part.shape for part in pytarvex.symmetric_eigen(nothing)] == [[0], [0, 0]]
    assert [part.shape for part in pytarvex.schur(nothing)] == [[0, 0], [0, 0]]
    values = pytarvex.eigenvalues(nothing)
    assert type(values) is np.ndarray and values.dtype == np.complex64 and values.shape == (0,)


# A 1 x 1 matrix: each factor exactly, a float32 Array of shape [1, 1] or [1] (the eigenvalues a
# complex64 NumPy array). The SVD's sign goes to U.
ORDER_ONE = {
    "svd": ([[1, 1], [1], [1, 1]], [[[-1.0]], [3.0], [[1.0]]]),
    "singular_values": ([[1]], [[3.0]]),
    "symmetric_eigen": ([[1], [1, 1]], [[-3.0], [[1.0]]]),
    "schur": ([[1, 1], [1, 1]], [[[1.0]], [[-3.0]]]),
    "eigenvalues": ([(1,)], [[-3.0]]),
}


@pytest.mark.parametrize("name", ORDER_ONE)
def test_order_one_exactly(device, name):
    shapes, expected = ORDER_ONE[name]
    result = getattr(pytarvex, name)(upload(device, [[-3.0]]))
    parts = list(result) if isinstance(result, tuple) else [result]
    assert [part.shape for part in parts] == shapes
    for part, value in zip(parts, expected):
        got = part if isinstance(part, np.ndarray) else download(part)
        assert got.dtype == (np.complex64 if name == "eigenvalues" else np.float32)
        np.testing.assert_array_equal(got, value)


# ---- exact by structure: the SVD and the symmetric eigen-decomposition ------------------------

# A diagonal matrix, or a rectangular one with a diagonal of distinct magnitudes: every reflection
# meets a column or row with at most one entry, which it leaves alone or negates, and the band has
# nothing off its diagonal, so the values come out exactly, sorted descending, their signs moved
# into U. U and Vt are signed permutations, U·diag(S)·Vt = A exactly, and the largest value, on
# the diagonal's second entry, comes first: U's first column and Vt's first row are unit vectors
# at index 1, so a factor transposed, or V in place of Vt, fails (the permutation is a 3-cycle).
DIAGONAL_SVD = {
    "square": np.diag([1.0, 3.0, 2.0]),
    "tall": np.eye(4, 3) * [1.0, -3.0, 2.0],
    "wide": np.eye(3, 4) * [[1.0], [3.0], [-2.0]],
}


@pytest.mark.parametrize("name", DIAGONAL_SVD)
def test_svd_of_a_diagonal_is_exact(device, name):
    x = DIAGONAL_SVD[name].astype(np.float32)
    m, n = x.shape
    u, s, vt = pytarvex.svd(upload(device, x))
    assert (u.shape, s.shape, vt.shape) == ([m, 3], [3], [3, n])
    u, s, vt = download(u), download(s), download(vt)
    np.testing.assert_array_equal(s, [3.0, 2.0, 1.0])
    np.testing.assert_array_equal(np.abs(u), np.eye(m, 3)[:, [1, 2, 0]])
    np.testing.assert_array_equal(np.abs(vt), np.eye(3, n)[[1, 2, 0]])
    np.testing.assert_array_equal((u.astype(np.float64) * s) @ vt, x)
    np.testing.assert_array_equal(download(pytarvex.singular_values(upload(device, x))), [3.0, 2.0, 1.0])


def test_symmetric_eigen_of_a_diagonal_matrix_sorts_it(device):
    # Nothing to rotate: the diagonal, ascending, with the unit vectors as columns in that order
    # (a 3-cycle, so V transposed fails).
    values, vectors = pytarvex.symmetric_eigen(upload(device, np.diag([3.0, -1.0, 2.0])))
    np.testing.assert_array_equal(download(values), [-1.0, 2.0, 3.0])
    np.testing.assert_array_equal(download(vectors), np.eye(3)[:, [1, 2, 0]])


# ---- exact by structure: the Schur form and the eigenvalues ------------------------------------

# Triangular structure: permuting moves values without rounding them, so the eigenvalues it
# isolates come out exactly, as NumPy's and SciPy's do.


def permuted(x, seed):
    p = np.random.default_rng(seed).permutation(x.shape[0])
    return x[np.ix_(p, p)]


def standard_normal(n, seed):
    return np.random.default_rng(seed).standard_normal((n, n), dtype=np.float32)


# (matrix, upper triangular: then it is its own Schur form, T = A and Q = I, and the read-out is its
# diagonal in order)
TRIANGULAR = {
    "tril_33": (np.tril(standard_normal(33, 0)), False),
    "permuted_triu_33": (permuted(np.triu(standard_normal(33, 1)), 2), False),
    "permuted_tril_40_1e30": (permuted(np.tril(standard_normal(40, 3)) * np.float32(1e30), 4), False),
    "permuted_triu_12_1e-30": (permuted(np.triu(standard_normal(12, 5)) * np.float32(1e-30), 6), False),
    "permuted_tril_with_a_zero_row": (
        permuted(np.tril(standard_normal(9, 7)) * (np.arange(9) != 4)[:, None], 8), False),
    "triu_3": (np.array([[3.0, 1.0, 2.0], [0.0, -1.0, 4.0], [0.0, 0.0, 2.0]], dtype=np.float32), True),
    "triu_33": (np.triu(standard_normal(33, 9)), True),
    "diagonal": (np.diag(np.array([3.0, -1.0, 0.0, 2.0, 5.0, -7.0], dtype=np.float32)), True),
    "zero": (np.zeros((5, 5), dtype=np.float32), True),
}


@pytest.mark.parametrize("name", TRIANGULAR)
def test_triangular_structure_gives_the_diagonal_exactly(device, name):
    # Q is a permutation P and T = PᵀXP bit for bit, upper triangular; the read-out is T's diagonal.
    # A random permutation is not its own transpose, so Q transposed fails, as do T transposed
    # (lower triangular) and the two swapped.
    x, upper = TRIANGULAR[name]
    n = x.shape[0]
    q, t = pytarvex.schur(upload(device, x))
    assert (q.shape, t.shape) == ([n, n], [n, n])
    q, t = download(q), download(t)
    p = np.argmax(q, axis=0)  # column j of Q is the unit vector at p[j]
    np.testing.assert_array_equal(q, np.eye(n, dtype=np.float32)[:, p])
    np.testing.assert_array_equal(np.triu(t), np.triu(x[np.ix_(p, p)]))
    np.testing.assert_array_equal(np.tril(t, -1), 0.0)
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(values, np.diag(t))
    np.testing.assert_array_equal(np.sort(values.real), np.sort(np.diag(x)))
    if upper:
        np.testing.assert_array_equal(t, x)
        np.testing.assert_array_equal(q, np.eye(n))
        np.testing.assert_array_equal(values, np.diag(x))


# A matrix already in real Schur form: 2 x 2 blocks [[a, b], [c, a]] with b·c < 0 on the diagonal,
# random entries above. Each Hessenberg reflection meets a column whose only entry below the
# diagonal is c, a power of two (or nothing): it negates a row and a column, or does nothing, with
# no rounding; the iteration finds the subdiagonal between blocks exactly zero and each block
# already in standard form. So Q = D = diag(±1) and T = D·A·D exactly. The read-out of a block is
# a ± i·√|b|·√|c|, exact here (|b| and |c| perfect squares), positive imaginary part first.
def expect_conjugate_pairs(values):
    """Each complex value comes with its positive imaginary part first, then its exact conjugate."""
    i = 0
    while i < len(values):
        if values[i].imag != 0:
            assert values[i].imag > 0 and i + 1 < len(values) and values[i + 1] == np.conj(values[i]), i
            i += 1
        i += 1


SCHUR_FORM_BLOCKS = [(1.5, -4.0, 1.0), (-0.75,), (-2.0, 9.0, -4.0), (0.5, -1.0, 1.0), (3.0,), (-1.25,)]


def schur_form(seed):
    """The matrix of SCHUR_FORM_BLOCKS under a random upper part, and its eigenvalues."""
    n = sum(2 if len(block) == 3 else 1 for block in SCHUR_FORM_BLOCKS)
    x = np.triu(standard_normal(n, seed))
    spectrum, i = [], 0
    for block in SCHUR_FORM_BLOCKS:
        if len(block) == 1:
            x[i, i] = block[0]
            spectrum.append(block[0])
            i += 1
            continue
        a, b, c = block
        x[i:i + 2, i:i + 2] = [[a, b], [c, a]]
        spectrum += [a + 1j * np.sqrt(-b * c), a - 1j * np.sqrt(-b * c)]
        i += 2
    return x, np.array(spectrum, dtype=np.complex64)


@pytest.mark.parametrize("seed", [10, 11])
def test_a_real_schur_form_is_its_own_up_to_signs(device, seed):
    x, spectrum = schur_form(seed)
    q, t = (download(part) for part in pytarvex.schur(upload(device, x)))
    d = np.diag(q)
    np.testing.assert_array_equal(q, np.diag(d))
    np.testing.assert_array_equal(np.abs(d), 1.0)
    np.testing.assert_array_equal(t, d[:, None] * x * d[None, :])
    values = pytarvex.eigenvalues(upload(device, x))
    np.testing.assert_array_equal(np.sort_complex(values), np.sort_complex(spectrum))
    expect_conjugate_pairs(values)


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


def rotation(angle):
    return np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])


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


# ---- dense input through the module, held to the host tests' bounds ----------------------------
#
# Each family takes draws(1) draws per size (OMNAR_TEST_DRAWS sets another count and prints the
# margins), each draw seeded by its family, size and number.


# Shapes past a tile of 8 in k, tall and wide (a wide A is decomposed through its transpose, so
# the binding's Vt comes from the host's U there); and rows at scales far from 1, where a test that
# decides on an absolute size (a rank, a small value) shows. At 1e-30 the entries' products are far
# below float32's normal range (the host scales such an input first); the bounds, relative to ‖A‖,
# stay above it (host_bounds.py), as each draw checks.
SVD_SHAPES = [(2, 3), (3, 2), (3, 5), (4, 4), (5, 3), (6, 6), (12, 5), (40, 30), (30, 40), (70, 65)]
FAR_SCALES = [1e-30, 1e-12, 1e19]
SVD_CASES = [(m, n, 1.0) for m, n in SVD_SHAPES] + [
    (m, n, scale) for scale in FAR_SCALES for m, n in [(12, 5), (30, 40), (70, 65)]]


def size_name(shape, scale):
    """A margin line's size: the shape, and the scale where it is not 1."""
    name = "x".join(str(extent) for extent in shape)
    return name if scale == 1.0 else f"{name}_{scale:g}"


@pytest.mark.parametrize("m, n, scale", SVD_CASES)
def test_svd_of_dense_matrices(device, m, n, scale):
    k = min(m, n)
    bounds = svd_bounds(k)
    with Margins("PythonSvd", size_name((m, n), scale)) as margins:
        for draw in range(draws(1)):
            # The same draws at every scale: at scale 1 the matrices these shapes have always used.
            x = (np.random.default_rng((21, m, n, draw)).uniform(-1.0, 1.0, (m, n)) * scale).astype(np.float32)
            assert EPS32 * np.linalg.norm(x.astype(np.float64)) > FLOAT32_TINY
            u, s, vt = pytarvex.svd(upload(device, x))
            assert (u.shape, s.shape, vt.shape) == ([m, k], [k], [k, n])
            u, s, vt = download(u), download(s), download(vt)
            assert np.all(np.diff(s) <= 0)
            margins.record("values", value_error(s, x), bounds["values"], draw)
            margins.record("values alone", value_error(download(pytarvex.singular_values(upload(device, x))), x),
                           bounds["values alone"], draw)
            margins.record("reconstruction", relative_residual(x, (u.astype(np.float64) * s) @ vt),
                           bounds["reconstruction"], draw)
            margins.record("U orthogonality", orthogonality(u), bounds["orthogonality"], draw)
            margins.record("V orthogonality", orthogonality(vt.T), bounds["orthogonality"], draw)


SCALES = [1e-30, 1e-19, 1e-12, 1.0, 1e9, 1e19, 1e30]


@pytest.mark.parametrize("scale", SCALES)
def test_bidiagonalize_at_every_scale(device, scale):
    # Draw 0 is the 9 x 4 matrix this case has always used.
    bounds = bidiagonal_bounds(9, 4)
    with Margins("PythonBidiagonal", f"9x4_{scale:g}") as margins:
        for draw in range(draws(1)):
            rng = np.random.default_rng(111 if draw == 0 else (22, draw))
            x = (rng.uniform(-1.0, 1.0, (9, 4)) * scale).astype(np.float32)
            u, b, v = pytarvex.bidiagonalize(upload(device, x))
            assert (u.shape, b.shape, v.shape) == ([9, 9], [9, 4], [4, 4])
            u, b, v = download(u), download(b), download(v)
            np.testing.assert_array_equal(b, np.triu(np.tril(b, 1)))  # upper bidiagonal, exactly
            margins.record("reconstruction", relative_residual(x, u.astype(np.float64) @ b @ v.T),
                           bounds["reconstruction"], draw)
            margins.record("U orthogonality", orthogonality(u), bounds["U orthogonality"], draw)
            margins.record("V orthogonality", orthogonality(v), bounds["V orthogonality"], draw)
            margins.record("values", value_error(np.linalg.svd(b.astype(np.float64), compute_uv=False), x),
                           bounds["values"], draw)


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
    bounds = svd_bounds(shape[1])
    assert reconstruction <= bounds["reconstruction"]
    assert max(u_orthogonality, v_orthogonality) <= bounds["orthogonality"]


def expect_standard_form(t):
    """T quasi-triangular: exactly zero two or more rows below the diagonal and between blocks; each
    2 x 2 block with equal diagonal entries and off-diagonal entries of opposite signs."""
    n = len(t)
    np.testing.assert_array_equal(np.tril(t, -2), 0.0)
    starts = np.flatnonzero(np.diag(t, -1))
    assert np.all(np.diff(starts) >= 2), "blocks of at most 2"
    for i in starts:
        assert i + 1 < n and t[i, i] == t[i + 1, i + 1] and t[i, i + 1] * t[i + 1, i] < 0, i


@pytest.mark.parametrize("n", [3, 6, 20])
def test_schur_of_dense_matrices(device, n):
    bounds = schur_bounds(n)
    with Margins("PythonSchur", n) as margins:
        for draw in range(draws(1)):
            x = np.random.default_rng((23, n, draw)).uniform(-1.0, 1.0, (n, n)).astype(np.float32)
            q, t = pytarvex.schur(upload(device, x))
            assert (q.shape, t.shape) == ([n, n], [n, n])
            q, t = download(q), download(t)
            expect_standard_form(t)
            margins.record("reconstruction", relative_residual(x, q.astype(np.float64) @ t @ q.T),
                           bounds["reconstruction"], draw)
            margins.record("orthogonality", orthogonality(q), bounds["orthogonality"], draw)


# The eigenvalues of a normal matrix A = Q·M·Qᵀ (Q orthogonal, M block diagonal) are M's, known in
# closed form. The read-out is exact for some A + E (backward stability); A + E = Q·M·Qᵀ + Δ + E
# with Δ the rounding of A to float32, and Q·M·Qᵀ has an orthonormal basis of eigenvectors, so every
# computed value lies within ‖Δ‖₂ + ‖E‖₂ of one of M's (Bauer-Fike), and where these discs are
# disjoint each holds exactly one (they move continuously from A's as E grows). The read-out forms
# no Q, so its ‖E‖₂ cannot be measured: its constant is. ‖E‖_F grows like √n·eps·‖A‖_F (the
# reductions' rounding analysis, beside relative_residual in test_support/dense.hpp), and the
# 2-norm of an error spread over every entry is about 2·‖E‖_F/√n, so ‖E‖₂ stays near c·eps·‖A‖_F
# at every order. Measured over 1000 draws per order (OMNAR_TEST_DRAWS=1000): beyond ‖Δ‖₂, the
# worst is 6.5, 7.1 and 6.9·eps·‖A‖_F at orders 5, 12 and 30.
READ_OUT = 21.0
EIGENVALUE_GAP = 0.01  # between any two of M's eigenvalues


def normal_matrix(n, rng):
    """A = Q·M·Qᵀ rounded to float32, Q·M·Qᵀ in float64, and M's eigenvalues: M holds 2 x 2 blocks
    [[a, −b], [b, a]] (eigenvalues a ± ib) and 1 x 1 blocks, every eigenvalue at least EIGENVALUE_GAP
    from the others, in the square [-1, 1]²."""
    m, spectrum = np.zeros((n, n)), []

    def separated(z):
        return all(abs(z - w) >= EIGENVALUE_GAP for w in spectrum)

    i = 0
    while i < n:
        pair = i + 1 < n and rng.uniform() < 0.6
        z = rng.uniform(-1.0, 1.0) + (1j * rng.uniform(EIGENVALUE_GAP / 2, 1.0) if pair else 0.0)
        if not (separated(z) and separated(np.conj(z))):
            continue
        if pair:
            m[i:i + 2, i:i + 2] = [[z.real, -z.imag], [z.imag, z.real]]
            spectrum += [z, np.conj(z)]
        else:
            m[i, i] = z.real
            spectrum.append(z)
        i += 1 + pair
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    exact = q @ m @ q.T
    return exact.astype(np.float32), exact, np.array(spectrum)


@pytest.mark.parametrize("n", [5, 12, 30])
def test_eigenvalues_of_normal_matrices(device, n):
    with Margins("PythonEigenvaluesOfNormalMatrices", n) as margins:
        for draw in range(draws(1)):
            x, exact, spectrum = normal_matrix(n, np.random.default_rng((24, n, draw)))
            values = pytarvex.eigenvalues(upload(device, x))
            assert values.dtype == np.complex64 and values.shape == (n,)
            expect_conjugate_pairs(values)
            radius = (np.linalg.norm(x.astype(np.float64) - exact, 2)
                      + READ_OUT * EPS32 * np.linalg.norm(x.astype(np.float64)))
            assert 2 * radius < EIGENVALUE_GAP
            distance = np.abs(values.astype(np.complex128)[:, None] - spectrum[None, :])
            # one computed value for each of M's: a lost or repeated one leaves a disc empty
            np.testing.assert_array_equal(np.sort(distance.argmin(axis=1)), np.arange(n))
            margins.record("read-out", distance.min(axis=1).max(), radius, draw)


# The symmetric eigen-decomposition (classical Jacobi rotations, omnar-ops' eigen.cpp), held here to
# its analysis; omnar-ops' own tests hold it to dsyev's values. Every rotation is backward stable
# (Higham, §19.6), so the computed Λ and V's orthogonal polar factor decompose some A + E exactly,
# E symmetric: each eigenvalue lies within ‖E‖₂ of A's, in order (Weyl), and ‖AV − VΛ‖_F is of
# ‖E‖_F's size. Each row and column of V passes a few sweeps' worth of rotations, O(n), whose
# roundings add up like a random walk (as in the reductions' analysis beside relative_residual in
# test_support/dense.hpp). Every entry of the working matrix is at most ‖A‖₂ (an orthogonal
# similarity keeps the 2-norm), so each of E's entries gathers a few roundings of at most
# eps·‖A‖₂, and an n × n error of entries that size has a 2-norm about 2√n times it (a random
# matrix's). The forms follow the worst over 1000 draws per order (OMNAR_TEST_DRAWS=1000) of the
# dense family below at n = 3, 5, 16 and 40, and of the one symmetric up to rounding, C·diag(d)·Cᵀ,
# at n = 8, 16 and 40 (scales 1 and 1e-30), whose norm gathers in a few directions:
# - values: |λ̂_i − λ_i| ≤ c·√n·eps·‖A‖₂, the worst 1.3, 1.7, 1.1 and 1.3·√n·eps·‖A‖₂ (dense) and
#   1.2, 1.3 and 1.4 (C·diag(d)·Cᵀ). A flat c·eps·‖A‖_F, which the dense family's spread error
#   allows (‖E‖₂ about 2‖E‖_F/√n there), falls short on C·diag(d)·Cᵀ: its worst there is
#   4.3·eps·‖A‖_F, against 2.7 on the dense family;
# - residual: ‖AV − VΛ‖_F / ‖A‖_F ≤ (a + b·√n)·eps, the worst 3.0, 3.3, 3.9 and 5.5·eps (dense), 3.6,
#   4.2 and 6.6·eps (C·diag(d)·Cᵀ): the last rotations' roundings at any order, and the random walk;
# - orthogonality: ‖VᵀV − I‖_F ≤ c·n^¾·eps, the worst 1.4, 1.6, 1.6 and 1.6·n^¾·eps (dense), 1.6,
#   1.6 and 1.7 (C·diag(d)·Cᵀ): slower than the n of the random walk, since the late rotations are
#   small and nearly exact.
SYMMETRIC_VALUES = 4.0
SYMMETRIC_RESIDUAL = (5.0, 1.6)  # a, b of (a + b·√n)·eps
SYMMETRIC_ORTHOGONALITY = 3.8


def symmetric_eigen_errors(x, reference, values, vectors):
    """Each check of the symmetric eigen-decomposition (values, vectors) of the float32 matrix x as
    (error, bound), against `reference`, the symmetric matrix it should decompose, in float64."""
    n = len(x)
    values, vectors = values.astype(np.float64), vectors.astype(np.float64)
    norm, norm_2 = np.linalg.norm(reference), np.linalg.norm(reference, 2)
    a, b = SYMMETRIC_RESIDUAL
    return {"values": (np.abs(values - np.linalg.eigvalsh(reference)).max(),
                       SYMMETRIC_VALUES * np.sqrt(n) * EPS32 * norm_2),
            "residual": (np.linalg.norm(reference @ vectors - vectors * values) / norm, (a + b * np.sqrt(n)) * EPS32),
            "orthogonality": (orthogonality(vectors), SYMMETRIC_ORTHOGONALITY * n ** 0.75 * EPS32)}


@pytest.mark.parametrize("n", [3, 5, 16, 40])
def test_symmetric_eigen_of_dense_matrices(device, n):
    with Margins("PythonSymmetricEigen", n) as margins:
        for draw in range(draws(1)):
            m = np.random.default_rng((25, n, draw)).uniform(-1.0, 1.0, (n, n))
            x = ((m + m.T) / 2).astype(np.float32)
            values, vectors = pytarvex.symmetric_eigen(upload(device, x))
            assert values.shape == [n] and vectors.shape == [n, n]
            values, vectors = download(values), download(vectors)
            assert np.all(np.diff(values) >= 0)
            for check, (error, bound) in symmetric_eigen_errors(x, x.astype(np.float64), values, vectors).items():
                margins.record(check, error, bound, draw)


# symmetric_eigen accepts a matrix symmetric up to rounding (the README: it refuses one that is not)
# and decomposes the mean of its two triangles, the nearest symmetric matrix: held to the bounds
# above against that mean. C·diag(d)·Cᵀ formed in float32 differs from its transpose by at most
# 0.6–3.2 eps of its largest entry (the routine allows 64), at every scale, so a routine that
# asked for symmetry bit for bit, or within an absolute difference, refuses it. At scales far
# from 1 a test on an absolute size (an eigenvalue flushed to zero) shows too. From order 8 on, a
# draw symmetric bit for bit is too rare to meet: each of the n(n − 1)/2 pairs rounds apart
# about half the time.
@pytest.mark.parametrize("scale", [1.0] + FAR_SCALES)
@pytest.mark.parametrize("n", [8, 16, 40])
def test_symmetric_eigen_of_a_matrix_symmetric_up_to_rounding(device, n, scale):
    with Margins("PythonSymmetricEigenUpToRounding", size_name((n,), scale)) as margins:
        for draw in range(draws(1)):
            x = symmetric_up_to_rounding(np.random.default_rng((27, n, draw)), n, scale)
            assert (x != x.T).any()
            assert EPS32 * np.linalg.norm(x.astype(np.float64)) > FLOAT32_TINY
            values, vectors = pytarvex.symmetric_eigen(upload(device, x))
            values, vectors = download(values), download(vectors)
            assert np.all(np.diff(values) >= 0)
            mean = (x.astype(np.float64) + x.T) / 2
            for check, (error, bound) in symmetric_eigen_errors(x, mean, values, vectors).items():
                margins.record(check, error, bound, draw)


def test_symmetric_eigen_of_the_exponential_of_a_symmetric_matrix(device):
    # The device's exponential of a symmetric matrix: positive definite, its eigenvalues from e^-3.5
    # to e^4.8. It comes out symmetric bit for bit today; should it not, the decomposition is that
    # of the mean of its two triangles (the case above).
    m = np.random.default_rng(26).uniform(-1.0, 1.0, (12, 12))
    e = download(pytarvex.matexp(upload(device, (m + m.T).astype(np.float32))))
    values, vectors = (download(part) for part in pytarvex.symmetric_eigen(upload(device, e)))
    for check, (error, bound) in symmetric_eigen_errors(e, (e.astype(np.float64) + e.T) / 2, values, vectors).items():
        assert error <= bound, f"{check}: {error / bound:.3g} of its bound"
