"""`a + b` from Python: per-call overhead at n = 256 and throughput at n = 2^20 and 2^24.

Each figure is ours beside NumPy's `x + y` on the same float32 data in the same run, and the
ratio (ours / NumPy for times, ours / NumPy for throughput). A device call returns once its
kernel is submitted, so a timed batch ends with a small download, which waits for all work
submitted before it.
"""
import statistics
import time

import numpy as np

import pytarvex


def timed_batches(run, calls, repeats):
    """Median seconds per call over `repeats` batches of `calls` calls."""
    samples = []
    for _ in range(repeats):
        start = time.perf_counter()
        run(calls)
        samples.append((time.perf_counter() - start) / calls)
    return statistics.median(samples)


def measure(device, n, calls, repeats):
    rng = np.random.default_rng(n)
    x = rng.standard_normal(n).astype(np.float32)
    y = rng.standard_normal(n).astype(np.float32)
    a = pytarvex.Array.from_numpy(x, device)
    b = pytarvex.Array.from_numpy(y, device)
    fence = pytarvex.Array([0.0], device)

    def ours(count):
        for _ in range(count):
            a + b
        fence.tolist()

    def numpy_add(count):
        for _ in range(count):
            x + y

    np.testing.assert_array_equal((a + b).to_numpy(), x + y)
    ours(2)  # builds the pipeline and fills the pools
    return timed_batches(ours, calls, repeats), timed_batches(numpy_add, calls, repeats)


def main():
    device = pytarvex.Device()
    print("bench-python-elementwise: a + b on float32 arrays (pytarvex on the WebGPU device, NumPy on the host)")

    ours, peer = measure(device, 256, calls=2000, repeats=7)
    print(f"per-call overhead n=256:  pytarvex {ours * 1e6:9.2f} us   numpy {peer * 1e6:9.2f} us   "
          f"ratio {ours / peer:7.2f}x")

    for log2n, calls in ((20, 20), (24, 4)):
        n = 1 << log2n
        ours, peer = measure(device, n, calls=calls, repeats=5)
        ours_rate, peer_rate = n / ours / 1e9, n / peer / 1e9
        print(f"throughput n=2^{log2n}:     pytarvex {ours_rate:9.3f} Gelem/s   numpy {peer_rate:9.3f} Gelem/s   "
              f"ratio {ours_rate / peer_rate:7.2f}x")


if __name__ == "__main__":
    main()
