"""`svd` of square Gaussian matrices from Python: time and accuracy beside float32 LAPACK.

Each row is ours beside SciPy's `linalg.svd` on the same float32 data (sgesdd, the float32
peer; NumPy would compute in float64) in the same run, with the ratio ours / SciPy: the time
(median of interleaved calls) and the largest singular value error against float64, in units of
eps·s_max (median over a few draws). SciPy's LAPACK runs on one thread, as our host SVD does.
"""
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # read when NumPy loads its BLAS

import numpy as np  # noqa: E402  (after the thread count is set)
import scipy.linalg  # noqa: E402

import pytarvex  # noqa: E402

EPS32 = float(np.finfo(np.float32).eps)


def value_error(s, x):
    reference = np.linalg.svd(x.astype(np.float64), compute_uv=False)
    return np.abs(np.asarray(s, dtype=np.float64) - reference).max() / (EPS32 * reference[0])


def main():
    device = pytarvex.Device()
    print("bench-python-square_svd: svd of square float32 Gaussian matrices (pytarvex host SVD through the device, SciPy sgesdd on 1 thread)")
    for n in (128, 256, 512):
        mine, peer, mine_error, peer_error = [], [], [], []
        for draw in range(5):
            x = np.random.default_rng(n + draw).standard_normal((n, n)).astype(np.float32)
            a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])
            start = time.perf_counter()
            u, s, vt = pytarvex.svd(a)
            vt.to_numpy()   # waits for every upload before it
            mine.append(time.perf_counter() - start)
            start = time.perf_counter()
            theirs = scipy.linalg.svd(x, full_matrices=False)
            peer.append(time.perf_counter() - start)
            mine_error.append(value_error(s.to_numpy(), x))
            peer_error.append(value_error(theirs[1], x))
        t, tp = np.median(mine), np.median(peer)
        e, ep = np.median(mine_error), np.median(peer_error)
        print(f"[{n:4d}, {n:4d}]   pytarvex {t * 1e3:8.2f} ms  {e:5.2f} eps   "
              f"scipy {tp * 1e3:8.2f} ms  {ep:5.2f} eps   ratio {t / tp:6.2f}x  {e / ep:5.2f}x")


if __name__ == "__main__":
    main()
