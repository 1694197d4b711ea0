#!/usr/bin/env bash
# Esc held down on the focused window of the windowed program under Xvfb: a
# real key press (XTEST) that the server repeats every 10 ms after the first
# 20, faster than the frames come, until it is released a second after the
# program has gone. The program ends on the press, while the key is still
# down, once: status 0 and output ending in progress, with nothing after it.
# Usage: esc_held_xvfb.sh <demo binary built 64 x 36 windowed>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24

"$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
xdotool windowfocus --sync "$window"

xset r rate 20 100
xdotool keydown Escape
deadline=$((SECONDS + 15))
while kill -0 "$appPid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
kill -0 "$appPid" 2>/dev/null && fail "still running 15 s after Esc went down"
sleep 1
xdotool keyup Escape
waitExit 1

[ "$appStatus" -eq 0 ] || fail "exit status $appStatus"
last=$(tail -n 1 "$work/app.out")
echo "$last" | grep -Eq '^\.* \[[0-9]+, [0-9.]+ fps\]$|^\.+$|^\[LIMIT HIT: ' || fail "output ends in \"$last\""
echo "ok: Esc held down ended it with status 0 after: $last"
