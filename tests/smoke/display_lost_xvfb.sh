#!/usr/bin/env bash
# The small windowed build losing its display under Xvfb while it renders:
# first another client closes its connection (`xdotool windowkill`), then the
# X server itself ends. Each time the program stops rendering, says so in one
# line on standard error and ends with status 1, instead of crashing in the
# exit() of Xlib's default handler while the cpu engine's workers still run.
# Usage: display_lost_xvfb.sh <demo binary built windowed>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24

for how in windowkill "server ended"; do
    "$1" >"$work/app.out" 2>"$work/app.err" &
    appPid=$!
    waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
    window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
    waitFrames 3 60
    if [ "$how" = windowkill ]; then
        xdotool windowkill "$window"
    else
        kill "$xvfbPid"
        wait "$xvfbPid" 2>/dev/null
        xvfbPid=""
    fi
    waitExit 30
    [ "$appStatus" -eq 1 ] || fail "$how: exit status $appStatus"
    [ "$(grep -c . "$work/app.err")" -eq 1 ] && grep -q "^vitrea: lost the connection to the display" "$work/app.err" ||
        fail "$how: standard error is not the one line saying the display was lost"
    echo "ok: $how: ended with status 1 and: $(cat "$work/app.err")"
done
