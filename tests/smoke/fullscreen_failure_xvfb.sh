#!/usr/bin/env bash
# The shipped 1920 x 1080 full-screen build on a 1280 x 720 display, which has
# no such mode: the warning box appears, the display keeps its mode, nothing
# is printed after the settings, and the exit status reports the failure.
# Usage: fullscreen_failure_xvfb.sh <demo binary built 1920 x 1080 full screen>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24

"$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
box=$(findWindow "Oh dear" 60) || fail "no window titled \"Oh dear\""
[ "$(screenSize)" = 1280x720 ] || fail "display is $(screenSize) while the box shows"
xdotool key --window "$box" Return
waitExit 10

[ "$appStatus" -ne 0 ] || fail "exit status 0 after the window failure"
[ "$(screenSize)" = 1280x720 ] || fail "display is $(screenSize) afterwards"
[ "$(tail -n 1 "$work/app.out")" = "            Limits: NOT enforced" ] ||
    fail "output does not end with the settings"
echo "ok: box shown and dismissed, display 1280x720, status $appStatus"
