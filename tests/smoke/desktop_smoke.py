#!/usr/bin/env python3
"""Smoke test of the desktop window under Xvfb.

The window appears with its title and sizes, the page and its bridge come up, a call is
answered, data files load through the asset scheme (and files outside do not), the document's
full-screen mode makes the window full screen and back (under a window manager), a close request
reaches the page every time while the window stays, exit_app ends the process with 0, browser
storage survives a restart, and a start-up failure ends with 101. The list of attempts answers
even when stored answers were cut inside a character, and a verdict on that attempt saves. A
start that cannot finish an interrupted terminal reset says why in a message dialog first, and
ends with 101 once it is closed.

An administrator installs an 86 MB signed deployment package from the deployment tab: it is
inspected and installed with its progress shown, and its photos are on disk.

Usage: desktop_smoke.py PATH/TO/tavrin-cbt-client-test PATH/TO/make_deployment_package
(the test build: only it has the FIFO; the tool writes the package)
The window is driven through TAVRIN_TEST_CONTROL_FIFO ("close", "eval <script>").
"""
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TITLE = "Tavrin CBT Client"


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message, flush=True)


def tiny_png(path):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 3 for _ in range(2))  # 3x2 red pixels
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    digits = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        c = os.read(read_fd, 1)
        if not c or c == b"\n":
            break
        digits += c
    os.close(read_fd)
    if not digits:
        proc.kill()
        fail("Xvfb did not start")
    return proc, ":" + digits.decode()


