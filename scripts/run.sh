#!/usr/bin/env bash
# Installs what is needed, builds and runs the program (pass --serve to use the loopback host).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/app/tavrin-cbt-client "$@"
