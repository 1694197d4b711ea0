#!/usr/bin/env bash
# What rendering in parts costs: PARTS runs of FRAMES/PARTS frames each, one
# after another, merged with vitrea-merge, against one run of FRAMES frames,
# at SIZE. Every run pays its own start-up (context, shader compile, first
# draw); the rest is the same frames. Mesa's shader cache is filled first, so
# both sides start warm, as a farm's second job on a machine does.
# Wall time and CPU time (user + system, all threads) are reported: on a
# machine shared with other work the CPU time is the steadier measure.
#   bench/bench_parts.sh [BUILD_DIR] [SIZE] [FRAMES] [PARTS]
set -euo pipefail
build=${1:-build}
size=${2:-480x270}
frames=${3:-64}
parts=${4:-4}
still=$build/tools/vitrea-still
merge=$build/tools/vitrea-merge
(( frames % parts == 0 )) || { echo "bench_parts.sh: $frames frames do not split into $parts parts" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R %U %S'

# Runs a command, adding its wall and CPU seconds to the named totals.
timed() {
    local wallVar=$1 cpuVar=$2 t
    shift 2
    t=$( { time "$@" >/dev/null 2>>"$work/runs.log"; } 2>&1 )
    read -r wall user sys <<<"$t"
    printf -v "$wallVar" '%s' "$(awk -v a="${!wallVar}" -v b="$wall" 'BEGIN { print a + b }')"
    printf -v "$cpuVar" '%s' "$(awk -v a="${!cpuVar}" -v b="$user" -v c="$sys" 'BEGIN { print a + b + c }')"
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }'; }

"$still" -s 16x16 -f 1 "$work/warm.png" >/dev/null 2>&1
load=$(cut -d' ' -f1-3 /proc/loadavg)

oneWall=0 oneCpu=0
timed oneWall oneCpu "$still" -s "$size" -f "$frames" "$work/one.exr"

each=$((frames / parts))
partsWall=0 partsCpu=0
for ((i = 0; i < parts; ++i)); do
    timed partsWall partsCpu "$still" -s "$size" -f "$each" --from $((1 + i * each)) "$work/part-$i.exr"
done
mergeWall=0 mergeCpu=0
timed mergeWall mergeCpu "$merge" -o "$work/merged.exr" "$work"/part-*.exr
splitWall=$(awk -v a="$partsWall" -v b="$mergeWall" 'BEGIN { print a + b }')
splitCpu=$(awk -v a="$partsCpu" -v b="$mergeCpu" 'BEGIN { print a + b }')

printf 'size %s, %d frames; load average at the start %s, at the end %s\n' "$size" "$frames" "$load" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %9s %9s\n' "" "wall" "CPU"
printf '%-28s %8.1fs %8.1fs\n' "one run" "$oneWall" "$oneCpu"
printf '%-28s %8.1fs %8.1fs\n' "$parts parts of $each frames + merge" "$splitWall" "$splitCpu"
printf '%-28s %8.2fs %8.2fs\n' "  of which the merge" "$mergeWall" "$mergeCpu"
printf '%-28s %8s%% %8s%%\n' "parts against one run" "$(percent "$splitWall" "$oneWall")" "$(percent "$splitCpu" "$oneCpu")"
echo "each run's own report:"
sed -n 's/^vitrea-still: rendered/  rendered/p' "$work/runs.log"
