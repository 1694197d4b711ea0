#!/usr/bin/env bash
# Esc pressed while a frame is drawn ends the program after that frame, not
# after one more: a build whose frames take a second or more on llvmpipe, Esc
# sent right after a frame's dot, and at most one more dot afterwards.
# Usage: esc_in_frame_xvfb.sh <demo binary built windowed, 480 x 270 or larger>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24

"$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
window=$(findWindow "vitrea by Orin" 300) || fail "no window titled \"vitrea by Orin\""
waitFrames 1 300  # shader compilation and llvmpipe's first draw: slow
waitFrames 1 300  # the next frame begins as this dot is printed
xdotool key --window "$window" Escape
sent=$(frames)
waitExit 120
[ "$appStatus" -eq 0 ] || fail "exit status $appStatus"
done=$(frames)
((done <= sent + 1)) || fail "Esc came during frame $((sent + 1)), but $done frames were drawn"
echo "ok: Esc during frame $((sent + 1)) ended the run after $done frames"
