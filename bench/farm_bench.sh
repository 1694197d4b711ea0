#!/usr/bin/env bash
# How much sooner vitrea-farm finishes a still on this machine than one
# vitrea-still: the same frames rendered by one process, then as PARTS parts
# JOBS at a time through GNU parallel and merged. At small sizes one process
# keeps only one core busy, which parts running side by side put to work.
# Both start with Mesa's shader cache warm; wall-clock times, run once.
# Usage: bench/farm_bench.sh [BUILD_DIR] [SIZE] [FRAMES] [PARTS] [JOBS] [ENGINE]
#        (defaults: build 160x90 64 4 2 gl)
set -euo pipefail
build=$(realpath "${1:-build}")
size=${2:-160x90}
frames=${3:-64}
parts=${4:-4}
jobs=${5:-2}
engine=${6:-gl}
tools=$build/tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for p in vitrea-still vitrea-merge vitrea-farm; do
    [ -x "$tools/$p" ] || { echo "farm_bench: no $tools/$p; build first" >&2; exit 1; }
done

# measure COMMAND...: runs it quietly; prints its wall-clock seconds and the
# cores it kept busy on average (CPU time over wall-clock time).
measure() {
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null 2>"$work/last.err"; } 2>"$work/time" || { cat "$work/last.err" >&2; exit 1; }
    awk '{printf "%.1f %.2f", $1, ($2 + $3) / $1}' "$work/time"
}

"$tools/vitrea-still" -s 16x16 -f 1 -o "$work/warm.png" >/dev/null 2>&1
one=$(measure "$tools/vitrea-still" --engine "$engine" -s "$size" -f "$frames" -o "$work/one.png")
farm=$(measure "$tools/vitrea-farm" --engine "$engine" -s "$size" -f "$frames" -p "$parts" -j "$jobs" -o "$work/farm.png")
echo "$one $farm" | awk -v size="$size" -v frames="$frames" -v parts="$parts" -v jobs="$jobs" -v cores="$(nproc)" \
    -v engine="$engine" '{
    printf "%s, %d frames, %d cores, %s engine\n", size, frames, cores, engine
    printf "  one vitrea-still:                     %6.1f s, %.2f cores busy\n", $1, $2
    printf "  vitrea-farm -p %d -j %d (incl. merge):  %6.1f s, %.2f cores busy\n", parts, jobs, $3, $4
    if ($3 <= $1) printf "  farm finishes %.2fx sooner\n", $1 / $3
    else printf "  farm finishes %.2fx later\n", $3 / $1
}'
