"""`matexp` from Python on one CPU and on two: random [n, n] float32 matrices at two norms, timed
in child processes started under `taskset -c 0` and `taskset -c 0,1`.

The process-wide worker pool takes its size from the CPUs the process may use, so only a process
started on one CPU shows what matexp costs there. Each child prints, per matrix, the median wall
time of interleaved calls (ours, then SciPy's `linalg.expm` on the same data) and the CPU time
per call of the whole process (every thread of ours counts). SciPy's BLAS is held to one thread,
so its figure is the same serial work on either set. A row gives ours, SciPy's and their ratio
on each CPU set; the second row of a matrix adds one CPU's wall time over two CPUs'.
"""
import json
import os
import statistics
import subprocess
import sys
import time

SIZES = (64, 128, 256)
NORMS = (1.0, 100.0)
CPU_SETS = ("0", "0,1")
ROUNDS = 21
SETTLE_SECONDS = 0.005


def matrix(n, norm):
    import numpy as np

    x = np.random.default_rng(n).standard_normal((n, n))
    return (x * (norm / np.abs(x).sum(axis=1).max())).astype(np.float32)


def interleaved(runs, rounds):
    """Per run: the median wall time of one call, and the mean CPU time of the process from the
    call's start to the end of a pause after it. Idle workers spin a while before they park, so
    the pause gives a call's CPU figure its workers' tail, not the next call's."""
    walls = [[] for _ in runs]
    cpus = [0.0 for _ in runs]
    for _ in range(rounds):
        for k, run in enumerate(runs):
            wall, cpu = time.perf_counter(), time.process_time()
            run()
            walls[k].append(time.perf_counter() - wall)
            time.sleep(SETTLE_SECONDS)
            cpus[k] += time.process_time() - cpu
    return [(statistics.median(w), c / rounds) for w, c in zip(walls, cpus)]


def child():
    """Runs in the pinned process: one JSON line per matrix."""
    import numpy as np
    import scipy.linalg
    from threadpoolctl import threadpool_limits

    import pytarvex

    device = pytarvex.Device()
    with threadpool_limits(limits=1, user_api="blas"):
        for n in SIZES:
            for norm in NORMS:
                x = matrix(n, norm)
                a = pytarvex.Array.from_numpy(x.ravel(), device).reshape([n, n])

                def ours():
                    pytarvex.matexp(a).to_numpy()

                def peer():
                    scipy.linalg.expm(x)

                ours()
                peer()
                with np.errstate(all="ignore"):
                    (mine, mine_cpu), (theirs, theirs_cpu) = interleaved([ours, peer], ROUNDS)
                row = {"n": n, "norm": norm, "cpus": len(os.sched_getaffinity(0)),
                       "ours": mine, "ours_cpu": mine_cpu, "scipy": theirs, "scipy_cpu": theirs_cpu}
                print(json.dumps(row), flush=True)


def run_pinned(cpus):
    """The child's rows on CPU set `cpus`, keyed by (n, norm); the child inherits PYTHONPATH."""
    command = ["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__), "--child"]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    expected = len(cpus.split(","))
    if any(row["cpus"] != expected for row in rows):
        sys.exit(f"bench-python-matexp_cpus: taskset -c {cpus} left the child other than "
                 f"{expected} CPUs")
    return {(row["n"], row["norm"]): row for row in rows}


def main():
    print("bench-python-matexp_cpus: matexp of random float32 matrices in processes pinned to "
          "CPU 0 and to CPUs 0,1 (pytarvex host, SciPy expm on 1 thread); "
          "wall ms per call (CPU ms per call)")
    pinned = {cpus: run_pinned(cpus) for cpus in CPU_SETS}
    for n in SIZES:
        for norm in NORMS:
            for cpus in CPU_SETS:
                r = pinned[cpus][(n, norm)]
                line = (f"n {n:4d}  norm {norm:5.0f}  cpus {cpus:3s}"
                        f"   pytarvex {r['ours'] * 1e3:7.2f} ({r['ours_cpu'] * 1e3:7.2f})"
                        f"   scipy {r['scipy'] * 1e3:7.2f} ({r['scipy_cpu'] * 1e3:7.2f})"
                        f"   ratio {r['ours'] / r['scipy']:6.2f}x")
                if cpus == CPU_SETS[-1]:
                    one, two = pinned[CPU_SETS[0]][(n, norm)], r
                    line += (f"   1 cpu / 2 cpus: pytarvex {one['ours'] / two['ours']:5.2f}x"
                             f"  scipy {one['scipy'] / two['scipy']:5.2f}x")
                print(line)


if __name__ == "__main__":
    if sys.argv[1:] == ["--child"]:
        child()
    else:
        main()
