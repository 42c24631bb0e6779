#!/usr/bin/env python3
"""The page layering check: each case is a small page tree and whether the check must refuse it."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_graph  # noqa: E402

# Beneath every case: a tree that obeys the layers.
GROUND = {
    "platform/bridge.js": "export const invoke = () => {};\n",
    "frame/commands.js": "import { invoke } from '../platform/bridge.js';\n",
    "frame/panels.css": ".row { display: flex; }\n",
    "services/monitor.js": "import { invoke } from '../frame/commands.js';\n",
    "exam/ExamPlayer.jsx": "import React from 'react';\nimport '../frame/panels.css';\n",
    "workspaces/Admin.jsx": "import {\n  ExamPlayer,\n} from '../exam/ExamPlayer.jsx';\nconst lazy = () => import('../sync/SyncCenter.jsx');\n",
    "sync/SyncCenter.jsx": "import { monitor } from '../services/monitor.js';\n",
    "App.jsx": "import Admin from './workspaces/Admin.jsx';\nimport './index.css';\n",
    "index.css": "@import './frame/panels.css';\n",
}

# name, extra files, the text each violation must contain (empty: the tree passes)
CASES = [
    ("the ground alone", {}, []),
    ("an area importing from below", {"help/Help.jsx": "import { invoke } from '../frame/commands.js';\n"}, []),
    ("tests may import anything", {
        "frame/tests/login.test.jsx": "const { default: S } = await import('../../signin/S.jsx');\n",
        "collection/hidden.test.jsx": "import W from '../workspaces/Admin.jsx';\n",
        "testing/render.js": "import App from '../App.jsx';\n",
    }, []),
    ("the ground importing an area", {"frame/Login.jsx": "import Pin from '../collection/PinModal.jsx';\n"},
     ["frame/Login.jsx: frame/ may not import ../collection/PinModal.jsx (collection/ is above it)"]),
    ("an area importing a workspace", {"grading/Panel.jsx": "import { notify } from \"../workspaces/notify.js\";\n"},
     ["grading/Panel.jsx: grading/ may not import ../workspaces/notify.js (workspaces/ is above it)"]),
    ("two areas of one layer", {"exam/Player.jsx": "import { HelpModal } from '../help/index.js';\n"},
     ["exam/ may not import ../help/index.js (help/ stands beside it)"]),
    ("a style sheet importing one above it", {"updater/update.css": "@import url('../terminal/terminal.css');\n"},
     ["updater/update.css: updater/ may not import ../terminal/terminal.css"]),
    ("a component importing a style sheet above it", {"updater/Modal.jsx": "import '../terminal/terminal.css';\n"},
     ["updater/Modal.jsx: updater/ may not import ../terminal/terminal.css"]),
    ("a dynamic import upwards", {"services/late.js": "const s = await import('../signin/S.jsx');\n"},
     ["services/ may not import ../signin/S.jsx"]),
    ("a re-export upwards", {"frame/index.js": "export * from '../services/monitor.js';\n"},
     ["frame/ may not import ../services/monitor.js"]),
    ("an import from the page's root", {"workspaces/W.jsx": "import { App } from '../App.jsx';\n"},
     ["workspaces/ may not import ../App.jsx ((root)/ is above it)"]),
    ("a multi-line import upwards", {"exam/Player.jsx": "import {\n  DesktopShell,\n} from '../workspaces/Admin.jsx';\n"},
     ["exam/ may not import ../workspaces/Admin.jsx"]),
    ("a folder without a layer", {"reports/Report.jsx": "import { invoke } from '../frame/commands.js';\n"},
     ["reports/Report.jsx: reports/ has no place in the page layers"]),
    ("an import of a folder without a layer", {"frame/x.js": "import { y } from '../misc/y.js';\n"},
     ["frame/x.js: imports ../misc/y.js, and misc/ has no place in the page layers"]),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)


class PageGraphTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as src:
                write_tree(src, {**GROUND, **extra})
                _, problems = page_graph.check(src)
                self.assertEqual(len(problems), len(expected), f"{name}: {problems}")
                for text in expected:
                    self.assertTrue(any(text in p for p in problems), f"{name}: {text!r} not in {problems}")

    def test_the_command_fails_on_a_violation_and_passes_without(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_graph.py")
        with tempfile.TemporaryDirectory() as src:
            write_tree(src, GROUND)
            good = subprocess.run([sys.executable, script, src], capture_output=True, text=True)
            self.assertEqual(good.returncode, 0, good.stdout)
            self.assertIn("workspaces  -> exam sync", good.stdout)
            write_tree(src, {"frame/Login.jsx": "import Help from '../help/index.js';\n"})
            bad = subprocess.run([sys.executable, script, src], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 1)
            self.assertIn("VIOLATION: frame/Login.jsx: frame/ may not import ../help/index.js", bad.stdout)


if __name__ == "__main__":
    unittest.main()
