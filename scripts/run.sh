#!/usr/bin/env bash
# Sets vitrea up and runs it: the demo in a window when a display is available,
# otherwise a still image rendered headless to out/vitrea.png.
set -euo pipefail
cd "$(dirname "$0")/.."
# A first build makes only the program it runs, with the cpu engine for this
# machine's own instruction set (a third of its compile time); an existing
# build directory keeps its own choice.
native=()
if [ ! -f build/CMakeCache.txt ]; then native=(-DVITREA_CPU_TARGETS=NATIVE); fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  VITREA_BUILD_DIR=build scripts/setup.sh --only vitrea "${native[@]}"
  exec build/vitrea
fi
VITREA_BUILD_DIR=build scripts/setup.sh --only vitrea-still "${native[@]}"
mkdir -p out
echo "No display found: rendering a still image instead (480x270, 32 frames: under a minute on 2 cores)."
build/tools/vitrea-still --size 480x270 --frames 32 --output out/vitrea.png
echo "Still image written to $(pwd)/out/vitrea.png"
