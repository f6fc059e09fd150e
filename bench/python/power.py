"""`a ** b` from Python: throughput at n = 2^22 for an array exponent and a number exponent.

Each figure is ours beside NumPy's float32 `np.power` on the same data in the same run, and the
ratio (ours / NumPy). A device call returns once its kernel is submitted, so a timed batch ends
with a small download, which waits for all work submitted before it. Rounds alternate between
the two, and each figure is the median of its rounds.
"""
import statistics
import time

import numpy as np

import pytarvex


def seconds_per_call(run, calls):
    start = time.perf_counter()
    run(calls)
    return (time.perf_counter() - start) / calls


def interleaved_medians(ours, peer, calls, rounds):
    ours_samples, peer_samples = [], []
    for _ in range(rounds):
        ours_samples.append(seconds_per_call(ours, calls))
        peer_samples.append(seconds_per_call(peer, calls))
    return statistics.median(ours_samples), statistics.median(peer_samples)


def measure(device, n, exponent_kind):
    rng = np.random.default_rng(n)
    x = np.exp2(rng.uniform(-40.0, 40.0, n)).astype(np.float32)
    y = rng.uniform(-2.0, 2.0, n).astype(np.float32) if exponent_kind == "array" else np.float32(2.5)
    a = pytarvex.Array.from_numpy(x, device)
    b = pytarvex.Array.from_numpy(y, device) if exponent_kind == "array" else 2.5
    fence = pytarvex.Array([0.0], device)

    def ours(count):
        for _ in range(count):
            a ** b
        fence.tolist()

    def numpy_power(count):
        for _ in range(count):
            np.power(x, y)

    (a ** b).to_numpy()  # builds the pipeline and fills the pools
    return interleaved_medians(ours, numpy_power, calls=5, rounds=9)


def main():
    device = pytarvex.Device()
    print("bench-python-power: a ** b on float32 arrays (pytarvex on the WebGPU device, NumPy on the host)")
    n = 1 << 22
    for kind in ("array", "number"):
        ours, peer = measure(device, n, kind)
        ours_rate, peer_rate = n / ours / 1e9, n / peer / 1e9
        print(f"a ** {kind:6s} n=2^22:  pytarvex {ours_rate:9.3f} Gelem/s ({ours * 1e3:7.2f} ms)   "
              f"numpy {peer_rate:9.3f} Gelem/s ({peer * 1e3:7.2f} ms)   ratio {ours_rate / peer_rate:7.2f}x")


if __name__ == "__main__":
    main()
