"""Long axis sums and the L2 norm from Python, each beside NumPy on the same float32 data.

Axis sums: `sum_axis` on [4096, 4096] along both axes and on one long line ([2^24, 1] along axis
0, [1, 2^24] along axis 1), against `x.sum(axis)`. The L2 norm at n = 2^24 against
`np.linalg.norm`, and beside our own full `sum` of the same array (the norm reads the input once,
as the sum does). Rounds of ours and the peers interleave and each figure is the median; a timed
call ends with a download of its one-element or one-line result, which waits for the GPU.
"""
import statistics
import time

import numpy as np

import pytarvex

ROUNDS = 9


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def interleaved(contenders):
    """Median seconds of each contender, their rounds interleaved."""
    samples = {name: [] for name in contenders}
    for _ in range(ROUNDS):
        for name, run in contenders.items():
            samples[name].append(seconds(run))
    return {name: statistics.median(values) for name, values in samples.items()}


def bench_axis_sums(device):
    rng = np.random.default_rng(1)
    for shape, axis in (((4096, 4096), 0), ((4096, 4096), 1), ((1 << 24, 1), 0), ((1, 1 << 24), 1)):
        x = rng.standard_normal(shape).astype(np.float32)
        a = pytarvex.Array.from_numpy(x.ravel(), device).reshape(list(shape))
        a.sum_axis(axis).to_numpy()  # builds the pipeline
        times = interleaved({"ours": lambda: a.sum_axis(axis).to_numpy(),
                             "numpy": lambda: x.sum(axis=axis)})
        label = f"sum_axis {shape[0]}x{shape[1]} axis {axis}"
        print(f"{label:34s} pytarvex {times['ours'] * 1e3:8.2f} ms   numpy {times['numpy'] * 1e3:8.2f} ms"
              f"   ratio {times['ours'] / times['numpy']:6.2f}x")


def bench_norm(device):
    n = 1 << 24
    x = np.random.default_rng(2).standard_normal(n).astype(np.float32)
    a = pytarvex.Array.from_numpy(x, device)
    a.norm_l2().tolist()
    a.sum().tolist()
    times = interleaved({"norm": lambda: a.norm_l2().tolist(),
                         "sum": lambda: a.sum().tolist(),
                         "numpy": lambda: np.linalg.norm(x)})
    print(f"{'norm_l2 n=2^24':34s} pytarvex {times['norm'] * 1e3:8.2f} ms   numpy {times['numpy'] * 1e3:8.2f} ms"
          f"   ratio {times['norm'] / times['numpy']:6.2f}x")
    print(f"{'sum n=2^24':34s} pytarvex {times['sum'] * 1e3:8.2f} ms   norm_l2 / sum {times['norm'] / times['sum']:6.2f}x")


def main():
    device = pytarvex.Device()
    print("bench-python-reductions: long axis sums and the L2 norm (pytarvex on the WebGPU device, NumPy on the host)")
    bench_axis_sums(device)
    bench_norm(device)


if __name__ == "__main__":
    main()
