#!/usr/bin/env bash
# SIGTERM while the "Oh dear" box is shown (the shipped full-screen build on a
# display without its mode, under Xvfb): the program ends, and so does the
# process that SDL forked to draw the box, whose window goes with it.
# Usage: failure_box_signal_xvfb.sh <demo binary built 1920 x 1080 full screen>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24

"$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
findWindow "Oh dear" 60 >/dev/null || fail "no window titled \"Oh dear\""
childrenOf() {  # the pids whose parent is $1 (after the name in parentheses: state, parent)
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$1" '{ pid = $1; sub(/.*\) /, ""); if ($2 == p) print pid }'
}
children=$(childrenOf "$appPid")
[ -n "$children" ] || fail "no box process found"

kill -TERM "$appPid"
waitExit 10
[ "$appStatus" -ne 0 ] || fail "exit status 0 after SIGTERM"

# An ended child may stay a zombie until its new parent reaps it.
running() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
deadline=$((SECONDS + 10))
while ((SECONDS < deadline)); do
    left=""
    for child in $children; do running "$child" && left="$left $child"; done
    [ -z "$left" ] && ! xwininfo -root -tree | grep -qF '"Oh dear"' && break
    sleep 0.2
done
for child in $left; do kill -KILL "$child" 2>/dev/null; done
[ -z "$left" ] || fail "box process$left still running 10 s after the program ended"
! xwininfo -root -tree | grep -qF '"Oh dear"' || fail "the box is still open"
echo "ok: SIGTERM ended the program (status $appStatus) and its box process with the box"
