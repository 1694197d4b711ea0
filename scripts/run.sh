#!/usr/bin/env bash
# Sets vitrea up and runs it: the demo in a window when a display is available,
# otherwise a still image rendered headless to out/vitrea.png.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  scripts/setup.sh --only vitrea
  exec build/vitrea
fi
scripts/setup.sh --only vitrea-still
mkdir -p out
echo "No display found: rendering a still image instead (480x270, 32 frames: up to two minutes on 2 cores)."
build/tools/vitrea-still --size 480x270 --frames 32 --output out/vitrea.png
echo "Still image written to $(pwd)/out/vitrea.png"
