#!/usr/bin/env bash
# What rendering in parts costs: PARTS runs of FRAMES/PARTS frames each, one
# after another, merged with vitrea-merge, against one run of FRAMES frames,
# at SIZE. Every run pays its own start-up (context, shader compile, first
# draw); the rest is the same frames. Mesa's shader cache is filled first, so
# both sides start warm, as a farm's second job on a machine does.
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

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

"$still" -s 16x16 -f 1 "$work/warm.png" >/dev/null 2>&1

start=$(now)
"$still" -s "$size" -f "$frames" "$work/one.exr" >/dev/null 2>"$work/one.log"
one=$(elapsed "$start" "$(now)")

each=$((frames / parts))
start=$(now)
for ((i = 0; i < parts; ++i)); do
    "$still" -s "$size" -f "$each" --from $((1 + i * each)) "$work/part-$i.exr" >/dev/null 2>>"$work/parts.log"
done
rendered=$(elapsed "$start" "$(now)")
"$merge" -o "$work/merged.exr" "$work"/part-*.exr 2>>"$work/parts.log"
split=$(elapsed "$start" "$(now)")

printf 'size %s, %d frames\n' "$size" "$frames"
printf 'one run:                 %7.1f s\n' "$one"
printf '%d parts of %d frames:    %7.1f s (merge %.2f s)\n' "$parts" "$each" "$split" "$(elapsed "$rendered" "$split")"
printf 'overhead of the parts:   %+6.1f %%\n' "$(awk -v a="$split" -v b="$one" 'BEGIN { print (a / b - 1) * 100 }')"
echo "each run's own report:"
sed -n 's/^vitrea-still: rendered/  rendered/p' "$work/one.log" "$work/parts.log"
