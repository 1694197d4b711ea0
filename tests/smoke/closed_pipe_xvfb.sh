#!/usr/bin/env bash
# The windowed program writing its console into a pipe whose reader is gone
# (`vitrea | head -c1`) under Xvfb: the writes fail quietly, the program
# does not die of SIGPIPE, it goes on drawing frames, and Esc ends it with
# status 0.
# Usage: closed_pipe_xvfb.sh <demo binary built 64 x 36 windowed>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit $SKIP; }
startXvfb 1280x720x24

mkfifo "$work/pipe"
head -c1 <"$work/pipe" >"$work/head.out" &
headPid=$!
"$1" >"$work/pipe" 2>"$work/app.err" &
appPid=$!
wait "$headPid"  # it took the first byte of the report and closed the pipe

# Generous: under the sanitizers and a busy machine the window can be slow to map.
window=$(findWindow "vitrea by Orin" 180) || fail "no window titled \"vitrea by Orin\" within 180 s (ended with the pipe?)"
# The window is black until the first frame is presented; every frame after
# that writes a dot into the closed pipe.
deadline=$((SECONDS + 300))  # shader compilation and llvmpipe's first draw: slow
until awk -v m="$(python3 "$(dirname "$0")/xclient.py" mean "$window" 2>/dev/null)" 'BEGIN { exit !(m > 1) }'; do
    kill -0 "$appPid" 2>/dev/null || fail "ended before its first frame was shown"
    ((SECONDS < deadline)) || fail "no frame shown within 300 s"
    sleep 0.2
done
sleep 2  # dozens of 64 x 36 frames
kill -0 "$appPid" 2>/dev/null || fail "ended while drawing frames"

xdotool key --window "$window" Escape
waitExit 15
[ "$appStatus" -eq 0 ] || fail "exit status $appStatus"
echo "ok: went on drawing with its output pipe closed; Esc ended it with status 0"
