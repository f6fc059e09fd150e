"""The host library's accuracy bounds, mirrored from omnar-ops' tests for the dense cases that go
through the module, and the measures they hold: test_spectral.py and test_decomposition.py use
them. Each bound comes from the omnar-ops test named beside it, whose comments give the analysis
and the measurement behind its constant; keep them in step with it. k = min(m, n); norms in
float64.

Every bound is relative to ‖A‖ (or scale-free, for orthogonality), so it holds at any scale as
long as eps·‖A‖ stays above float32's smallest normal number: then the outputs' entries of that
size are normal floats, rounded relative to their size like the inputs. The scaled cases of the
tests keep to that range (from 1e-30: eps·‖A‖ ≥ 1e-37 > 1.2e-38)."""
import numpy as np

EPS32 = float(np.finfo(np.float32).eps)
FLOAT32_TINY = float(np.finfo(np.float32).tiny)  # the smallest normal float32

# svd_test.cpp, reconstruction_bound, orthogonality_bound, decomposition_value_bound and
# value_bound: ‖A − U·diag(S)·Vᵀ‖_F ≤ (a + b·√k)·eps·‖A‖_F, ‖UᵀU − I‖_F and ‖VᵀV − I‖_F ≤
# (a + b·k)·eps, svd's values within (a + b·√k)·eps·‖A‖₂ of A's (Weyl, with the backward error's
# bound) and singular_values' within c·eps·‖A‖₂.
SVD_RECONSTRUCTION, SVD_ORTHOGONALITY, SVD_VALUES, SVD_VALUES_ALONE = (8.5, 2.5), (9.0, 2.6), (8.0, 1.6), 6.0
# bidiagonal_test.cpp, BidiagonalReduction: ‖A − U·B·Vᵀ‖_F ≤ 9.5·eps·‖A‖_F at every shape,
# ‖QᵀQ − I‖_F ≤ (7 + 2.5·√p·n^¼)·eps for a factor of order p (U: m, V: n), and every value of B
# within 8.5·eps·‖A‖₂ of A's (Weyl, with the bound on the backward error).
BIDIAGONAL_RECONSTRUCTION, BIDIAGONAL_VALUES = 9.5, 8.5
BIDIAGONAL_ORTHOGONALITY = (7.0, 2.5)
# hessenberg_test.cpp, reconstruction_bound and orthogonality_bound: ‖A − Q·H·Qᵀ‖_F ≤
# (a + b·√n)·eps·‖A‖_F and ‖QᵀQ − I‖_F ≤ c·n^¾·eps.
HESSENBERG_RECONSTRUCTION, HESSENBERG_ORTHOGONALITY = (12.0, 1.2), 6.5
# schur_oracle.hpp, reconstruction_bound and orthogonality_bound: ‖Q·T·Qᵀ − A‖_F ≤
# (a + b·√n)·eps·‖A‖_F and ‖QᵀQ − I‖_F ≤ (a + b·n)·eps.
SCHUR_RECONSTRUCTION, SCHUR_ORTHOGONALITY = (60.0, 3.5), (70.0, 4.8)


def svd_bounds(k):
    (ra, rb), (oa, ob), (va, vb) = SVD_RECONSTRUCTION, SVD_ORTHOGONALITY, SVD_VALUES
    return {"reconstruction": (ra + rb * np.sqrt(k)) * EPS32, "orthogonality": (oa + ob * k) * EPS32,
            "values": (va + vb * np.sqrt(k)) * EPS32, "values alone": SVD_VALUES_ALONE * EPS32}


def bidiagonal_bounds(m, n):
    a, b = BIDIAGONAL_ORTHOGONALITY
    return {"reconstruction": BIDIAGONAL_RECONSTRUCTION * EPS32,
            "U orthogonality": (a + b * np.sqrt(m) * n ** 0.25) * EPS32,
            "V orthogonality": (a + b * np.sqrt(n) * n ** 0.25) * EPS32,
            "values": BIDIAGONAL_VALUES * EPS32}


def hessenberg_bounds(n):
    a, b = HESSENBERG_RECONSTRUCTION
    return {"reconstruction": (a + b * np.sqrt(n)) * EPS32,
            "orthogonality": HESSENBERG_ORTHOGONALITY * n ** 0.75 * EPS32}


def schur_bounds(n):
    (ra, rb), (oa, ob) = SCHUR_RECONSTRUCTION, SCHUR_ORTHOGONALITY
    return {"reconstruction": (ra + rb * np.sqrt(n)) * EPS32,
            "orthogonality": (oa + ob * n) * EPS32}


def relative_residual(a, product):
    """‖product − A‖_F / ‖A‖_F in float64 (a zero A must be reproduced exactly)."""
    a, product = np.asarray(a, dtype=np.float64), np.asarray(product, dtype=np.float64)
    difference, norm = np.linalg.norm(product - a), np.linalg.norm(a)
    return difference / norm if norm > 0 else (0.0 if difference == 0 else np.inf)


def orthogonality(q):
    """‖QᵀQ − I‖_F of Q's columns, in float64."""
    q = np.asarray(q, dtype=np.float64)
    return np.linalg.norm(q.T @ q - np.eye(q.shape[1]))


def value_error(values, x):
    """max |s_i − σ_i| / σ₁ over NumPy's float64 singular values σ of the float32 data x (0 when
    both are all 0)."""
    reference = np.linalg.svd(np.asarray(x, dtype=np.float64), compute_uv=False)
    worst = np.abs(np.asarray(values, dtype=np.float64) - reference).max(initial=0.0)
    return worst / reference[0] if reference[0] > 0 else (0.0 if worst == 0 else np.inf)
