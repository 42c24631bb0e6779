#!/usr/bin/env python3
"""Lists, per native folder, the folders its sources include, and checks the layering:

    app -> stores (attempts, deployment, results) -> fsutil / crypto / db -> records

platform/ and config/ sit beside the stores (the hosts), below app/. A folder may include only
the folders its layer allows, no store includes app/ or platform/, the folder graph has no
cycle, and nothing outside platform/ includes a GTK, WebKit or socket header (test programs
may use an HTTP client to talk to the loopback host, never the window's toolkit).

Usage: include_graph.py [ROOT]   (exit 1 and one line per violation when the rules are broken)
"""
import os
import re
import sys

# What each library folder may include besides itself.
LOW = {"records", "crypto", "fsutil", "db"}
STORES = {"attempts", "deployment", "results"}
ALLOWED = {
    "records": set(),
    "crypto": set(),
    "fsutil": {"crypto", "records"},
    "db": {"records", "crypto", "fsutil"},
    "config": {"records"},
    "attempts": LOW | {"config"} | STORES,
    "deployment": LOW | {"config"} | STORES,
    "results": LOW | {"config"} | STORES,
    "platform": LOW | {"config"},
    "app": LOW | {"config", "platform", "app"} | STORES,
}
# Code that is not part of a library: tests, benchmarks, fuzz targets, tools.
TEST_PARTS = {"tests", "bench", "fuzz", "tools"}

TOOLKIT = re.compile(r"^(gtk|gdk|webkit|webkit2|glib|gio|JavaScriptCore|jsc|libsoup)[-/.]")
SOCKETS = re.compile(r"^(httplib\.h|sys/socket\.h|netinet/|arpa/inet\.h|netdb\.h|sys/un\.h)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        parts = [] if rel == "." else rel.split(os.sep)
        if parts and (parts[0].startswith("build") or parts[0] in {"ui", "node_modules", ".git"}):
            dirnames[:] = []
            continue
        dirnames[:] = [d for d in dirnames if d != "node_modules"]
        for f in filenames:
            if f.endswith((".cpp", ".h", ".hpp", ".cc")):
                yield parts, os.path.join(dirpath, f)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    graph = {}
    problems = []
    for parts, path in sources(root):
        if not parts:
            continue
        folder = parts[0]
        is_test = folder in TEST_PARTS or any(p in TEST_PARTS for p in parts[1:])
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for kind, name in INCLUDE.findall(text):
            if TOOLKIT.match(name) and folder != "platform":
                problems.append(f"{rel}: includes the window toolkit <{name}> outside platform/")
            if SOCKETS.match(name) and folder != "platform" and not is_test:
                problems.append(f"{rel}: includes a socket header <{name}> outside platform/")
            if kind != '"' or "/" not in name:
                continue
            target = name.split("/")[0]
            if target not in ALLOWED or is_test or folder not in ALLOWED:
                continue
            graph.setdefault(folder, set())
            if target == folder:
                continue
            graph[folder].add(target)
            if target not in ALLOWED[folder]:
                problems.append(f"{rel}: {folder}/ may not include {name}")

    for folder in sorted(ALLOWED):
        if folder in graph or os.path.isdir(os.path.join(root, folder)):
            print(f"{folder:<11} -> {' '.join(sorted(graph.get(folder, set()))) or '(nothing)'}")

    # A cycle between folders (stores may use each other, but not both ways).
    state = {}

    def visit(node, stack):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                cycle = stack[stack.index(nxt):] + [nxt] if nxt in stack else [node, nxt]
                problems.append("folder cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, stack + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])

    for p in problems:
        print("VIOLATION: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
