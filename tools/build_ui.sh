#!/usr/bin/env bash
# Builds the page into the given folder (called by CMake before the asset table is generated).
#   build_ui.sh <out-dir>
# node_modules is shared by every build directory of this checkout, so installs and builds
# take a lock; npm ci runs only when the lock file is newer than what is installed.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../ui" && pwd)"
out="$1"

exec 9>"${TMPDIR:-/tmp}/tavrin-ui-build.lock"
flock 9

if [ ! -f "$ui/node_modules/.package-lock.json" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$ui"
TAVRIN_UI_OUT_DIR="$out" ./node_modules/.bin/vite build --logLevel warn
