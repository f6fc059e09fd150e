"""Runs the fork-while-reading program many times and counts hangs and wrong results.

The program: two threads read a device array back in a loop while the main thread forks ten
children, each of which acquires its own device and computes `[1.0] + 1.0`. A child that
inherited a lock held by a parent thread would wait for it forever, so a run that does not end
within the limit counts as a hang (its whole process group is killed); a run that ends with any
other output counts as wrong.

    .venv/bin/python scripts/fork_soak.py --runs 480 --parallel 8

The test command runs the same program through `soak` (test_lifecycle.py).
"""
import argparse
import concurrent.futures
import os
import signal
import subprocess
import sys

PROGRAM = (
    "import os, sys, threading, pytarvex\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([1.0, 2.0], d)\n"
    "stop = threading.Event()\n"
    "def spin():\n"
    "    while not stop.is_set():\n"
    "        (a * 3.0).tolist()\n"
    "threads = [threading.Thread(target=spin) for _ in range(2)]\n"
    "for t in threads: t.start()\n"
    "codes = []\n"
    "for _ in range(10):\n"
    "    pid = os.fork()\n"
    "    if pid == 0:\n"
    "        e = pytarvex.Device()\n"
    "        sys.exit(0 if (pytarvex.Array([1.0], e) + 1.0).tolist() == [2.0] else 3)\n"
    "    codes.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n"
    "stop.set()\n"
    "for t in threads: t.join()\n"
    "print(codes, (a + 2.0).tolist())\n")
EXPECTED = f"{[0] * 10} [3.0, 4.0]\n"


def run_once(python, limit, env, keep_hung):
    """'ok', 'hang' or 'wrong: <what it printed>' for one run of PROGRAM."""
    # A session of its own, so that a hung run's forked children are killed with it.
    process = subprocess.Popen([python, "-c", PROGRAM], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
    try:
        out, err = process.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        if keep_hung:
            return f"hang (process group {process.pid} left running)"
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return "hang"
    if process.returncode == 0 and out == EXPECTED and err == "":
        return "ok"
    return f"wrong: exit {process.returncode}, stdout {out!r}, stderr {err[-2000:]!r}"


def soak(runs, parallel, limit=40.0, python=sys.executable, env=None, keep_hung=False):
    """The outcome of each of `runs` runs, `parallel` at a time, each allowed `limit` seconds."""
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        return list(pool.map(lambda _: run_once(python, limit, env, keep_hung), range(runs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=480)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--limit", type=float, default=40.0, help="seconds before a run is a hang")
    parser.add_argument("--python", default=sys.executable, help="interpreter with pytarvex")
    parser.add_argument("--keep-hung", action="store_true",
                        help="leave hung runs alive (to attach a debugger) instead of killing them")
    args = parser.parse_args()
    outcomes = soak(args.runs, args.parallel, args.limit, args.python, keep_hung=args.keep_hung)
    for outcome in outcomes:
        if outcome != "ok":
            print(outcome)
    hangs = sum(outcome.startswith("hang") for outcome in outcomes)
    wrong = sum(outcome.startswith("wrong") for outcome in outcomes)
    print(f"{args.runs} runs, {args.parallel} at a time: {hangs} hung, {wrong} wrong")
    sys.exit(0 if hangs == 0 and wrong == 0 else 1)


if __name__ == "__main__":
    main()
