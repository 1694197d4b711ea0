#!/usr/bin/env bash
# Sets vitrea up with what the tests need (scripts/setup.sh --tests) and runs
# every test: unit, host (fake backend), GL (llvmpipe,
# offscreen) and window tests (under Xvfb, which the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
cd "${VITREA_BUILD_DIR:-build}"
ctest --output-on-failure -j2
