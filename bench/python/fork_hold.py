"""What admitting every driver call under a hold that fork takes costs: fork latency and per call.

Two figures, each for the module built in this tree and for a baseline module (an interpreter
whose installed pytarvex predates the hold, given by --baseline), side by side with the ratio:

- fork latency: the time of `os.fork()` in the parent while two threads read `(a * 3.0).tolist()`
  back in a loop (scripts/fork_soak.py's program); median and worst over every fork. With the
  hold, fork first waits for the driver calls in flight.
- per call: `(a + 1.0).tolist()` on 256 floats, from 1 thread and from 8 at once; the time a
  thread spends per call (median over batches).

Each measurement runs in a fresh interpreter, ours and the baseline's interleaved round by round.

    bench-python-fork_hold --baseline /path/to/other/.venv/bin/python
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

FORK_LATENCY = (
    "import json, os, sys, threading, time, pytarvex\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([1.0, 2.0], d)\n"
    "stop = threading.Event()\n"
    "def spin():\n"
    "    while not stop.is_set():\n"
    "        (a * 3.0).tolist()\n"
    "threads = [threading.Thread(target=spin) for _ in range(2)]\n"
    "for t in threads: t.start()\n"
    "times = []\n"
    "for _ in range(10):\n"
    "    start = time.perf_counter()\n"
    "    pid = os.fork()\n"
    "    if pid == 0:\n"
    "        e = pytarvex.Device()\n"
    "        os._exit(0 if (pytarvex.Array([1.0], e) + 1.0).tolist() == [2.0] else 3)\n"
    "    times.append(time.perf_counter() - start)\n"
    "    os.waitpid(pid, 0)\n"
    "stop.set()\n"
    "for t in threads: t.join()\n"
    "print(json.dumps(times))\n")

PER_CALL = (
    "import json, statistics, threading, time, pytarvex\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([float(i) for i in range(256)], d)\n"
    "for _ in range(50): (a + 1.0).tolist()\n"
    "def seconds_per_call(threads, calls):\n"
    "    start = threading.Barrier(threads + 1)\n"
    "    def run():\n"
    "        start.wait()\n"
    "        for _ in range(calls): (a + 1.0).tolist()\n"
    "    workers = [threading.Thread(target=run) for _ in range(threads)]\n"
    "    for w in workers: w.start()\n"
    "    start.wait()\n"
    "    began = time.perf_counter()\n"
    "    for w in workers: w.join()\n"
    "    return (time.perf_counter() - began) / calls\n"
    "print(json.dumps({t: statistics.median(seconds_per_call(t, 200) for _ in range(5))\n"
    "                  for t in (1, 8)}))\n")


def run(python, program, env):
    """The JSON the program prints, or None if it failed or hung."""
    try:
        done = subprocess.run([python, "-c", program], capture_output=True, text=True,
                              timeout=60, env=env)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(done.stdout) if done.returncode == 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", help="interpreter whose installed pytarvex is the baseline")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    builds = {"ours": (sys.executable, dict(os.environ))}
    if args.baseline:
        # The baseline finds its own installed module, not the one built in this tree.
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        builds["baseline"] = (args.baseline, env)

    forks = {name: [] for name in builds}
    per_call = {name: {1: [], 8: []} for name in builds}
    failed = {name: 0 for name in builds}
    for _ in range(args.rounds):
        for name, (python, env) in builds.items():
            times = run(python, FORK_LATENCY, env)
            if times is None:
                failed[name] += 1
            else:
                forks[name] += times
            calls = run(python, PER_CALL, env)
            if calls is not None:
                for threads in (1, 8):
                    per_call[name][threads].append(calls[str(threads)])

    print("bench-python-fork_hold: the driver's hold (ours) against the baseline module")
    for name in builds:
        print(f"  {name}: {len(forks[name])} forks timed, {failed[name]} runs failed or hung")

    def row(label, values, unit, scale):
        text = "   ".join(f"{name} {values[name] * scale:9.1f} {unit}" for name in values)
        if "baseline" in values:
            text += f"   ratio {values['ours'] / values['baseline']:6.2f}x"
        print(f"{label:<24}{text}")

    row("fork median", {n: statistics.median(t) for n, t in forks.items() if t}, "us", 1e6)
    row("fork worst", {n: max(t) for n, t in forks.items() if t}, "us", 1e6)
    for threads in (1, 8):
        row(f"per call, {threads} thread{'s' if threads > 1 else ''}",
            {n: statistics.median(c[threads]) for n, c in per_call.items() if c[threads]},
            "us", 1e6)


if __name__ == "__main__":
    main()
