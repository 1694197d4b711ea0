#!/usr/bin/env bash
# The real program built small and windowed, under Xvfb: it reports, renders
# a few frames, and Esc sent to its window ends it promptly with status 0,
# its output ending in progress dots or a rate line. Another screen may be
# given, such as a 16-bit one without the 32-bit visual of the Composite
# extension, whose pixel formats offer neither 8 bits per colour nor alpha.
# Usage: windowed_smoke_xvfb.sh <demo binary built 64 x 36 windowed> [WxHxDEPTH [Xvfb option...]]
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb "${2:-1280x720x24}" "${@:3}"

"$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!

waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
grep -qx " Render resolution: 64 x 36" "$work/app.out" || fail "no render resolution line"
grep -qx "Compiling shaders..." "$work/app.out" || fail "no compile line"

window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
xwininfo -id "$window" | grep -q "Width: 64" || fail "window is not 64 pixels wide"
xdotool key --window "$window" Escape
waitExit 15

[ "$appStatus" -eq 0 ] || fail "exit status $appStatus"
last=$(tail -n 1 "$work/app.out")
echo "$last" | grep -Eq '^\.* \[[0-9]+, [0-9.]+ fps\]$|^\.+$' || fail "output ends in \"$last\""
echo "ok: ended by Esc with status 0 after: $last"
