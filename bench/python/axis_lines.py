"""Axis reductions and the axis scan over lines of every length, beside `x + x` and NumPy.

2^20 float32 elements as [2^20 / c, c] reduced along axis 1 and as [c, 2^20 / c] along axis 0,
for c = 1, 2, 8, 32, 1024 and 2^20: from 2^20 lines of one element to one line of 2^20. For
each shape: `sum_axis`, `mean_axis`, `min_axis`, `max_axis` and `cumsum` along the axis, `x + x`
of the same shape, and NumPy's same operation on the same data. A timed call ends with
`to_numpy()`, which waits for the GPU; rounds of all contenders interleave and each figure is the
median. Columns: our time, its ratio to our `x + x` (the goal is 4x for the reductions, 8x for
the scan), NumPy's time and our ratio to it.

    axis_lines.py [rounds]
"""
import statistics
import sys
import time

import numpy as np

import pytarvex

N = 1 << 20
LINE_COUNTS = (1, 2, 8, 32, 1024, N)


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def interleaved(contenders, rounds):
    """Median seconds of each contender, their rounds interleaved."""
    samples = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, run in contenders.items():
            samples[name].append(seconds(run))
    return {name: statistics.median(values) for name, values in samples.items()}


def operations(a, x, axis):
    """(name, ours, NumPy's) for every operation along `axis`."""
    return (
        ("sum_axis", lambda: a.sum_axis(axis).to_numpy(), lambda: x.sum(axis=axis)),
        ("mean_axis", lambda: a.mean_axis(axis).to_numpy(), lambda: x.mean(axis=axis)),
        ("min_axis", lambda: a.min_axis(axis).to_numpy(), lambda: x.min(axis=axis)),
        ("max_axis", lambda: a.max_axis(axis).to_numpy(), lambda: x.max(axis=axis)),
        ("cumsum", lambda: a.cumsum(axis).to_numpy(), lambda: np.cumsum(x, axis=axis)),
    )


def bench_shape(device, shape, axis, rounds):
    x = np.random.default_rng(shape[0]).standard_normal(shape).astype(np.float32)
    a = pytarvex.Array.from_numpy(x.ravel(), device).reshape(list(shape))
    contenders = {"x + x": lambda: (a + a).to_numpy()}
    for name, ours, peer in operations(a, x, axis):
        contenders[name] = ours
        contenders["numpy " + name] = peer
    for run in contenders.values():
        run()  # builds the pipelines and fills the pools
    times = interleaved(contenders, rounds)
    add = times["x + x"]
    label = f"[{shape[0]}, {shape[1]}] axis {axis}"
    print(f"{label:22s} {'x + x':10s} {add * 1e3:9.3f} ms")
    for name, _, _ in operations(a, x, axis):
        ours, peer = times[name], times["numpy " + name]
        goal = 8.0 if name == "cumsum" else 4.0
        mark = "" if ours <= goal * add else "  over goal"
        print(f"{'':22s} {name:10s} {ours * 1e3:9.3f} ms  {ours / add:7.2f}x x+x"
              f"   numpy {peer * 1e3:9.3f} ms  {ours / peer:8.2f}x numpy{mark}")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    device = pytarvex.Device()
    print("bench-python-axis_lines: axis reductions and cumsum of 2^20 float32 elements by line "
          "length (pytarvex on the WebGPU device, NumPy on the host; medians of "
          f"{rounds} interleaved rounds)")
    for c in LINE_COUNTS:
        bench_shape(device, (N // c, c), 1, rounds)
    for c in LINE_COUNTS:
        bench_shape(device, (c, N // c), 0, rounds)


if __name__ == "__main__":
    main()
