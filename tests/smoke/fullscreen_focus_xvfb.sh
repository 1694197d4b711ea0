#!/usr/bin/env bash
# A full-screen build on a display of exactly its size, under Xvfb: when its
# window loses the focus it stays full screen, so no request to minimise it
# reaches the window manager (SDL's default would send one and give the
# desktop mode back); frames go on, and Esc ends it with status 0. A second
# run with SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS=1 in the environment, a value the
# user may set, must send one: that shows the watch sees such a request.
# Usage: fullscreen_focus_xvfb.sh <demo binary built 64 x 36 full screen>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit $SKIP; }
xclient() { python3 "$(dirname "$0")/xclient.py" "$@"; }
startXvfb 64x36x24
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')

for setting in "" SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS=1; do
    env -u SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS $setting "$1" >"$work/app.out" 2>"$work/app.err" &
    appPid=$!
    waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
    window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
    # SDL takes no note of the focus it had from the start: give it once.
    # It holds a focus change back for 200 ms, in case it is undone, and sees
    # it between two frames.
    xdotool windowfocus "$root"
    sleep 0.3
    waitFrames 2 60
    xdotool windowfocus --sync "$window"
    sleep 0.3
    waitFrames 2 60

    rm -f "$work/stop" "$work/requests"
    xclient iconify-requests "$window" "$work/stop" >"$work/requests" &
    watcher=$!
    until [ -s "$work/requests" ]; do sleep 0.1; done  # it prints "watching"
    xdotool windowfocus "$root"
    sleep 0.3
    waitFrames 3 60
    xdotool windowfocus --sync "$window"
    sleep 0.3
    waitFrames 2 60
    touch "$work/stop"
    wait "$watcher"
    requests=$(tail -n 1 "$work/requests")

    xdotool key --window "$window" Escape
    waitExit 15
    [ "$appStatus" -eq 0 ] || fail "exit status $appStatus (${setting:-default})"
    if [ -z "$setting" ]; then
        [ "$requests" = 0 ] || fail "$requests request(s) to minimise the window when it lost the focus"
    else
        [ "$requests" -gt 0 ] || fail "no request to minimise seen with SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS=1"
    fi
    echo "ok: ${setting:-default}: $requests request(s) to minimise on focus loss"
done
