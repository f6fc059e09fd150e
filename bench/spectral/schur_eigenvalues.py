"""`schur` and `eigenvalues` from Python against SciPy at n = 256, 512, 1024.

The peers are `scipy.linalg.schur` (sgees with Schur vectors) and `scipy.linalg.eigvals`
(sgeev without vectors) on the same float32 matrix, OpenBLAS on one thread, as our host
routines run on one. Rounds interleave ours and SciPy's calls; each figure is the median over
the rounds, with the ratio ours / SciPy. The growth column is ours at n over ours at the first
n (n³ alone would give 8 and 64). `--sizes 256,512` and `--rounds 3` choose other runs.
"""
import argparse
import os
import statistics

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # read when SciPy loads its BLAS

import numpy as np  # noqa: E402  (after the thread count is set)
import scipy.linalg  # noqa: E402

import pytarvex  # noqa: E402
from timing import seconds  # noqa: E402



def measure(device, n, rounds):
    x = np.random.default_rng(n).uniform(-1.0, 1.0, (n, n)).astype(np.float32)
    a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])
    pairs = {
        "schur": (lambda: pytarvex.schur(a)[1].to_numpy(),   # waits for both uploads
                  lambda: scipy.linalg.schur(x, output="real")),
        "eigenvalues": (lambda: pytarvex.eigenvalues(a),
                        lambda: scipy.linalg.eigvals(x, check_finite=False)),
    }
    samples = {name: ([], []) for name in pairs}
    for _ in range(rounds):
        for name, (ours, peer) in pairs.items():
            samples[name][0].append(seconds(ours))
            samples[name][1].append(seconds(peer))
    return {name: (statistics.median(o), statistics.median(p)) for name, (o, p) in samples.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="256,512,1024")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    device = pytarvex.Device()
    print("bench-spectral-schur_eigenvalues: pytarvex host routines against scipy.linalg "
          "(float32, OpenBLAS 1 thread), medians of interleaved rounds")
    print(f"{'routine':12s} {'n':>5s} {'ours ms':>10s} {'scipy ms':>10s} {'ratio':>7s} {'growth':>7s}")
    first = {}
    for n in sizes:
        for name, (mine, peer) in measure(device, n, args.rounds).items():
            first.setdefault(name, mine)
            print(f"{name:12s} {n:5d} {mine * 1e3:10.1f} {peer * 1e3:10.1f} {mine / peer:7.2f} "
                  f"{mine / first[name]:7.1f}", flush=True)


if __name__ == "__main__":
    main()
