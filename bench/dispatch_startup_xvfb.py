#!/usr/bin/env python3
"""Bridge timings in the real window under Xvfb.

Default: time from process start to the first answered command. The command is exit_app,
sent through the page's bridge as soon as the bridge exists; the process ends once it has been
answered, so start-to-exit is start-to-first-answer (plus the process's own exit, which is
immediate). Runs several times and prints each time and the median.

--transfer: time from the page's call to the inspection's answer for a signed deployment package
of 5, 20 and 86 MB (bytes already in the page, as after a file was chosen; they are put there
through the control FIFO beforehand), against the native
baseline of the same run (the package file read from disk and inspected natively,
build/bench/inspect_package_file). bench/deployment_transfer.mjs does the same through the
loopback host.

Usage: dispatch_startup_xvfb.py PATH/TO/tavrin-cbt-client-test [RUNS]
       dispatch_startup_xvfb.py --transfer PATH/TO/tavrin-cbt-client-test [RUNS] [MB ...]
(the test build of the program: only it has the control FIFO; the tools are found beside it in
the same build directory)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "smoke"))
from desktop_smoke import Client, start_xvfb  # noqa: E402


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


def transfer(binary, runs, sizes):
    build = os.path.dirname(os.path.dirname(binary))
    make = os.path.join(build, "tests", "support", "make_deployment_package")
    baseline = os.path.join(build, "bench", "inspect_package_file")
    xvfb, display = start_xvfb()
    root = tempfile.mkdtemp(prefix="tavrin-transfer-bench-")
    app = None
    rows = []
    try:
        app = Client(binary, display, root)
        if app.window_line(timeout=60) is None:
            raise SystemExit("the window did not appear")
        app.eval_until("document.readyState + '|' + typeof window.__TAVRIN_BRIDGE__", '"complete|object"', timeout=60)
        for mb in sizes:
            path = os.path.join(root, "package-%s.tavrin" % mb)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            subprocess.run([make, path, "--mb", str(mb)], check=True, stdout=subprocess.DEVNULL)
            out = subprocess.run([baseline, path, str(runs)], check=True, capture_output=True, text=True).stdout
            native = float(out.rsplit("median_ms", 1)[1])
            app.put_bytes(path, "__pkg")
            if app.eval("window.__pkg.byteLength") != str(os.path.getsize(path)):
                raise SystemExit("the package did not reach the page whole")
            times = []
            for _ in range(runs):
                app.eval("window.__t = null, (() => { const t0 = performance.now();"
                         " window.__TAVRIN_BRIDGE__.invoke('db_inspect_deployment_package', {zipBytes: window.__pkg, password: null})"
                         ".then(a => window.__t = a && a.is_valid ? performance.now() - t0 : -1, e => window.__t = String(e)); })(), 1")
                deadline = time.time() + 300
                value = "null"
                while value == "null" and time.time() < deadline:
                    time.sleep(0.05)
                    value = app.eval("window.__t")
                try:
                    ms = float(value)
                except ValueError:
                    raise SystemExit("inspection failed: %s" % value)
                if ms < 0:
                    raise SystemExit("the package was not inspected as valid")
                times.append(ms)
            window = statistics.median(times)
            rows.append((mb, window, native))
            print("%s MB (%.1f MB): window %s ms (median %.0f); native read+inspect %.0f ms; ratio %.2fx"
                  % (mb, os.path.getsize(path) / 1e6, ", ".join("%.0f" % t for t in times), window, native,
                     window / native), flush=True)
            os.remove(path)
        app.send("eval window.__TAVRIN_BRIDGE__.invoke('exit_app', {}), 1")
        app.wait_exit()
    finally:
        if app:
            app.kill()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)
    print("load average %.1f %.1f %.1f" % os.getloadavg())
    for mb, window, native in rows:
        if mb == 86:
            print("86 MB target (within 3 s and 4x native): %s"
                  % ("met" if window <= 3000 and window <= 4 * native else "NOT met"))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--transfer":
        binary = os.path.abspath(sys.argv[2])
        runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
        sizes = [float(x) if "." in x else int(x) for x in sys.argv[4:]] or [5, 20, 86]
        transfer(binary, runs, sizes)
        return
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
