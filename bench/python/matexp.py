"""`matexp` from Python: the exponential of random [n, n] matrices at two norms, and of matrices
whose powers pass 2^500 (carried with a power-of-two exponent, in double or in long double).

Each row is ours beside SciPy's `linalg.expm` on the same float32 data in the same run (median
of interleaved calls), and the ratio ours / SciPy. Our steps run in double on the host and are
rounded once; SciPy works in float32 for float32 input. Its BLAS is held to one thread by
threadpoolctl (whatever the environment says), while ours runs on the process's worker pool.
Past 2^500 SciPy's float32 results are infinities and NaNs: its time is only a yardstick there.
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


def compare(device, label, x, rounds=7):
    a = pytarvex.Array.from_numpy(x.ravel(), device).reshape(list(x.shape))

    def ours():
        pytarvex.matexp(a).to_numpy()

    ours()
    with np.errstate(all="ignore"):
        mine, peer = interleaved_medians([ours, lambda: scipy.linalg.expm(x)], rounds)
    print(f"{label}   pytarvex {mine * 1e3:9.2f} ms   scipy {peer * 1e3:9.2f} ms   ratio {mine / peer:7.2f}x")


def past_double(n, kind):
    """Matrices whose powers pass 2^500: dense at norm 3000 (entries of one size, carried in
    double), lam I + s J near float's top and a triangular matrix with entries of magnitudes
    1e-30 to 1e30 (powers spanning past double's range, carried in long double)."""
    rng = np.random.default_rng(n)
    if kind == "dense":
        x = rng.standard_normal((n, n))
        return (x * (3000.0 / np.abs(x).sum(axis=1).max())).astype(np.float32)
    if kind == "nilpotent":
        return (-np.eye(n) + 3e38 * np.eye(n, k=1)).astype(np.float32)
    t = np.triu(rng.choice([-1.0, 1.0], (n, n)) * 10.0 ** rng.uniform(-30, 30, (n, n)), 1)
    return (t + np.diag(rng.uniform(-1500, 88, n))).astype(np.float32)


def main():
    device = pytarvex.Device()
    print("bench-python-matexp: matexp of random float32 matrices (pytarvex host, SciPy expm on 1 thread)")
    for n in (16, 64, 256, 512, 1024):
        for norm in (1.0, 100.0):
            x = np.random.default_rng(n).standard_normal((n, n))
            x = (x * (norm / np.abs(x).sum(axis=1).max())).astype(np.float32)
            compare(device, f"n {n:4d}  norm {norm:5.0f}", x)
    for kind, sizes in (("dense", (64, 256, 1024)), ("nilpotent", (16, 64)), ("triangular", (16, 64, 256))):
        for n in sizes:
            compare(device, f"n {n:4d}  {kind:10s}", past_double(n, kind), rounds=3)


if __name__ == "__main__":
    with threadpool_limits(limits=1, user_api="blas"):
        main()
