"""`matexp` from Python: the exponential of random [n, n] matrices at two norms, and of matrices
whose powers pass 2^500: dense at norm 3000 and growth chains (the last squarings carried in
double under one power-of-two exponent), and graded triangular matrices, some with eigenvalues
up to 3e38, and the chain -I + 3e38 J, permuted (every entry carried with its own exponent).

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
    """Matrices whose powers pass 2^500: dense at norm 3000 (entries of one size); the growth
    chain -I + 1e3 J and the chain -I + 3e38 J (J the shift), symmetrically permuted; a triangular
    matrix with its diagonal in [-1500, 88] and entries of magnitudes 1e-30 to 1e30 above it,
    permuted, and the same with 3e38 and 1e6 among its diagonal entries."""
    rng = np.random.default_rng(n)
    if kind == "dense":
        x = rng.standard_normal((n, n))
        return (x * (3000.0 / np.abs(x).sum(axis=1).max())).astype(np.float32)
    if kind in ("growth chain", "chain 3e38"):
        x = -np.eye(n) + (1e3 if kind == "growth chain" else 3e38) * np.eye(n, k=1)
    else:
        x = np.triu(rng.choice([-1.0, 1.0], (n, n)) * 10.0 ** rng.uniform(-30, 30, (n, n)), 1)
        diagonal = rng.uniform(-1500, 88, n)
        if kind == "graded huge":
            diagonal[n // 3], diagonal[2 * n // 3] = 3e38, 1e6
        x += np.diag(diagonal)
    p = rng.permutation(n)
    return x[p][:, p].astype(np.float32)


def main():
    device = pytarvex.Device()
    print("bench-python-matexp: matexp of random float32 matrices (pytarvex host, SciPy expm on 1 thread)")
    for n in (16, 64, 256, 512, 1024):
        for norm in (1.0, 100.0):
            x = np.random.default_rng(n).standard_normal((n, n))
            x = (x * (norm / np.abs(x).sum(axis=1).max())).astype(np.float32)
            compare(device, f"n {n:4d}  norm {norm:5.0f}", x)
    for kind, sizes in (("dense", (64, 256, 1024)), ("growth chain", (300, 600, 1000)),
                        ("chain 3e38", (64, 300, 600)), ("graded", (64, 300, 600)),
                        ("graded huge", (64, 300, 600))):
        for n in sizes:
            compare(device, f"n {n:4d}  {kind:12s}", past_double(n, kind), rounds=3)


if __name__ == "__main__":
    with threadpool_limits(limits=1, user_api="blas"):
        main()
