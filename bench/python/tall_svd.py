"""`svd` of tall matrices from Python: the thin factors of [m, n] with m much larger than n.

Each row is ours beside NumPy's `linalg.svd(x, full_matrices=False)` on the same float32 data
in the same run (best of several calls), and the ratio ours / NumPy. NumPy's LAPACK runs on one
thread, as our host SVD does. Only U's n returned columns are ever formed, so the time grows
like m·n², not m²·n.
"""
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # read when NumPy loads its BLAS

import numpy as np  # noqa: E402  (after the thread count is set)

import pytarvex  # noqa: E402


def best_seconds(run, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    device = pytarvex.Device()
    print("bench-python-tall_svd: thin svd of tall float32 matrices (pytarvex host SVD through the device, NumPy on 1 thread)")
    for m, n in ((8192, 2), (65536, 1), (4000, 50), (2000, 200)):
        x = np.random.default_rng(m + n).standard_normal((m, n)).astype(np.float32)
        a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([m, n])

        def ours():
            u, s, vt = pytarvex.svd(a)
            vt.to_numpy()   # waits for every upload before it

        ours()
        mine = best_seconds(ours, 5)
        peer = best_seconds(lambda: np.linalg.svd(x, full_matrices=False), 5)
        print(f"[{m:6d}, {n:3d}]   pytarvex {mine * 1e3:9.2f} ms   numpy {peer * 1e3:9.2f} ms   ratio {mine / peer:7.2f}x")


if __name__ == "__main__":
    main()
