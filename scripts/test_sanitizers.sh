#!/usr/bin/env bash
# Builds vitrea, its tools and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $VITREA_ASAN_BUILD_DIR) and runs the tests there: unit, host (fake
# backend), GL (llvmpipe, offscreen) and the real binaries under Xvfb, sanitized too. Any
# sanitizer report ends its process with status 86, which fails the test. Left to the
# plain run, as they check nothing of vitrea's memory or threads that the tests here do
# not check harder: the farm's tests (label farm; a shell driver whose binaries are
# sanitized here by their own tests: stops, resumes, merges, refusals), the README's
# usage block (label readme; the same runs, at a tiny size) and the shipped shaders'
# compile log (Mesa's compiler, which is not instrumented).
# Installs only what scripts/setup.sh --tests installs (through it).
#
# Leak checking is on everywhere except in the binaries that close their GL context
# (vitrea, vitrea_smoke, vitrea_fullsmoke, vitrea_slowsmoke, vitrea-still: tests/sanitizers/<binary>.asan_options). Closing
# it makes SDL unload Mesa's driver (swrast_dri.so), whose leftover allocations are then
# reported from an unknown module, which no suppression by library name can match.
# The GL test executables keep their context to the end and are leak-checked, as is
# vitrea_failtest, which runs the report and the failure path without loading GL.
# tests/sanitizers/lsan.supp names the system libraries whose own leaks are ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VITREA_ASAN_BUILD_DIR:-build-asan}

# Set before the build: test discovery runs the test executables.
export ASAN_OPTIONS="exitcode=86:halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:include_if_exists=$root/tests/sanitizers/%b.asan_options"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

start=$SECONDS
# The benchmarks are not run here, so they are not built either. The cpu
# engine is built for this machine's own instruction set only: its memory and
# threads are the same code on every target (the plain build's tests check the
# targets lane by lane), and instrumented each target costs minutes to compile
# and to test.
VITREA_BUILD_DIR=$build scripts/setup.sh --tests -DCMAKE_BUILD_TYPE=Debug \
  -DVITREA_SANITIZE=address,undefined,float-cast-overflow -DVITREA_BENCHMARKS=OFF -DVITREA_CPU_TARGETS=NATIVE
echo "test_sanitizers: built in $((SECONDS - start)) s"

cd "$build"
ctest --output-on-failure -j2 -LE 'farm|readme' -E '^shipped_shaders_compile_clean$'
echo "test_sanitizers: all tests passed under ASan and UBSan in $((SECONDS - start)) s"
