"""Objects alive when the interpreter finalises, threads busy with device work at exit, and fork."""
import importlib.util
import os
import subprocess
import sys

import pytest


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)


SCRIPTS = {
    "module-level objects": (
        "import pytarvex\n"
        "d = pytarvex.Device()\n"
        "a = pytarvex.Array([1.0, 2.0], d) + 1.0\n"
        "b = a.reshape([2, 1])\n"
        "print(a.tolist())\n"),
    "objects in a reference cycle": (
        "import pytarvex\n"
        "class Holder: pass\n"
        "h = Holder(); h.self = h\n"
        "h.device = pytarvex.Device(); h.array = pytarvex.Array.zeros(4, h.device)\n"
        "del h\n"
        "print('done')\n"),
    "download in a finaliser during shutdown": (
        "import pytarvex\n"
        "class Late:\n"
        "    def __del__(self):\n"
        "        print(self.array.tolist())\n"
        "late = Late(); late.array = pytarvex.Array([3.0], pytarvex.Device())\n"),
    "daemon threads in device work at exit": (
        "import threading, pytarvex\n"
        "d = pytarvex.Device()\n"
        "a = pytarvex.Array(list(range(1 << 16)), d)\n"
        "started = threading.Barrier(3)\n"
        "def spin():\n"
        "    started.wait()\n"
        "    while True:\n"
        "        (a * 2.0).tolist()\n"
        "for _ in range(2):\n"
        "    threading.Thread(target=spin, daemon=True).start()\n"
        "started.wait()\n"
        "print('leaving')\n"),
    "device work in a thread that an exit handler joins": (
        "import atexit, threading\n"
        "def join_late_work():\n"
        "    worker = threading.Thread(target=lambda: print((a + 1.0).tolist()))\n"
        "    worker.start()\n"
        "    worker.join()\n"
        "atexit.register(join_late_work)\n"
        "import pytarvex\n"
        "a = pytarvex.Array([1.0], pytarvex.Device())\n"),
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_process_exits_cleanly(script):
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout


# Daemon threads loop on a shared device while the exiting thread holds the lock (the exit
# handler keeps it busy), so some are waiting for it when finalisation begins and CPython ends
# them by unwinding: from the lock request after device work (`a + 1.0`), or from Python code
# that a call runs (a `__float__` while an Array is built). Unless that unwind is caught before
# it crosses this layer's frames, about one exit in two aborts ("terminate called without an
# active exception") or crashes.
DAEMONS_LOOPING_AT_EXIT = (
    "import atexit, threading, pytarvex\n"
    "class Number:\n"
    "    def __float__(self):\n"
    "        return float(sum(range(100)) > 0)\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([1.0] * 1024, d)\n"
    "numbers = [Number()] * 64\n"
    "running = threading.Barrier(5)\n"
    "def spin():\n"
    "    {loop_body}\n"
    "    running.wait()\n"
    "    while True:\n"
    "        {loop_body}\n"
    "for _ in range(4):\n"
    "    threading.Thread(target=spin, daemon=True).start()\n"
    "running.wait()\n"
    "atexit.register(lambda: sum(range(200000)))\n"
    "print('leaving')\n")


@pytest.mark.parametrize("run", range(16))  # a 1-in-2 fault passes all 16 once in 65536 times
@pytest.mark.parametrize("loop_body", ["a + 1.0", "pytarvex.Array(numbers, d)"])
def test_exit_while_daemon_threads_loop_on_a_shared_device(loop_body, run):
    done = run_python(DAEMONS_LOOPING_AT_EXIT.format(loop_body=loop_body))
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "leaving\n"


# The parent uses a device, forks, waits for the child and goes on using its device. The child's
# part ends with a normal interpreter exit (finalisation and exit handlers included).
FORK_SCENARIO = (
    "import os, sys, pytarvex\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([1.0, 2.0], d) + 1.0\n"
    "m = pytarvex.Array([4.0, 3.0, 6.0, 3.0], d).reshape([2, 2])\n"
    "assert a.tolist() == [2.0, 3.0]\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "{child}"
    "    sys.exit(0)\n"
    "_, status = os.waitpid(pid, 0)\n"
    "print('child exit code', os.waitstatus_to_exitcode(status))\n"
    "print('parent', (a * 2.0).tolist(), pytarvex.sum(a * 2.0).tolist())\n")
PARENT_AFTER_FORK = ["child exit code 0", "parent [4.0, 6.0] [10.0]"]


def run_fork_scenario(child):
    body = "".join(f"    {line}\n" for line in child)
    return run_python(FORK_SCENARIO.format(child=body))


INHERITED = ("the device was acquired before this process was forked and cannot be used in the child; "
             "acquire a new device there")


@pytest.mark.parametrize("child, printed", [
    (["print('child leaves')"], ["child leaves"]),
    (["e = pytarvex.Device()",
      "b = pytarvex.Array([3.0, 4.0], e)",
      "print((b * 2.0).tolist(), pytarvex.sum(b).tolist(), pytarvex.lu(pytarvex.matmul(b.reshape([2, 1]), b.reshape([1, 2])) + 1.0)[2])"],
     ["[6.0, 8.0] [7.0] [1, 0]"]),
    (["b = a.reshape([2, 1])",
      "print(b.shape, a.shape)"],
     ["[2, 1] [2]"]),
], ids=["exits", "own device works", "inherited array kept without device work"])
def test_forked_child_exits_normally_and_parent_is_unaffected(child, printed):
    done = run_fork_scenario(child)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == printed + PARENT_AFTER_FORK


@pytest.mark.parametrize("call, message", [
    ("a.tolist()", f"device transfer failed: {INHERITED}"),
    ("a.to_numpy()", f"device transfer failed: {INHERITED}"),
    ("a + 1.0", f"accelerator allocation failed: {INHERITED}"),
    ("pytarvex.sum(a)", f"accelerator allocation failed: {INHERITED}"),
    ("pytarvex.Array([1.0], d)", f"accelerator allocation failed: {INHERITED}"),
    ("pytarvex.Array.zeros(3, d)", f"accelerator allocation failed: {INHERITED}"),
    ("pytarvex.uniform_with_seed([4], 0.0, 1.0, 7, d)", f"accelerator allocation failed: {INHERITED}"),
    ("pytarvex.lu(m)", f"accelerator allocation failed: {INHERITED}"),
    ("m.det()", f"device transfer failed: {INHERITED}"),
])
def test_forked_child_refuses_inherited_objects(call, message):
    done = run_fork_scenario([
        "try:",
        f"    {call}",
        "except RuntimeError as error:",
        "    print(error)",
    ])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [message] + PARENT_AFTER_FORK


def load_fork_soak():
    path = os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "fork_soak.py")
    spec = importlib.util.spec_from_file_location("fork_soak", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_forks_while_threads_read_back_leave_every_child_working():
    # Two threads are inside the driver and this layer's locks at unknown moments while the main
    # thread forks; a child must never find a lock taken by a thread it does not have (it would
    # hang, and the run counts as failed after 40 s). Without fork waiting for the driver calls in
    # flight, about 1 run in 90 hung: 150 runs catch that in most runs of this test. Eight run at
    # a time on eight CPUs or more, and one at a time on fewer: two runs sharing two CPUs starve
    # each other's children for many seconds (19 s a run against 1 s alone), and a run starved of
    # CPU must not look hung, while one run on two CPUs still hung 2 times in 150 without the wait.
    fork_soak = load_fork_soak()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    parallel = 8 if len(os.sched_getaffinity(0)) >= 8 else 1
    outcomes = fork_soak.soak(runs=150, parallel=parallel, limit=40.0, env=env)
    assert [outcome for outcome in outcomes if outcome != "ok"] == []


# Arrays dropped at once must give their memory back without waiting for unrelated work: the
# resident size after the warm-up calls may grow by less than 8 MiB over the measured calls.
@pytest.mark.parametrize("make, calls", [
    ("pytarvex.Array.from_numpy(np.ones(16384, dtype=np.float32), d)", 2000),  # 64 KiB each
    ("pytarvex.uniform_with_seed([64], 0.0, 1.0, 1, d)", 6000),
], ids=["from_numpy 64 KiB", "uniform_with_seed [64]"])
def test_dropped_uploads_do_not_accumulate(make, calls):
    done = run_python(
        "import numpy as np, pytarvex\n"
        "def resident_mib():\n"
        "    with open('/proc/self/statm') as statm:\n"
        "        return int(statm.read().split()[1]) * 4096 / 2**20\n"
        "d = pytarvex.Device()\n"
        "for _ in range(200):\n"
        f"    {make}\n"
        "before = resident_mib()\n"
        f"for _ in range({calls}):\n"
        f"    {make}\n"
        "print(resident_mib() - before)\n")
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) < 8.0


def test_failed_import_of_numpy_is_an_import_error():
    done = run_python(
        "import sys, pytarvex\n"
        "sys.modules['numpy'] = None\n"
        "try:\n"
        "    pytarvex.Array.zeros(1, pytarvex.Device()).to_numpy()\n"
        "except ImportError:\n"
        "    print('refused')\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "refused"


def test_demo_runs_and_shows_device_arithmetic():
    demo = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "demo.py")
    if not os.path.exists(demo):
        pytest.skip("the demo is not part of this checkout")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, demo], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert "x + y" in done.stdout and "exp(x)" in done.stdout and "lu solve x" in done.stdout
