"""Moving test matrices to and from the device, a matrix symmetric up to rounding, checking exceptions
with their notes, running code in a fresh interpreter, and the draws and margins of randomised
accuracy checks."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import pytarvex


def upload(device, values, shape=None):
    """An Array holding `values` (any array-like), reshaped to `shape` or to the values' own shape."""
    values = np.ascontiguousarray(values, dtype=np.float32)
    array = pytarvex.Array.from_numpy(values.ravel(), device)
    return array.reshape(list(values.shape) if shape is None else shape)


def download(array):
    """The Array's elements as a NumPy array of its shape."""
    return array.to_numpy().reshape(array.shape)


def symmetric_up_to_rounding(rng, n, scale=1.0):
    """C·diag(d)·Cᵀ formed in float32 (C's entries and d's in [-1, 1], d times `scale`): the two
    triangles round their products apart, so the matrix is symmetric up to a few roundings of its
    largest entries, not bit for bit."""
    c = rng.uniform(-1.0, 1.0, (n, n)).astype(np.float32)
    d = (rng.uniform(-1.0, 1.0, n) * scale).astype(np.float32)
    return (c * d) @ c.T


def raises_exactly(exception, message, call, note=None):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]
    return caught.value


def run_python(code, timeout=120):
    """Runs `code` in a fresh interpreter that finds this one's pytarvex; a hang fails the test."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)


# How many draws a randomised accuracy check takes, and the margin each of its checks keeps, as
# omnar-ops' C++ tests do (test_support/draws.hpp): a check's usual count keeps the everyday run
# short; OMNAR_TEST_DRAWS=N gives every one N draws instead, and the run then ends by printing, for
# each check, one line
#     margin FAMILY SIZE CHECK RATIO
# with RATIO the bound over the worst correct result of the N draws (conftest.py prints them once
# pytest has stopped capturing output). The measurement a bound's constant rests on is this run.


def requested_draws():
    """The count OMNAR_TEST_DRAWS sets, a positive integer, or None."""
    text = os.environ.get("OMNAR_TEST_DRAWS", "")
    if text == "":
        return None
    if not (text.isascii() and text.isdigit()) or int(text) == 0:
        raise pytest.UsageError(f"OMNAR_TEST_DRAWS must be a positive count, not '{text}'")
    return int(text)


def draws(usual):
    """The draws a check takes: `usual`, or what OMNAR_TEST_DRAWS asks for."""
    requested = requested_draws()
    return usual if requested is None else requested


# The margin lines of this run, for conftest.py to print at its end.
MARGIN_LINES = []


class Margins:
    """The worst of each check over one family's draws at one size, in units of its bound. Used as a
    context manager: once the draws are done, every check's worst must be at most 1 (a NaN fails),
    and the failure names the draw; when margins are measured, each check leaves its margin line."""

    def __init__(self, family, size):
        self.family, self.size = family, size
        self.worst = {}  # check -> (error / bound, draw)

    def record(self, check, error, bound, draw):
        """Holds `error` to `bound` for the check named `check` on draw `draw`."""
        fraction = 0.0 if error == 0 else error / bound
        worst = self.worst.get(check)
        if worst is None or math.isnan(fraction) or (not math.isnan(worst[0]) and fraction > worst[0]):
            self.worst[check] = (fraction, draw)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if requested_draws() is not None:
            for check, (worst, _) in self.worst.items():
                ratio = math.inf if worst == 0 else 1 / worst
                MARGIN_LINES.append(" ".join(["margin", *(field(text) for text in (self.family, self.size, check)),
                                              f"{ratio:.3g}"]))
        if kind is None:
            beyond = {check: worst for check, worst in self.worst.items() if not worst[0] <= 1}
            assert not beyond, f"{self.family} {self.size}: " + "; ".join(
                f"{check} at {fraction:.3g} of its bound in draw {draw}" for check, (fraction, draw) in beyond.items())
        return False


def field(text):
    """`text` as one field of a margin line: spaces become underscores."""
    return str(text).replace(" ", "_").replace("\t", "_") or "-"
