#!/usr/bin/env bash
# Sets vitrea up and runs it: the demo in a window when a display is available,
# otherwise a still image rendered headless to out/vitrea.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/vitrea
fi
mkdir -p out
echo "No display found: rendering a still image instead (480x270, 32 frames: up to two minutes on 2 cores)."
build/tools/vitrea-still --size 480x270 --frames 32 --output out/vitrea.png
echo "Still image written to $(pwd)/out/vitrea.png"
