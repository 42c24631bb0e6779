#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: C++ (CTest), page logic (Vitest),
# end to end (Playwright + Chromium) and the desktop window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -f tests/e2e/package.json ]; then
  (cd tests/e2e && TAVRIN_BIN="$PWD/../../build/app/tavrin-cbt-client" npm test) || status=1
fi
exit $status
