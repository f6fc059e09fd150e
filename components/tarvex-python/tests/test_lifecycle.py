"""Objects alive when the interpreter finalises, and threads busy with device work at exit."""
import os
import subprocess
import sys

import pytest


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)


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
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_process_exits_cleanly(script):
    done = run_python(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout


# Daemon threads come back from device work while the exiting thread holds the lock (the exit
# handler keeps it busy); without a gate closed before finalisation, about one exit in two aborts
# with "terminate called without an active exception".
DAEMONS_LOOPING_AT_EXIT = (
    "import atexit, threading, pytarvex\n"
    "d = pytarvex.Device()\n"
    "a = pytarvex.Array([1.0] * 1024, d)\n"
    "running = threading.Barrier(5)\n"
    "def spin():\n"
    "    a + 1.0\n"
    "    running.wait()\n"
    "    while True:\n"
    "        a + 1.0\n"
    "for _ in range(4):\n"
    "    threading.Thread(target=spin, daemon=True).start()\n"
    "running.wait()\n"
    "atexit.register(lambda: sum(range(200000)))\n"
    "print('leaving')\n")


@pytest.mark.parametrize("run", range(16))  # a 1-in-2 fault passes all 16 once in 65536 times
def test_exit_while_daemon_threads_loop_on_a_shared_device(run):
    done = run_python(DAEMONS_LOOPING_AT_EXIT)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "leaving\n"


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
