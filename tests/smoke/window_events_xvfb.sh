#!/usr/bin/env bash
# Window events the windowed program must survive, in one run under Xvfb
# (which has no window manager; the test does what one would):
#   - resized to 2000 x 1200: the viewport follows and the 64 x 36 picture
#     repeats beyond 1920 x 1080 (block at 1920, 1080 = block at 0, 0);
#   - shrunk to 16 x 9 and focus taken away and given back: frames go on;
#   - minimised (unmapped): frames go on. With the cpu engine (which the demo
#     takes on llvmpipe; VITREA_ENGINE, cpu unless set, so the run does not
#     depend on the driver) they keep adding samples although nothing is
#     shown, so once restored the picture is as bright as before; llvmpipe's
#     image pass draws nothing for an unmapped window, so with gl it comes
#     back darker by the frames added meanwhile;
#   - three WM_DELETE_WINDOW requests at once: it ends with status 0.
# Usage: window_events_xvfb.sh <demo binary built 64 x 36 windowed>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit $SKIP; }
xclient() { python3 "$(dirname "$0")/xclient.py" "$@"; }
startXvfb 2560x1600x24

engine=${VITREA_ENGINE:-cpu}
VITREA_ENGINE=$engine "$1" >"$work/app.out" 2>"$work/app.err" &
appPid=$!
waitFrames 3 300  # shader compilation and llvmpipe's first draw: slow
window=$(findWindow "vitrea by Orin" 10) || fail "no window titled \"vitrea by Orin\""
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
xdotool windowmove --sync "$window" 0 0  # read back whole: it must lie on the screen

xdotool windowsize --sync "$window" 2000 1200
waitFrames 2 60
xclient tiles "$window" 64 36 1920 1080 || fail "picture does not repeat beyond 1920 x 1080"

xdotool windowsize --sync "$window" 16 9
waitFrames 3 60
xdotool windowfocus "$root"
waitFrames 3 60
xdotool windowfocus --sync "$window"
xdotool windowsize --sync "$window" 64 36
waitFrames 5 60
shown=$(xclient mean "$window")
before=$(frames)

xdotool windowunmap --sync "$window"
deadline=$((SECONDS + 20))  # ten times the frames so far, if they draw nothing
until [ "$(frames)" -ge $((10 * before)) ] || ((SECONDS >= deadline)); do
    kill -0 "$appPid" 2>/dev/null || fail "ended while minimised"
    sleep 0.1
done
xdotool windowmap --sync "$window"
waitFrames 3 30
restored=$(xclient mean "$window")
after=$(frames)
# The mean colour value follows samples / frames (few pixels saturate).
if [ "$engine" = gl ]; then
    awk -v a="$shown" -v b="$restored" 'BEGIN { exit !(b < a / 3) }' ||
        fail "mean $shown after $before frames, $restored after $after: not darkened by the empty frames"
    awk -v a="$shown" -v b="$restored" 'BEGIN { exit !(b > a / 100) }' ||
        fail "mean $shown after $before frames, $restored after $after: no picture once restored"
else
    awk -v a="$shown" -v b="$restored" 'BEGIN { exit !(b > a / 1.5 && b < a * 1.5) }' ||
        fail "mean $shown after $before frames, $restored after $after: the frames while minimised added no samples"
fi
waitFrames 3 60

xclient close "$window" 3
waitExit 15
[ "$appStatus" -eq 0 ] || fail "exit status $appStatus after the close requests"
last=$(tail -n 1 "$work/app.out")
echo "$last" | grep -Eq '^\.* \[[0-9]+, [0-9.]+ fps\]$|^\.+$|^\[LIMIT HIT: ' || fail "output ends in \"$last\""
echo "ok: repeats beyond 1920 x 1080; mean $shown at $before frames, $restored after minimised to $after;" \
     "closed with status 0 after $(frames) frames"
