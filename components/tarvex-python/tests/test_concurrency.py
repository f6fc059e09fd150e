"""Many threads reading back from one device at once: every read-back succeeds with its own data."""
import threading

import numpy as np
import pytest

import pytarvex
from helpers import download, upload

THREADS = 8
ROUNDS = 60


def read_backs(device, seed):
    """Read-backs of several kinds on this thread's own arrays, each with NumPy's answer."""
    rng = np.random.default_rng(seed)
    values = rng.uniform(-1.0, 1.0, 37).astype(np.float32)
    matrix = (rng.uniform(-1.0, 1.0, (4, 4)) + 4.0 * np.eye(4)).astype(np.float32)
    lines = rng.uniform(-1.0, 1.0, (300, 3)).astype(np.float32)
    a, m, rows = upload(device, values), upload(device, matrix), upload(device, lines)
    return [
        (lambda: download(rows.cumsum(1)), lambda got: np.array_equal(got, np.cumsum(lines, axis=1))),
        (lambda: download(rows.cumsum(0)),
         lambda got: np.allclose(got, np.cumsum(lines.astype(np.float64), axis=0), rtol=1e-5, atol=1e-4)),
        (lambda: a.to_numpy(), lambda got: np.array_equal(got, values)),
        (lambda: a.tolist(), lambda got: got == values.tolist()),
        (lambda: m.det().tolist()[0], lambda got: np.isclose(got, np.linalg.det(matrix), rtol=1e-4)),
        (lambda: download(pytarvex.lu(m)[1]),
         lambda got: np.allclose(np.abs(np.diag(got)).prod(), abs(np.linalg.det(matrix)), rtol=1e-4)),
        (lambda: download(pytarvex.singular_values(m)),
         lambda got: np.allclose(got, np.linalg.svd(matrix, compute_uv=False), rtol=1e-4)),
    ]


def test_threads_reading_back_from_one_device_all_succeed(device):
    failures = []

    def work(seed):
        try:
            checks = read_backs(device, seed)
            for _ in range(ROUNDS):
                for call, right in checks:
                    if not right(call()):
                        failures.append("wrong result")
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(seed,), daemon=True) for seed in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
