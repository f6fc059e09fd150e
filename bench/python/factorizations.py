"""`lu` and `qr` from Python: the blocked factorizations through the module, factors returned.

Each row is ours beside SciPy's `linalg.lu` / `linalg.qr` on the same float32 data in the same
run (single-threaded LAPACK), and the ratio ours / SciPy. A figure is the median of interleaved
rounds (ours, then SciPy's, per round) on warm pipelines; ours runs from the call to the read-back
of the last factor returned, which waits for every update and upload queued before it.
"""
import os
import statistics
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # read when NumPy loads its BLAS

import numpy as np  # noqa: E402  (after the thread count is set)
import scipy.linalg  # noqa: E402

import pytarvex  # noqa: E402

ROUNDS = 21


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def interleaved_medians(ours, peer):
    ours()
    peer()
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(seconds(ours))
        theirs.append(seconds(peer))
    return statistics.median(mine), statistics.median(theirs)


def main():
    device = pytarvex.Device()
    print("bench-python-factorizations: lu and qr of square float32 matrices "
          f"(median of {ROUNDS} interleaved rounds; SciPy on 1 thread)")
    for n in (150, 512):
        rng = np.random.default_rng(n)
        x = rng.standard_normal((n, n)).astype(np.float32)
        a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])

        def ours_lu():
            pytarvex.lu(a)[1].to_numpy()

        def ours_qr():
            pytarvex.qr(a)[1].to_numpy()

        for name, ours, peer in (
            ("lu", ours_lu, lambda: scipy.linalg.lu(x)),
            ("qr", ours_qr, lambda: scipy.linalg.qr(x)),
        ):
            mine, theirs = interleaved_medians(ours, peer)
            print(f"{name} [{n:4d}, {n:4d}]   pytarvex {mine * 1e3:8.2f} ms   "
                  f"scipy {theirs * 1e3:8.2f} ms   ratio {mine / theirs:6.2f}x")


if __name__ == "__main__":
    main()
