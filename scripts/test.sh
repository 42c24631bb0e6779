#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: C++ (CTest, including the desktop window
# under Xvfb), page logic (Vitest) and end to end (the program's loopback host driven by
# Debian's Chromium). A failing stage fails the script, but every stage still runs.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/install-deps.sh || { echo "test.sh: installing the dependencies failed"; exit 1; }
jobs="$(nproc)"
status=0
results=()

# stage NAME COMMAND...: runs one stage, remembers its outcome.
stage() {
  local name="$1"; shift
  echo
  echo "=== $name ==="
  if "$@"; then
    results+=("$name ok")
  else
    results+=("$name FAILED")
    status=1
  fi
}

# A failed build still lets the page tests run, and CTest reports what could not be built.
stage include-graph python3 tools/include_graph.py
stage page-graph bash -c "python3 tools/page_graph.py && python3 tools/page_graph_test.py"
stage build bash scripts/build.sh
stage ctest bash -c "cd '$root/build' && ctest --output-on-failure -j'$jobs' --timeout 600"
stage fuzz bash scripts/fuzz.sh
if [ -f ui/package.json ]; then
  stage vitest bash -c "cd '$root/ui' && timeout 900 ./node_modules/.bin/vitest run"
fi
if [ -f tests/e2e/package.json ]; then
  stage e2e bash -c "cd '$root/tests/e2e' && TAVRIN_BIN='$root/build/app/tavrin-cbt-client' timeout 1200 npm test"
fi

echo
(IFS=","; echo "test.sh: ${results[*]}")
exit $status
