"""`matexp` from Python: the exponential of random [n, n] matrices at two norms.

Each row is ours beside SciPy's `linalg.expm` on the same float32 data in the same run (median
of interleaved calls), and the ratio ours / SciPy. Our steps run in double on the host and are
rounded once; SciPy works in float32 for float32 input. Its BLAS is held to one thread by
threadpoolctl (whatever the environment says), while ours runs on the process's worker pool.
"""
import statistics
import time

import numpy as np
import scipy.linalg
from threadpoolctl import threadpool_limits

import pytarvex


def interleaved_medians(runs, rounds):
    samples = [[] for _ in runs]
    for _ in range(rounds):
        for run, times in zip(runs, samples):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
    return [statistics.median(times) for times in samples]


def main():
    device = pytarvex.Device()
    print("bench-python-matexp: matexp of random float32 matrices (pytarvex host, SciPy expm on 1 thread)")
    for n in (16, 64, 256, 512, 1024):
        for norm in (1.0, 100.0):
            x = np.random.default_rng(n).standard_normal((n, n))
            x = (x * (norm / np.abs(x).sum(axis=1).max())).astype(np.float32)
            a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])

            def ours():
                pytarvex.matexp(a).to_numpy()

            ours()
            mine, peer = interleaved_medians([ours, lambda: scipy.linalg.expm(x)], 7)
            print(f"n {n:4d}  norm {norm:5.0f}   pytarvex {mine * 1e3:9.2f} ms   scipy {peer * 1e3:9.2f} ms"
                  f"   ratio {mine / peer:7.2f}x")


if __name__ == "__main__":
    with threadpool_limits(limits=1, user_api="blas"):
        main()
