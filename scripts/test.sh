#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest. The build is
# made once and run once: lighter debug info, precompiled headers and -O1 for
# the test programs' own sources keep it cheap (the libraries under test keep
# -O2 and every sanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

build=build-test
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLIX_TESTS=ON -DTALLIX_BENCH=ON -DTALLIX_FUZZ=ON \
  -DTALLIX_SANITIZE=ON -DTALLIX_WERROR=ON \
  -DTALLIX_LINE_TABLES_ONLY=ON -DTALLIX_PCH=ON -DTALLIX_HARNESS_OPTIMIZE=-O1
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
