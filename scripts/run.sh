#!/usr/bin/env bash
# Installs what the softphone needs, builds it and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build"
exec "$build/app/tallix" "$@"
