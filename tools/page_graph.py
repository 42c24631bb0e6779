#!/usr/bin/env python3
"""Lists, per page folder under ui/src/, the folders its sources import, and checks the layering:

    root (App, main) -> signin, workspaces -> activity -> sync, terminal, results, grading
        -> deployment, help, collection, updater, exam -> services -> frame -> platform

A folder may import only folders of a lower layer: folders of one layer stand side by side and
never import each other, so the folder graph cannot have a cycle. Screens that combine areas
(the sign-in screen, the workspaces) sit above the areas; frame/ is the ground every area stands
on. Script, style and dynamic imports all count; tests (files named *.test.* and the tests/ and
testing/ folders) may import anything. A folder missing from the layers is itself a violation,
so a new folder gets its place here the day it is made.

Usage: page_graph.py [SRC]   (SRC defaults to ui/src; exit 1 and one line per violation)
"""
import os
import re
import sys

ROOT = "(root)"
# Lowest first.
LAYERS = [
    ["platform"],
    ["frame"],
    ["services"],
    ["deployment", "help", "collection", "updater", "exam"],
    ["sync", "terminal", "results", "grading"],
    ["activity"],
    ["signin", "workspaces"],
    [ROOT],
]
LAYER_OF = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
TEST_PARTS = {"tests", "testing"}

# import x from '..', import '..', export ... from '..', import('..'), and CSS @import.
SCRIPT_IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])([^'"\n]+)\1""")
STYLE_IMPORT = re.compile(r"""@import\s+(?:url\(\s*)?(['"]?)([^'")\s;]+)\1""")


def sources(src):
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames[:] = [d for d in dirnames if d != "node_modules"]
        for f in filenames:
            if f.endswith((".js", ".jsx", ".mjs", ".css")):
                yield os.path.join(dirpath, f)


def folder_of(rel):
    parts = rel.split("/")
    return ROOT if len(parts) == 1 else parts[0]


def is_test(rel):
    parts = rel.split("/")
    return ".test." in parts[-1] or any(p in TEST_PARTS for p in parts[:-1])


def imports(path, text):
    pattern = STYLE_IMPORT if path.endswith(".css") else SCRIPT_IMPORT
    for _, name in pattern.findall(text):
        yield name


def target_of(rel, name):
    """The source file an import names, relative to SRC, or None when it is a package."""
    if name.startswith("/src/"):
        target = name[len("/src/"):]
    elif name.startswith("."):
        target = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
    else:
        return None
    return None if target.startswith("..") else target


def check(src):
    """Answers (graph, problems) for the page sources under src."""
    graph = {}
    problems = []
    for path in sources(src):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        folder = folder_of(rel)
        if is_test(rel):
            continue
        if folder not in LAYER_OF:
            problems.append(f"{rel}: {folder}/ has no place in the page layers")
            continue
        graph.setdefault(folder, set())
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for name in imports(path, text):
            target = target_of(rel, name)
            if target is None:
                continue
            to = folder_of(target)
            if to == folder:
                continue
            graph[folder].add(to)
            if to not in LAYER_OF:
                problems.append(f"{rel}: imports {name}, and {to}/ has no place in the page layers")
            elif LAYER_OF[to] == LAYER_OF[folder]:
                problems.append(f"{rel}: {folder}/ may not import {name} ({to}/ stands beside it)")
            elif LAYER_OF[to] > LAYER_OF[folder]:
                problems.append(f"{rel}: {folder}/ may not import {name} ({to}/ is above it)")
    return graph, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "src"))
    graph, problems = check(src)
    for layer in reversed(LAYERS):
        for folder in layer:
            if folder in graph:
                print(f"{folder:<11} -> {' '.join(sorted(graph[folder])) or '(nothing)'}")
    for p in problems:
        print("VIOLATION: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
