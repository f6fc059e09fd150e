"""`symmetric_eigen` and `pinv` from Python beside SciPy's `eigh` and `pinv` on one thread.

Both of ours run on the host (classical Jacobi, and the pseudo-inverse from a one-sided Jacobi
SVD); SciPy runs LAPACK's ssyevd and sgesdd on the same float32 data. Calls of ours and SciPy's
alternate round by round on the shared, noisy machine, and each figure is the median of its
rounds; the ratio is ours / SciPy's. `--sizes 512` picks the orders, `--rounds 5` the rounds,
`--only eigh` or `--only pinv` one of the two.
"""
import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # read when NumPy loads its BLAS

import numpy as np  # noqa: E402  (after the thread count is set)
import scipy.linalg  # noqa: E402

import pytarvex  # noqa: E402
from timing import interleaved_medians  # noqa: E402




def cases(device, n):
    rng = np.random.default_rng(n)
    x = rng.uniform(-1.0, 1.0, (n, n)).astype(np.float32)
    sym = np.triu(x) + np.triu(x, 1).T
    a_sym = pytarvex.Array.from_numpy(sym.ravel(), device).reshape([n, n])
    a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])

    def eigh_ours():
        values, vectors = pytarvex.symmetric_eigen(a_sym)
        vectors.to_numpy()   # waits for every upload before it

    def pinv_ours():
        pytarvex.pinv(a).to_numpy()

    yield "eigh", eigh_ours, lambda: scipy.linalg.eigh(sym)
    yield "pinv", pinv_ours, lambda: scipy.linalg.pinv(x)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[256, 512, 1024])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["eigh", "pinv"])
    args = parser.parse_args()
    device = pytarvex.Device()
    print("bench-spectral-jacobi: symmetric_eigen and pinv (pytarvex host Jacobi through the device) "
          "against scipy.linalg.eigh and pinv on 1 thread, float32, medians of interleaved rounds")
    for n in args.sizes:
        for name, ours, peer in cases(device, n):
            if args.only and name != args.only:
                continue
            ours()   # first call: device start-up and kernel compilation
            peer()
            mine, theirs = interleaved_medians(ours, peer, args.rounds)
            print(f"{name:5s} n={n:5d}   pytarvex {mine * 1e3:10.1f} ms   scipy {theirs * 1e3:8.1f} ms"
                  f"   ratio {mine / theirs:6.1f}x", flush=True)


if __name__ == "__main__":
    main()
