#!/usr/bin/env bash
# Installs what the softphone needs, builds it and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build"
# The softphone is a window: without a desktop to show it on, Qt would abort.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'TEXT'
Tallix is a desktop softphone and needs a graphical desktop (X11 or Wayland):
neither DISPLAY nor WAYLAND_DISPLAY is set here.
It is built; run this command again from a desktop session, or exercise it
without one through its tests:
  scripts/test.sh
(the window's tests run headless with QT_QPA_PLATFORM=offscreen).
TEXT
  exit 2
fi

exec "$build/app/tallix" "$@"
