"""Absurd and degenerate shapes: results the device could not hold, extents beyond the signed
range, sequences that claim more items than memory holds. Each is refused with an ordinary
exception before host memory is committed. These once crashed the process, stopped it with an
internal assertion or allocated gigabytes, so every case runs in its own interpreter."""
import json

import pytest

from helpers import run_python

LIMIT = 268435456  # the maximum buffer size the module asks of the device


def refused(what):
    return f"accelerator allocation failed: buffer of {what} exceeds the device's maximum buffer size of {LIMIT} bytes"


NO_LAYOUT = "kernel dispatch failed: layout rejected: Arithmetic overflow in layout calculations: " \
            "C-contiguous dimension conversion"

# The call runs after a small decomposition has warmed the device up, so what it adds to the peak
# resident set is its own.
CHILD = """
import json, resource
import pytarvex as pt

class ClaimsTooMuch:
    def __len__(self):
        return 2 ** 61
    def __getitem__(self, i):
        if i < 3:
            return 1.0
        raise IndexError

d = pt.Device()
E = pt.Array([], d)
pt.qr(pt.Array([3.0, 4.0], d).reshape([2, 1]))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    eval(CALL)
    outcome = ["returned", ""]
except BaseException as failure:
    outcome = [type(failure).__name__, str(failure)]
grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(json.dumps(outcome + [grown_kib // 1024]))
"""

CASES = [
    # Q (or U) is m x m: its size wrapped to 0 in 64 bits, or was several terabytes.
    ("pt.qr(E.reshape([2**32, 0]))", "RuntimeError", refused("4294967296 x 4294967296 elements of 4 bytes")),
    ("pt.qr(E.reshape([2**62, 0]))", "RuntimeError",
     refused("4611686018427387904 x 4611686018427387904 elements of 4 bytes")),
    ("pt.qr(E.reshape([2**31, 0]))", "RuntimeError", refused("4611686018427387904 elements of 4 bytes")),
    ("pt.qr(E.reshape([2**20, 0]))", "RuntimeError", refused("4398046511104 bytes")),
    ("pt.qr(E.reshape([10000, 0]))", "RuntimeError", refused("400000000 bytes")),
    ("pt.bidiagonalize(E.reshape([2**32, 0]))", "RuntimeError", refused("4294967296 x 4294967296 elements of 4 bytes")),
    ("pt.bidiagonalize(E.reshape([2**62, 0]))", "RuntimeError",
     refused("4611686018427387904 x 4611686018427387904 elements of 4 bytes")),
    ("pt.bidiagonalize(E.reshape([10000, 0]))", "RuntimeError", refused("400000000 bytes")),
    # Tall inputs: one column, a square factor of 1 GiB or 16 GiB.
    ("pt.qr(pt.Array.zeros(16384, d).reshape([16384, 1]))", "RuntimeError", refused("1073741824 bytes")),
    ("pt.col_piv_qr(pt.Array.zeros(16384, d).reshape([16384, 1]))", "RuntimeError", refused("1073741824 bytes")),
    ("pt.bidiagonalize(pt.Array.zeros(16384, d).reshape([16384, 1]))", "RuntimeError", refused("1073741824 bytes")),
    ("pt.qr(pt.Array.zeros(65536, d).reshape([65536, 1]))", "RuntimeError", refused("17179869184 bytes")),
    ("pt.col_piv_qr(pt.Array.zeros(65536, d).reshape([65536, 1]))", "RuntimeError", refused("17179869184 bytes")),
    ("pt.bidiagonalize(pt.Array.zeros(65536, d).reshape([65536, 1]))", "RuntimeError", refused("17179869184 bytes")),
    # A CSR matrix keeps rows + 1 row pointers even without a stored value.
    ("pt.SparseMatrix.from_dense(E.reshape([2**31, 0]))", "RuntimeError", refused("8589934596 bytes")),
    ("pt.SparseMatrix.from_dense(E.reshape([2**62, 0]))", "RuntimeError",
     refused("4611686018427387905 elements of 4 bytes")),
    ("pt.SparseMatrix.from_dense(E.reshape([2**26, 0]))", "RuntimeError", refused("268435460 bytes")),
    # No element, but an extent no stride can describe.
    ("pt.uniform_with_seed([2**63, 0], 0, 1, 1, d)", "RuntimeError", NO_LAYOUT),
    ("pt.normal_with_seed([0, 2**64 - 1], 0, 1, 1, d)", "RuntimeError", NO_LAYOUT),
    # A length no vector can hold is MemoryError, as in CPython's own list().
    ("pt.Array(ClaimsTooMuch(), d)", "MemoryError", ""),
    ("pt.Array([1.0], d).reshape(ClaimsTooMuch())", "MemoryError", ""),
    ("pt.uniform_with_seed(ClaimsTooMuch(), 0, 1, 1, d)", "MemoryError", ""),
]


@pytest.mark.parametrize("call, exception, message", CASES, ids=[case[0] for case in CASES])
def test_refused_cleanly_before_host_memory_is_committed(call, exception, message):
    done = run_python(f"CALL = {call!r}\n" + CHILD, timeout=60)
    assert done.returncode == 0, done.stderr
    kind, text, grown_mib = json.loads(done.stdout.splitlines()[-1])
    assert (kind, text) == (exception, message)
    assert grown_mib < 64


# A matrix without columns whose row pointers the device holds still works end to end.
def test_an_accepted_matrix_without_columns_multiplies():
    done = run_python("import pytarvex as pt\n"
                      "d = pt.Device()\n"
                      "E = pt.Array([], d)\n"
                      "m = pt.SparseMatrix.from_dense(E.reshape([2**20, 0]))\n"
                      "print(pt.spmv(m, E).len, pt.spmm(m, E.reshape([0, 3])).shape, m.to_dense().shape)\n"
                      "print(max(pt.spmv(m, E).tolist()))\n", timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["1048576 [1048576, 3] [1048576, 0]", "0.0"]
