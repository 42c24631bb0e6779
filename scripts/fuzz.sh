#!/usr/bin/env bash
# Builds the records fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in its own build folder and runs it for FUZZ_SECONDS (default 60). Fails on any
# finding; the crashing input is left in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seconds="${FUZZ_SECONDS:-60}"
mkdir -p "$out/corpus"
cp -n records/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
# clang 14 with libstdc++ 12 has no std::expected: the fuzz build gets a small stand-in.
clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -include records/fuzz/expected_compat.h -I. \
  records/fuzz/fuzz_documents.cpp records/json.cpp records/utf8.cpp records/lenient.cpp records/record_reader.cpp \
  records/school_data.cpp records/attempt.cpp records/command_results.cpp \
  -o "$out/fuzz_documents"
cd "$out"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./fuzz_documents -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus

# The deployment package reader and the entry-path rule, against the system's libzip, OpenSSL
# and SQLite; seeded with packages the test fixture generator made.
cd ..
mkdir -p "$out/corpus-package"
cp -n deployment/fuzz/corpus/* "$out/corpus-package/" 2>/dev/null || true
clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -include records/fuzz/expected_compat.h -I. $(pkg-config --cflags libzip) \
  deployment/fuzz/fuzz_package.cpp deployment/package.cpp deployment/zip_reader.cpp deployment/manifest.cpp \
  deployment/photos.cpp crypto/base64.cpp crypto/digest.cpp crypto/random.cpp fsutil/file_io.cpp fsutil/paths.cpp \
  db/connection.cpp records/json.cpp records/utf8.cpp records/lenient.cpp records/record_reader.cpp \
  records/school_data.cpp -lzip -lcrypto -lsqlite3 \
  -o "$out/fuzz_package"
cd "$out"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./fuzz_package -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus-package
