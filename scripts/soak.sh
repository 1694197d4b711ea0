#!/usr/bin/env bash
# Soak test of the demo under Xvfb, outside the CTest run: the 64 x 36 windowed
# build renders at least 2000 frames while its window is resized beyond
# 1920 x 1080 and down to 32 x 18, minimised (unmapped, as a window manager
# does; X has no 0 x 0 window) and restored, and loses and regains the focus.
# Then Esc must end it with status 0, its resident memory must not have grown
# after the first rounds of events, and the progress it printed must count the
# frames exactly. Prints a summary; exits 0 if all holds.
# Usage: scripts/soak.sh [frames]   (frames drawn, default 2000; builds into
#        $VITREA_SOAK_BUILD_DIR, default build-soak). Needs Xvfb, xdotool, x11-utils.
set -u
cd "$(dirname "$0")/.."
target=${1:-2000}
build=${VITREA_SOAK_BUILD_DIR:-build-soak}
# Resident memory is compared with its level after WARMUP_ROUNDS rounds of
# events: by then every buffer size has been allocated and freed twice, and
# glibc's dynamic mmap threshold, raised when the first large window buffers
# are freed, has moved them to the heap (a one-time step of about 9 MB here).
# Later it may exceed that level by RSS_TOLERANCE_KB: room for heap
# fragmentation, less than a leak of 200 bytes a frame adds over the run.
WARMUP_ROUNDS=2
RSS_TOLERANCE_KB=2048

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVITREA_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$build" --target vitrea_smoke -j2 >/dev/null || { echo "soak: build failed"; exit 1; }
demo="$build/tests/vitrea_smoke"

. tests/smoke/xvfb_lib.sh
requireTools
startXvfb 2560x1600x24

rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$appPid/status" 2>/dev/null; }

"$demo" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
start=$SECONDS
window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
xdotool windowmove --sync "$window" 0 0

# Memory samples every 2 s: seconds, frames, VmRSS in kB.
( while kill -0 "$appPid" 2>/dev/null; do
      echo "$SECONDS $(frames) $(rss)" >>"$work/rss.log"
      sleep 2
  done ) &
samplerPid=$!
rssFirst=$(rss)

rounds=0 minimised=0 rssRounds=""
while (($(frames) - minimised < target || rounds <= WARMUP_ROUNDS)); do
    xdotool windowsize --sync "$window" 2000 1200 && waitFrames 40 120
    xdotool windowsize --sync "$window" 32 18 && waitFrames 40 120
    xdotool windowfocus "$root" && waitFrames 20 120
    xdotool windowfocus --sync "$window" && waitFrames 20 120
    before=$(frames)
    xdotool windowunmap --sync "$window" && waitFrames 200 120
    xdotool windowmap --sync "$window"
    minimised=$((minimised + $(frames) - before))
    xdotool windowsize --sync "$window" 64 36 && waitFrames 80 120
    rounds=$((rounds + 1))
    rssRounds="$rssRounds $(rss)"
    if [ "$rounds" -eq "$WARMUP_ROUNDS" ]; then
        warmEnd=$SECONDS
        rssWarm=$(rss)
    fi
done
rssLast=$(rss)
duration=$((SECONDS - start))
xdotool key --window "$window" Escape
waitExit 30
kill "$samplerPid" 2>/dev/null
wait "$samplerPid" 2>/dev/null
[ "$appStatus" -eq 0 ] || fail "exit status $appStatus after Esc"

# The progress: every line is dots, optionally closed by a rate line whose
# count equals the dots so far (a multiple of the interval), or the one limit
# notice whose count equals the dots so far.
check=$(sed -e '1,/^Rendering (Close/d' "$work/app.out" | awk -v interval=40 '
    { line = $0; match(line, /^\.*/); dots += RLENGTH; rest = substr(line, RLENGTH + 1) }
    rest == "" { next }
    rest ~ /^ \[[0-9]+, [0-9.]+ fps\]$/ {
        split(rest, f, /[[,]/); n = f[2] + 0; rates++
        if (n != dots || n % interval) { print "rate line says " n " after " dots " frames"; exit 1 }
        fps = rest; next }
    rest ~ /^\[LIMIT HIT: [0-9]+\/1024 frames, [0-9.]+\/30.00 secs\]$/ {
        split(rest, f, /[ \/]/); n = f[3] + 0; limits++
        if (n != dots) { print "limit notice says " n " after " dots " frames"; exit 1 }
        next }
    { print "unexpected output: " line; exit 1 }
    END { if (limits != 1) { print limits + 0 " limit notices"; exit 1 }
          if (rates != int(dots / interval)) { print rates + 0 " rate lines for " dots " frames"; exit 1 }
          print dots, rates, fps }') || fail "progress: $check"
read -r total rateLines lastRate <<<"$check"

# Memory: the peak after the warm-up against the peak during it.
read -r rssMax rssLaterMax rssWarmMax <<<"$(awk -v t="$warmEnd" '
    $3 > max { max = $3 }  $1 > t && $3 > later { later = $3 }  $1 <= t && $3 > first { first = $3 }
    END { print max + 0, later + 0, first + 0 }' "$work/rss.log")"
samples=$(wc -l <"$work/rss.log")
[ -n "$rssFirst" ] && [ -n "$rssWarm" ] && [ -n "$rssLast" ] && ((rssWarmMax > 0)) ||
    fail "no VmRSS read from /proc/$appPid/status"

echo "soak: $total frames in ${duration} s ($(awk -v n="$total" -v s="$duration" 'BEGIN { printf "%.1f", n / s }') frames/s)," \
     "$((total - minimised)) drawn and $minimised while minimised, $rounds rounds of events"
echo "soak: last rate line: $lastRate; $rateLines rate lines and the limit notice match the frame count"
echo "soak: VmRSS kB: first $rssFirst, after $WARMUP_ROUNDS rounds $rssWarm, last $rssLast, max $rssMax" \
     "(peak $rssWarmMax in the first $WARMUP_ROUNDS rounds, $rssLaterMax later; $samples samples every 2 s)"
echo "soak: VmRSS kB at the end of each round:$rssRounds"
((rssLast <= rssWarm + RSS_TOLERANCE_KB)) ||
    fail "memory grew: $rssLast kB at the end, $rssWarm kB after $WARMUP_ROUNDS rounds"
((rssLaterMax <= rssWarmMax + RSS_TOLERANCE_KB)) ||
    fail "memory grew: peak $rssLaterMax kB after $WARMUP_ROUNDS rounds, $rssWarmMax kB before"
echo "soak: ok: Esc ended it with status 0; memory within $RSS_TOLERANCE_KB kB of its level after $WARMUP_ROUNDS rounds"
