#!/usr/bin/env bash
# Builds every fuzz target (fuzz/CMakeLists.txt) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build folder, then runs each one for its share of
# FUZZ_SECONDS (default 60 in all). Fails on any finding; the crashing input is left in
# build-fuzz/findings/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out=build-fuzz
seconds="${FUZZ_SECONDS:-60}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_DESKTOP=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$out" --target tavrin_fuzz -j"$(nproc)"

mapfile -t targets < <(grep -v '^$' "$out/fuzz/targets.txt")  # "NAME SEED-FOLDER"
if [ "${#targets[@]}" -eq 0 ]; then echo "fuzz.sh: no fuzz targets were built"; exit 1; fi
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
echo "fuzz.sh: ${#targets[@]} targets, ${share} s each"

status=0
for line in "${targets[@]}"; do
  name="${line%% *}"
  seeds="${line#* }"
  corpus="$out/corpus/$name"
  findings="$out/findings/$name"
  mkdir -p "$corpus" "$findings"
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus/" 2>/dev/null || true; fi
  echo "=== fuzz_$name ==="
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
      "$root/$out/fuzz/fuzz_$name" -max_total_time="$share" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$root/$findings/" "$corpus"; then
    echo "fuzz.sh: fuzz_$name found a fault (input in $findings/)"
    status=1
  fi
done
exit $status
