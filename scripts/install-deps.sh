#!/usr/bin/env bash
# Installs everything the build, the program and the tests need (Debian packages, npm packages).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libsqlite3-dev libzip-dev zlib1g-dev libssl-dev libbrotli-dev libcrypt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  nodejs npm chromium xvfb xauth x11-utils xdg-utils zip unzip p7zip-full sqlite3 python3 openbox
  fonts-noto-color-emoji locales
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may already come from elsewhere on the machine; do not fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done; missing=("${tmp[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# npm ci only where the lock file is newer than what is installed: the build of the page
# (tools/build_ui.sh) shares node_modules and takes the same lock.
exec 9>"${TMPDIR:-/tmp}/tavrin-ui-build.lock"
flock 9
for dir in ui tests/e2e; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -f "$dir/package-lock.json" ]; then
      (cd "$dir" && npm install --no-audit --no-fund)
    elif [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
flock -u 9
