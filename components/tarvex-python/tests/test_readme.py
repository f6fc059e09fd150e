"""The README's Python examples run as written, and print what their comments say they print, so
the usage section cannot drift away from the module; its table of decompositions gives the parts,
shapes and types that each function returns, and the identities they satisfy."""
import json
import pathlib
import re

import numpy as np
import pytest

import pytarvex
from helpers import download, run_python, upload

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), flags=re.S | re.M)


def promised_output(code):
    """The comment after each print call: `print(z.tolist())  # [1.0, 3.0]` promises that line; a
    print whose line leaves no room for it has the comment on the line below."""
    pattern = r"^\s*print\(.*\)(?:\s+# (.*)|\n\s*# (.*))$"
    return [m[1] if m[1] is not None else m[2] for m in re.finditer(pattern, code, flags=re.M)]


def test_readme_examples_run_and_print_what_they_promise():
    code = "\n".join(python_blocks())
    promised = promised_output(code)
    assert promised, "the README lost its usage examples"
    done = run_python(code, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == promised


def decomposition_table():
    """{function: (its argument rule such as "m ≥ n", "" for none; its "returns" cell)} from the
    README's table of decompositions."""
    text = README.read_text(encoding="utf-8")
    rows = re.findall(r"^\| `(\w+)`(?: \(([^)]*)\))? \| ([^|]*?) \|", text, flags=re.M)
    return {name: (rule, returns) for name, rule, returns in rows}


# One part of a "returns" cell: `Q` [m, m] (an Array), `perm` n ints (a list of indices) or
# `w` NumPy complex64 (n,).
PART = re.compile(r"`(?P<name>\w+)` (?:\[(?P<shape>[mnk, ]*)\]|(?P<indices>[mnk]) ints"
                  r"|NumPy complex64 \((?P<complex64>[mnk]),\))")


# A "returns" cell's note for an A without rows or columns, where the general shapes do not hold:
# `(m or n zero: [0, 0], [0, 0], [])` gives each Array's shape and each list.
ZERO_EXTENT_NOTE = re.compile(r" \(m or n zero: (?P<parts>[^)]*)\)$")


def general_shape(part, sizes):
    """The shape that `part` of a "returns" cell gives an A of these sizes; [n] for n ints."""
    letters = part["shape"] if part["shape"] is not None else part["indices"] or part["complex64"]
    return [sizes[d] for d in re.findall(r"[mnk]", letters)]


def check_part(value, part, shape):
    """Whether `value` is what `part` of a "returns" cell says, at this shape; its values for the
    identities."""
    name = part["name"]
    if part["shape"] is not None:
        assert isinstance(value, pytarvex.Array), name
        assert value.shape == shape, name
        return download(value).astype(np.float64)
    if part["indices"] is not None:
        assert type(value) is list and all(type(i) is int for i in value), name
        assert sorted(value) == list(range(shape[0])), name
        return value
    assert isinstance(value, np.ndarray) and value.dtype == np.complex64, name
    assert list(value.shape) == shape, name
    return value


def unit_lower(x):
    return np.tril(x, -1) + np.eye(len(x))


def conjugate_pairs_lead_positive(w):
    """Each complex eigenvalue sits next to its conjugate, the one with + imaginary part first."""
    i, leads = 0, []
    while i < len(w):
        if w[i].imag != 0:
            leads.append(w[i].imag > 0 and np.isclose(w[i + 1], np.conj(w[i]), atol=1e-5))
            i += 1
        i += 1
    return leads


GENERAL = [[1, 2, 3], [4, 5, 6], [7, 8, 10]]
SPD = [[4, 2, 0.5], [2, 5, 1], [0.5, 1, 3]]
SYMMETRIC_INDEFINITE = [[0, 1, 2], [1, 0, 3], [2, 3, 0]]   # needs a 2 x 2 pivot block
RANK_TWO = [[1, 2, 3], [2, 4, 6], [4, 5, 6]]
TALL = [[1, 2, 0], [3, 4, 1], [5, 7, 2], [0, 1, 8]]
WIDE = [[1, 2, 0, 3], [3, 4, 1, 0], [5, 7, 2, 1]]
COMPLEX_PAIR = [[1, -2, 0.5], [3, 1, 1], [0.5, 0.25, 2]]
I3, I4 = np.eye(3), np.eye(4)

# (function, A, the pairs (ours, NumPy's) that the row's identity makes equal). The products run in
# float64 on the host; where NumPy computes the same values, NumPy gives them.
ROWS = [
    ("cholesky", SPD, lambda A, L: [(L @ L.T, A), (L, np.tril(L))]),
    ("lu", GENERAL, lambda A, L, U, perm: [(L @ U, A[perm]), (L, unit_lower(L)), (U, np.triu(U))]),
    ("qr", TALL, lambda A, Q, R: [(Q @ R, A), (Q.T @ Q, I4), (R, np.triu(R))]),
    ("col_piv_qr", RANK_TWO, lambda A, Q, R, perm: [(Q @ R, A[:, perm]), (Q.T @ Q, I3), (R, np.triu(R))]),
    ("full_piv_lu", RANK_TWO, lambda A, L, U, row_perm, col_perm: [
        (L @ U, A[row_perm][:, col_perm]), (L, unit_lower(L)), (U, np.triu(U)), (U[2], np.zeros(3))]),
    ("bunch_kaufman", SYMMETRIC_INDEFINITE, lambda A, L, D, perm: [
        (L @ D @ L.T, A[perm][:, perm]), (L, unit_lower(L)), (D, np.triu(np.tril(D, 1), -1)), (D, D.T)]),
    ("hessenberg", GENERAL, lambda A, Q, H: [(Q @ H @ Q.T, A), (Q.T @ Q, I3), (H, np.triu(H, -1))]),
    ("bidiagonalize", TALL, lambda A, U, B, V: [
        (U @ B @ V.T, A), (U.T @ U, I4), (V.T @ V, I3), (B, np.triu(np.tril(B, 1)))]),
    ("svd", WIDE, lambda A, U, S, Vt: [(U * S @ Vt, A), (S, np.linalg.svd(A, compute_uv=False))]),
    ("svd", TALL, lambda A, U, S, Vt: [(U * S @ Vt, A), (S, np.linalg.svd(A, compute_uv=False))]),
    ("singular_values", WIDE, lambda A, S: [(S, np.linalg.svd(A, compute_uv=False))]),
    ("singular_values", RANK_TWO, lambda A, S: [(S, np.linalg.svd(A, compute_uv=False))]),
    ("symmetric_eigen", SYMMETRIC_INDEFINITE, lambda A, w, V: [
        (A @ V, V * w), (w, np.linalg.eigvalsh(A)), (V.T @ V, I3)]),
    ("schur", COMPLEX_PAIR, lambda A, Q, T: [(Q @ T @ Q.T, A), (Q.T @ Q, I3), (T, np.triu(T, -1))]),
    ("eigenvalues", COMPLEX_PAIR, lambda A, w: [
        (np.sort_complex(w), np.sort_complex(np.linalg.eigvals(A))), (conjugate_pairs_lead_positive(w), [True])]),
]


def call_row(device, name, A):
    """The parts of the row's "returns" cell, and what the function returns for A, one per part."""
    parts = list(PART.finditer(decomposition_table()[name][1]))
    result = getattr(pytarvex, name)(upload(device, A))
    results = result if len(parts) > 1 else (result,)
    assert isinstance(results, tuple) and len(results) == len(parts)
    return parts, results


def test_readme_table_has_a_row_per_decomposition():
    assert list(decomposition_table()) == list(dict.fromkeys(name for name, _, _ in ROWS))


@pytest.mark.parametrize("name, matrix, identity",
                         [pytest.param(*row, id=f"{row[0]}-{np.shape(row[1])}") for row in ROWS])
def test_readme_table_row_holds(device, name, matrix, identity):
    A = np.array(matrix, dtype=np.float32)
    m, n = A.shape
    sizes = {"m": m, "n": n, "k": min(m, n)}
    parts, results = call_row(device, name, A)
    values = [check_part(value, part, general_shape(part, sizes)) for value, part in zip(results, parts)]
    for ours, reference in identity(A.astype(np.float64), *values):
        np.testing.assert_allclose(ours, reference, atol=1e-4 * np.abs(A).max())


# The shapes without rows or columns that each argument rule of the table lets in.
ZERO_EXTENT_SHAPES = {"square": [(0, 0)], "square, symmetric": [(0, 0)], "m ≥ n": [(0, 0), (3, 0)],
                      "": [(0, 0), (3, 0), (0, 3)]}


@pytest.mark.parametrize("name, shape", [pytest.param(name, shape, id=f"{name}-{shape}")
                                         for name, (rule, _) in decomposition_table().items()
                                         for shape in ZERO_EXTENT_SHAPES[rule]])
def test_readme_table_row_holds_without_rows_or_columns(device, name, shape):
    """The row's note on an A with m or n zero, where it has one, else its general shapes."""
    m, n = shape
    parts, results = call_row(device, name, np.zeros(shape))
    note = ZERO_EXTENT_NOTE.search(decomposition_table()[name][1])
    if note is None:
        shapes = [general_shape(part, {"m": m, "n": n, "k": min(m, n)}) for part in parts]
    else:
        listed = [json.loads(item) for item in re.findall(r"\[[\d, ]*\]", note["parts"])]
        assert len(listed) == len(parts), note[0]
        shapes = [item if part["shape"] is not None else [len(item)] for item, part in zip(listed, parts)]
    for value, part, part_shape in zip(results, parts, shapes):
        check_part(value, part, part_shape)
