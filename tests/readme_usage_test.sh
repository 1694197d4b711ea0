#!/usr/bin/env bash
# Runs the usage block of README.md (the fenced block after <!-- usage -->) as
# a reader would paste it, with the built tools on PATH, at a tiny size: every
# command must succeed and every picture the block names must exist afterwards.
# Usage: readme_usage_test.sh README.md TOOLS_DIR
set -euo pipefail
readme=$1
tools=$2
fail() { echo "readme_usage_test: $*" >&2; exit 1; }

block=$(awk '
  /^<!-- usage -->$/ { marked = 1; next }
  marked && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { exit }
  inside { print }
' "$readme")
[ -n "$block" ] || fail "no fenced block after <!-- usage --> in $readme"

# The block sets its sizes in its first line; the test keeps them tiny by
# overriding exactly those variables, so a block that stops using them fails.
first=$(printf '%s\n' "$block" | head -n 1)
for variable in SIZE FRAMES NOISE; do
  [[ $first =~ (^|[[:space:]])$variable= ]] || fail "the usage block's first line does not set $variable: $first"
done
block=$(printf '%s\n' "$block" | tail -n +2)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# 16 frames is the least a noise target renders; a target this high is met there.
export SIZE=32x18 FRAMES=4 NOISE=200
export PATH="$tools:$PATH"

# Each command in turn, so that a failure names its line.
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  echo "+ $line"
  bash -euo pipefail -c "$line" </dev/null || fail "failed with status $?: $line"
done <<< "$block"

# Every .png and .exr the commands name exists and is a real picture.
names=$(printf '%s\n' "$block" | sed 's/#.*//' | grep -oE '[A-Za-z0-9_.-]+\.(png|exr)' | sort -u)
[ -n "$names" ] || fail "the usage block names no picture"
for name in $names; do
  [ -s "$name" ] || fail "'$name' was not written"
  case $name in
  *.png) [ "$(head -c 8 "$name" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "'$name' is not a PNG" ;;
  *.exr) [ "$(head -c 4 "$name" | od -An -tx1 | tr -d ' \n')" = 762f3101 ] || fail "'$name' is not OpenEXR" ;;
  esac
done

# The resumed checkpoint went on from where the first run ended, and the merge
# holds both parts' frames.
vitrea-merge chapel-long.exr | grep -q "frames: *1-$((2 * FRAMES)) " || fail "chapel-long.exr does not hold frames 1-$((2 * FRAMES))"
echo "readme_usage_test: every command of the usage block ran and wrote its pictures"
