#!/usr/bin/env python3
"""Time from process start to the first answered command, in the real window under Xvfb.

The command is exit_app, sent through the page's bridge as soon as the bridge exists; the
process ends once it has been answered, so start-to-exit is start-to-first-answer (plus the
process's own exit, which is immediate). Runs several times and prints each time and the median.

Usage: dispatch_startup_xvfb.py PATH/TO/tavrin-cbt-client-test [RUNS]
(the test build of the program: only it has the control FIFO)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "smoke"))
from desktop_smoke import start_xvfb  # noqa: E402


def one_run(binary, display, root):
    fifo = os.path.join(root, "control")
    os.mkfifo(fifo)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display,
        "HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_RUNTIME_DIR": root,
        "TAVRIN_TEST_CONTROL_FIFO": fifo,
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "NO_AT_BRIDGE": "1",
    }
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = ("eval window.__TAVRIN_BRIDGE__ && !window.__sent && (window.__sent = 1,"
              " window.__TAVRIN_BRIDGE__.invoke('exit_app', {})), 1\n").encode()
    fd = None
    while proc.poll() is None:
        if fd is None:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.002)
                continue
        os.write(fd, script)
        time.sleep(0.005)
    elapsed = time.monotonic() - start
    if fd is not None:
        os.close(fd)
    if proc.returncode != 0:
        raise SystemExit("run ended with %s" % proc.returncode)
    return elapsed


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    xvfb, display = start_xvfb()
    times = []
    try:
        for i in range(runs):
            root = tempfile.mkdtemp(prefix="tavrin-startup-bench-")
            try:
                t = one_run(binary, display, root)
            finally:
                shutil.rmtree(root, ignore_errors=True)
            times.append(t)
            print("run %d: %.0f ms" % (i + 1, t * 1000), flush=True)
    finally:
        xvfb.kill()
        xvfb.wait()
    print("median start to first answered command: %.0f ms" % (statistics.median(times) * 1000))


if __name__ == "__main__":
    main()