class Client:
    """One run of the program with its own data directory and control FIFO."""

    def __init__(self, binary, display, root, env_extra=None):
        self.fifo = os.path.join(root, "control-%d" % time.monotonic_ns())
        os.mkfifo(self.fifo)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display,
            "HOME": os.path.join(root, "home"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "XDG_RUNTIME_DIR": root,
            "TAVRIN_TEST_CONTROL_FIFO": self.fifo,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_AT_BRIDGE": "1",
        }
        # A stand-in for xdg-open that only writes down what it was asked to open.
        fake_bin = os.path.join(root, "bin")
        if not os.path.exists(os.path.join(fake_bin, "xdg-open")):
            os.makedirs(fake_bin, exist_ok=True)
            with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> "$TAVRIN_SMOKE_OPENED"\n')
            os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        env["PATH"] = fake_bin + ":" + env["PATH"]
        env["TAVRIN_SMOKE_OPENED"] = os.path.join(root, "opened.txt")
        self.opened_file = env["TAVRIN_SMOKE_OPENED"]
        env.update(env_extra or {})
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr.append), daemon=True).start()
        self.display = display

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def send(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    def put_bytes(self, path, name, chunk=3 << 20):
        """Puts the bytes of the file `path` into the page as window[name] (a Uint8Array), in
        Base64 lines through the control FIFO: the page has no other road to a file's bytes
        than the file chooser."""
        import base64
        self.eval("window.%s = []; 1" % name)
        fd = os.open(self.fifo, os.O_WRONLY)
        try:
            with open(path, "rb") as f:
                while True:
                    data = f.read(chunk)
                    if not data:
                        break
                    line = ("eval window.%s.push(Uint8Array.from(atob('%s'), c => c.charCodeAt(0))), 1\n"
                            % (name, base64.b64encode(data).decode())).encode()
                    view = memoryview(line)
                    while view:
                        view = view[os.write(fd, view):]
                    self.await_eval(timeout=60)
        finally:
            os.close(fd)
        self.eval("(() => { const parts = window.%s; const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));"
                  " let at = 0; for (const p of parts) { out.set(p, at); at += p.length; } window.%s = out; return 1; })()"
                  % (name, name), timeout=60)

    def await_eval(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    fail("the program ended while a script ran; stderr: " + "\n".join(self.stderr))
                continue
            if line.startswith("eval-result: "):
                return line[len("eval-result: "):]
            if line.startswith("eval-error: "):
                return None
        fail("no answer to a script within %s s" % timeout)

    def eval(self, script, timeout=10):
        self.send("eval " + script.replace("\n", " "))
        return self.await_eval(timeout)

    def eval_until(self, script, expected, timeout=30):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = self.eval(script)
            if last == expected:
                return
            time.sleep(0.2)
        fail("%s gave %s, expected %s" % (script, last, expected))

    def window_line(self, timeout=30, title=TITLE):
        deadline = time.time() + timeout
        while time.time() < deadline:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": self.display},
                                  capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if '"%s"' % title in line:
                    return line
            if self.proc.poll() is not None:
                return None
            time.sleep(0.2)
        return None

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def wait_for_size(app, size, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = app.window_line(timeout=2) or ""
        if " %s+" % size in line:
            return True
        time.sleep(0.2)
    print("window: " + line.strip(), flush=True)
    return False


def start_window_manager(display):
    # Full screen is the window manager's to grant, as on any desktop.
    proc = subprocess.Popen(["openbox", "--sm-disable"], env={"DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        props = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={"DISPLAY": display},
                               capture_output=True, text=True).stdout
        if "window id" in props:
            return proc
        time.sleep(0.1)
    proc.kill()
    fail("the window manager did not start")


SIGNING_KEY = "smoke-deployment-signing-key"
ROSTER_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "fake-server", "school.mjs")


def js_text(value):
    import json
    return json.dumps(value)


def wait_for(app, script, timeout, what):
    """Polls a script until it gives true."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if app.eval(script) == "true":
            return
        time.sleep(0.2)
    fail("timed out after %s s: %s" % (timeout, what))


def click_text(app, selector, pattern):
    return app.eval("(() => { const e = [...document.querySelectorAll(%s)].find(x => new RegExp(%s).test(x.textContent));"
                    " if (!e) return false; e.click(); return true; })()" % (js_text(selector), js_text(pattern)))


def unfinished_reset(binary, display, root, clients):
    """A reset whose deletion committed, with a page file the start cannot remove: the start
    shows why in a dialog, keeps refusing, and ends with 101 once the dialog is closed."""
    import sqlite3
    data_home = os.path.join(root, "unfinished")
    data_dir = os.path.join(data_home, "com.tavrin.cbtclient")
    stuck = os.path.join(data_dir, "school_data.json")
    os.makedirs(os.path.join(stuck, "inner"))  # a folder with something in it: removing it fails
    db = sqlite3.connect(os.path.join(data_dir, "tavrin_cbt.db"))
    db.execute("CREATE TABLE cbt_reset_pending (id INTEGER PRIMARY KEY CHECK (id = 1), audit_line TEXT NOT NULL)")
    db.execute("INSERT INTO cbt_reset_pending VALUES (1, '[2026-01-01 00:00:00] TERMINAL RESET PERFORMED\n')")
    db.commit()
    db.close()
    app = Client(binary, display, root, {"XDG_DATA_HOME": data_home})
    clients.append(app)
    check(app.window_line(title=TITLE + ": cannot start") is not None, "a dialog says why the terminal cannot start")
    check(app.proc.poll() is None, "the program waits while the dialog is shown")
    app.send("close")
    code = app.wait_exit()
    time.sleep(0.2)
    err = "\n".join(app.stderr)
    check(code == 101, "the start that cannot finish the reset ends with 101 (got %s)" % code)
    named = ("Failed to finish the interrupted terminal reset: failed to remove school_data.json (%s)" % stuck in err
             and "data folder %s" % data_dir in err and "at the next start" not in err)
    check(named, "the reason names the file to remove in the data folder" + ("" if named else ":\n" + err))
    check(os.path.isdir(stuck), "the folder that could not be removed is still there")


def damaged_answers_listed(binary, display, root, clients):
    """A completed attempt whose stored answers were cut inside a character: the window's list
    of attempts still answers (the bad bytes come as U+FFFD), a verdict saved with the record as
    listed goes in, and the stored bytes stay as they were."""
    import json
    import sqlite3
    data_home = os.path.join(root, "damaged")
    app = Client(binary, display, root, {"XDG_DATA_HOME": data_home})
    clients.append(app)
    check(app.window_line() is not None, "the window appears for the damaged attempt")
    app.eval_until("document.readyState + '|' + typeof window.__TAVRIN_BRIDGE__", '"complete|object"', timeout=60)
    record = {"student_id": 12, "exam_id": 7, "started_at": "2025-03-01T09:15:00.000Z",
              "completed_at": "2025-03-01T10:00:00.000Z", "answers": [], "is_synced": False,
              "tab_switch_count": 0, "inactive_time": 0, "attempted_navigation": False, "attempted_close": False,
              "attempt_number": 1, "component_type": "essay", "attempt_uuid": "att-smoke-cut"}
    app.eval("window.__saved = null, window.__TAVRIN_BRIDGE__.invoke('db_save_attempt', {attemptJson: %s})"
             ".then(() => window.__saved = 'ok', e => window.__saved = String(e)), 1" % js_text(js_text(record)))
    app.eval_until("window.__saved", '"ok"', timeout=60)
    # [{"question_id":1,"written_text":"caf and the first byte of an e with acute accent.
    cut = b'[{"question_id":1,"written_text":"caf\xc3'
    db = sqlite3.connect(os.path.join(data_home, "com.tavrin.cbtclient", "tavrin_cbt.db"), timeout=60)
    db.execute("UPDATE exam_attempts SET answers = CAST(? AS TEXT)", (cut,))
    db.commit()
    stored = lambda: db.execute("SELECT CAST(answers AS BLOB) FROM exam_attempts").fetchone()[0]
    check(stored() == cut, "the stored answers end inside a character")

    app.eval("window.__list = 'pending', window.__TAVRIN_BRIDGE__.invoke('db_get_attempts', {})"
             ".then(v => window.__list = v, e => window.__list = 'refused: ' + e), 1")
    deadline = time.time() + 60
    listed = app.eval("window.__list")
    while listed == '"pending"' and time.time() < deadline:
        time.sleep(0.2)
        listed = app.eval("window.__list")
    check(listed != '"pending"', "the list of attempts answers")
    answers = app.eval("JSON.parse(window.__list)[0].answers")
    check(answers is not None and json.loads(answers) == '[{"question_id":1,"written_text":"caf\ufffd',
          "the cut character is listed as U+FFFD (%s)" % answers)

    app.eval("window.__verdict = null, (() => { const a = JSON.parse(window.__list)[0];"
             " a.cheat_status = 'flagged_cheating'; a.admin_notes = 'Phone out during the exam.';"
             " return window.__TAVRIN_BRIDGE__.invoke('db_save_attempt', {attemptJson: JSON.stringify(a)}); })()"
             ".then(() => window.__verdict = 'ok', e => window.__verdict = String(e)), 1")
    app.eval_until("window.__verdict", '"ok"', timeout=60)
    verdict = db.execute("SELECT cheat_status, admin_notes FROM exam_attempts").fetchone()
    check(verdict == ("flagged_cheating", "Phone out during the exam.") and stored() == cut,
          "a verdict saved with the listed record goes in and the stored bytes stay (%r)" % (verdict,))
    db.close()
    app.send("eval window.__TAVRIN_BRIDGE__.invoke('exit_app', {}), 1")
    check(app.wait_exit() == 0, "exit_app ends the damaged-attempt run with 0")


def large_package_install(binary, make_package, display, root):
    """The deployment tab in the window: an 86 MB signed package, chosen, inspected, installed."""
    app = Client(binary, display, root, {"TAVRIN_SIGNING_KEY": SIGNING_KEY})
    try:
        check(app.window_line() is not None, "the window appears for the package installation")
        app.eval_until("document.readyState + '|' + typeof window.__TAVRIN_BRIDGE__", '"complete|object"', timeout=60)
        # A registered terminal with the end-to-end tests' school (its administrator signs in
        # from the stored roster: no server is reachable here).
        school = subprocess.run(
            ["node", "--input-type=module", "-e",
             "import(process.argv[1]).then(m => process.stdout.write(JSON.stringify("
             "m.buildSchool({ baseUrl: 'http://127.0.0.1:9', students: 2 }))))", ROSTER_FIXTURE],
            check=True, capture_output=True, text=True).stdout
        app.eval("window.__setup = null, (async () => { const b = window.__TAVRIN_BRIDGE__;"
                 " await b.invoke('initialize_terminal', {terminalUuid: '2b7d9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b',"
                 " terminalLabel: 'Smoke PC', terminalLocation: null});"
                 " await b.invoke('db_save_sync_payload', {payloadJson: %s}); })()"
                 ".then(() => window.__setup = 'ok', e => window.__setup = String(e)), 1" % js_text(school))
        app.eval_until("window.__setup", '"ok"', timeout=30)
        app.eval("location.reload(), 1")
        wait_for(app, "!!document.querySelector('#identifier')", 60, "the sign-in screen")
        app.eval("(() => { const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')"
                 ".set.call(el, v); el.dispatchEvent(new Event('input', {bubbles: true})); };"
                 " set(document.querySelector('#identifier'), 'admin@hillcrest.test');"
                 " set(document.querySelector('#password'), 'admin-pass'); return 1; })()")
        check(click_text(app, "button.btn-welcome-submit", "Sign In") == "true", "the administrator signs in")
        wait_for(app, "!!document.querySelector('header.desktop-header-two-row')", 60, "the administrator workspace")
        # At 1024 pixels the Sync Center menu sits under More.
        if click_text(app, "header button", "^More") != "true":
            click_text(app, "header button", "^Sync Center")
        wait_for(app, "!![...document.querySelectorAll('[role=menuitem]')].find(e => /Deployments/.test(e.textContent))",
                 10, "the Deployments entry")
        click_text(app, "[role=menuitem]", "Deployments")
        wait_for(app, "!![...document.querySelectorAll('h3')].find(e => e.textContent === 'Current Active Deployment')",
                 30, "the deployment tab")

        package = os.path.join(root, "smoke-v1.tavrin")
        subprocess.run([make_package, package, "--mb", "86", "--school-id", "41", "--school-name", "Hillcrest Academy"],
                       check=True, stdout=subprocess.DEVNULL, env={**os.environ, "TAVRIN_SIGNING_KEY": SIGNING_KEY})
        app.put_bytes(package, "__pkg")
        app.eval("(() => { window.__progress = []; new MutationObserver(() => {"
                 " const t = document.querySelector('.dep-progress span')?.textContent;"
                 " if (t && window.__progress.at(-1) !== t) window.__progress.push(t); })"
                 ".observe(document.body, {subtree: true, childList: true, characterData: true});"
                 " const input = document.querySelector('[data-testid=deployment-file-input]');"
                 " Object.defineProperty(input, 'files', {value: [new File([window.__pkg], 'smoke-v1.tavrin')], configurable: true});"
                 " window.__pkg = null; input.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()")
        wait_for(app, "!![...document.querySelectorAll('h3')].find(e => e.textContent === 'Package Verification Succeeded')"
                      " || !!document.querySelector('.dep-error')", 120, "the inspection")
        error = app.eval("document.querySelector('.dep-error')?.textContent ?? null")
        check(error == "null", "the 86 MB package is inspected from the page (%s)" % error)
        progress = app.eval("JSON.stringify(window.__progress)")
        check("Checking package..." in progress, "its progress is shown while it is handed over (%s)" % progress)
        check(click_text(app, "button", "^Install Deployment v1$") == "true", "install is offered")
        wait_for(app, "document.body.textContent.includes('Deployment Version 1 is now active and ready for examinations.')",
                 240, "the installation")
        storage = os.path.join(root, "data", "com.tavrin.cbtclient", "storage")
        photos = [os.path.join(storage, p) for p in ("students/1.jpg", "students/2000.jpg", "staff/150.jpg")]
        check(all(os.path.isfile(p) and os.path.getsize(p) == 40 * 1024 for p in photos),
              "the package is installed and its photos are on disk")
        os.remove(package)
        app.send("eval window.__TAVRIN_BRIDGE__.invoke('exit_app', {}), 1")
        check(app.wait_exit() == 0, "exit_app ends the installation run with 0")
    finally:
        app.kill()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    make_package = os.path.abspath(sys.argv[2])
    xvfb, display = start_xvfb()
    wm = start_window_manager(display)
    root = tempfile.mkdtemp(prefix="tavrin-smoke-")
    clients = []
    try:
        data_dir = os.path.join(root, "data", "com.tavrin.cbtclient")
        inside = os.path.join(data_dir, "storage", "pic one.png")
        outside = os.path.join(root, "outside.png")
        tiny_png(inside)
        tiny_png(outside)

        app = Client(binary, display, root)
        clients.append(app)
        line = app.window_line()
        check(line is not None, "the window appears with the title " + TITLE)
        check(" 1024x768+" in line, "the window opens at 1024x768 (%s)" % line.strip())
        wid = line.split()[0]
        hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env={"DISPLAY": display},
                               capture_output=True, text=True).stdout
        check("minimum size: 900 by 650" in hints, "the window cannot shrink below 900x650")
        icon = subprocess.run(["xprop", "-id", wid, "_NET_WM_ICON"], env={"DISPLAY": display},
                              capture_output=True, text=True).stdout
        check("Icon (32 x 32)" in icon, "the window has the 32x32 badge")

        app.eval_until("document.readyState + '|' + typeof window.__TAVRIN_BRIDGE__", '"complete|object"')
        check(app.eval("location.href") == '"tavrin://localhost/index.html"', "the embedded page is shown")

        # The page's content-security policy arrives with the page: a server outside connect-src
        # is refused before any request leaves.
        app.eval("document.addEventListener('securitypolicyviolation', e => window.__csp = e.violatedDirective),"
                 " fetch('https://blocked.invalid/').catch(() => {}), 1")
        app.eval_until("window.__csp", '"connect-src"', timeout=10)
        check(True, "the content-security policy is in force")

        app.eval("window.__TAVRIN_BRIDGE__.invoke('nope', {}).then(v => window.__r = 'resolved', e => window.__r = e), 1")
        app.eval_until("window.__r", '"Command nope not found"', timeout=10)
        check(True, "a call is answered with the dispatcher's text")
        # A lone surrogate in a command name, an operation or a byte argument's key (a buggy
        # caller): the call is still answered, the character quoted as U+FFFD.
        shown = ".then(v => window.%s = 'resolved', e => window.%s = String(e).replace(/\\uFFFD/g, '<U+FFFD>')), 1"
        app.eval("window.__TAVRIN_BRIDGE__.invoke('no\\ud800pe', {})" + shown % ("__s1", "__s1"))
        app.eval_until("window.__s1", '"Command no<U+FFFD>pe not found"', timeout=10)
        app.eval("window.__TAVRIN_BRIDGE__.plugin('window', 'size\\udc00', {})" + shown % ("__s2", "__s2"))
        app.eval_until("window.__s2", '"window.size<U+FFFD> not allowed on window main"', timeout=10)
        app.eval("window.__TAVRIN_BRIDGE__.invoke('nope', {['key\\ud83d']: new Uint8Array(3)})" + shown % ("__s3", "__s3"))
        app.eval_until("window.__s3", '"Command nope not found"', timeout=30)
        check(True, "a call whose name holds a lone surrogate is answered")

        # The window's byte uploads: a refused part answers its reason; an upload that no call
        # named is dropped when a page load starts.
        def put_part(upload, total, size, out):
            app.eval("window.%s = null, fetch('tavrin://localhost/__bridge/bytes/%s/0', {method: 'POST',"
                     " headers: {'X-Bridge-Total': '%d'}, body: new Uint8Array(%d)})"
                     ".then(async r => window.%s = r.status + ' ' + await r.text(), e => window.%s = String(e)), 1"
                     % (out, upload, total, size, out, out))
        put_part("smoke-held", 8 << 20, 4 << 20, "__p1")
        app.eval_until("window.__p1", '"204 "')
        put_part("smoke-held", 12 << 20, 4 << 20, "__p2")
        app.eval_until("window.__p2", '"400 byte upload part out of range"')
        put_part("smoke-short", 8 << 20, 10, "__p3")
        app.eval_until("window.__p3", '"400 byte upload part does not fill its place (parts of 4 MiB at multiples of 4 MiB)"')
        app.eval("window.__before_reload = 1, location.reload(), 1")
        app.eval_until("document.readyState + '|' + typeof window.__before_reload + '|' + typeof window.__TAVRIN_BRIDGE__",
                       '"complete|undefined|object"')
        put_part("smoke-held", 12 << 20, 4 << 20, "__p4")
        app.eval_until("window.__p4", '"204 "')
        check(True, "the window refuses a part with its reason and drops unnamed uploads on a reload")
        app.eval("window.__TAVRIN_BRIDGE__.plugin('window', 'set_fullscreen', {fullscreen: true})"
                 ".then(v => window.__f = 'granted', e => window.__f = e), 1")
        app.eval_until("window.__f", '"window.set_fullscreen not allowed on window main"', timeout=10)
        check(True, "full screen is refused by the permission set")

        # The document's own full-screen request (the exam player's) is what makes the window
        # full screen; leaving it gives the window back its size and is seen by the page.
        app.eval("document.addEventListener('fullscreenchange', () => window.__fs = (window.__fs || '')"
                 " + (document.fullscreenElement ? 'in,' : 'out,')), document.documentElement.requestFullscreen()"
                 ".then(() => window.__req = 'ok', e => window.__req = String(e)), 1")
        app.eval_until("window.__req", '"ok"', timeout=10)
        check(wait_for_size(app, "1280x1024"), "the document's full-screen request makes the window full screen")
        app.eval("window.__TAVRIN_BRIDGE__.plugin('window', 'is_fullscreen', {}).then(v => window.__isfs = v), 1")
        app.eval_until("window.__isfs", "true", timeout=10)
        app.eval("document.exitFullscreen(), 1")
        app.eval_until("window.__fs", '"in,out,"', timeout=10)
        check(wait_for_size(app, "1024x768"), "leaving full screen is seen by the page and restores the window")

        def load(path):
            url = "tavrin-asset://localhost" + "/".join(
                __import__("urllib.parse").parse.quote(part, safe="") for part in path.split("/"))
            app.eval("(() => { window.__img = 'pending'; const i = new Image();"
                     " i.onload = () => window.__img = 'loaded ' + i.naturalWidth + 'x' + i.naturalHeight;"
                     " i.onerror = () => window.__img = 'refused'; i.src = %r; return 1; })()" % url)
            deadline = time.time() + 10
            while time.time() < deadline:
                result = app.eval("window.__img")
                if result != '"pending"':
                    return result
                time.sleep(0.1)
            return None

        check(load(inside) == '"loaded 3x2"', "a file of the data directory loads through the asset scheme")
        check(load(outside) == '"refused"', "a file outside the data directory is refused")

        def opened():
            try:
                with open(app.opened_file) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        def click_link(href, target):
            app.eval("(() => { const a = document.createElement('a'); a.href = %r; a.target = %r;"
                     " a.textContent = 'link'; document.body.appendChild(a); a.click(); a.remove(); return 1; })()"
                     % (href, target))

        click_link("file:///etc/passwd", "_blank")
        click_link("https://example.org/a b?x=1&y=$(id)", "_blank")
        deadline = time.time() + 10
        while time.time() < deadline and not opened():
            time.sleep(0.1)
        check(opened() == ["https://example.org/a%20b?x=1&y=$(id)"],
              "a target=_blank https link goes to xdg-open as one argument; a file: link does not (%s)" % opened())
        app.eval("window.__TAVRIN_BRIDGE__.plugin('opener', 'open_url', {url: 'file:///etc/passwd'})"
                 ".then(v => window.__o = 'opened', e => window.__o = e), 1")
        app.eval_until("window.__o", '"Not allowed to open url file:///etc/passwd"', timeout=10)
        check(True, "the link opener refuses other schemes")

        app.eval("localStorage.setItem('smoke', 'kept'), 1")
        # Count the close requests that reach the page, and keep the page's own handler out of
        # it so that the window's behaviour alone is seen.
        app.eval("(() => { const b = window.__TAVRIN_BRIDGE__; window.__emit = b.__emit; window.__n = 0;"
                 " b.__emit = (n, p) => { if (n === 'app-close-requested' && p === null) window.__n++; }; return 1; })()")
        for i in range(3):
            app.send("close")
            app.eval_until("window.__n", str(i + 1), timeout=10)
        time.sleep(0.5)
        check(app.proc.poll() is None and app.window_line(timeout=2) is not None,
              "three close requests reached the page and the window stayed")
        # Sent without waiting for the script's answer: the process may end before it comes.
        app.send("eval window.__TAVRIN_BRIDGE__.__emit = window.__emit, window.__TAVRIN_BRIDGE__.invoke('exit_app', {}), 1")
        check(app.wait_exit() == 0, "exit_app ends the process with 0")

        again = Client(binary, display, root)
        clients.append(again)
        check(again.window_line() is not None, "the window appears again")
        again.eval_until("document.readyState + '|' + typeof window.__TAVRIN_BRIDGE__", '"complete|object"')
        check(again.eval("localStorage.getItem('smoke')") == '"kept"', "browser storage survives a restart")
        again.send("eval window.__TAVRIN_BRIDGE__.invoke('exit_app', {}), 1")
        check(again.wait_exit() == 0, "exit_app ends the second run with 0")

        damaged_answers_listed(binary, display, root, clients)

        large_root = os.path.join(root, "large")
        os.makedirs(large_root)
        large_package_install(binary, make_package, display, large_root)

        blocker = os.path.join(root, "blocker")
        with open(blocker, "w") as f:
            f.write("a file where a folder should be")
        broken = Client(binary, display, root, {"XDG_DATA_HOME": os.path.join(blocker, "data")})
        clients.append(broken)
        code = broken.wait_exit()
        time.sleep(0.2)
        err = "\n".join(broken.stderr)
        check(code == 101, "a failing set-up hook ends the process with 101 (got %s)" % code)
        check("Failed to setup app: error encountered during setup hook: " in err, "the set-up failure is on stderr")

        unfinished_reset(binary, display, root, clients)
        print("desktop smoke test passed", flush=True)
        return 0
    finally:
        for c in clients:
            c.kill()
        wm.kill()
        wm.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
