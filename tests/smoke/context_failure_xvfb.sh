#!/usr/bin/env bash
# Window or OpenGL context creation failing on the real sdl backend, one run
# per case: the "Oh dear" box appears with the program's window already gone
# and is dismissed with Return, or where no display can show it the message
# goes to standard error; either way nothing is printed after the settings and
# the exit status is not 0.
#   no-gl-library   SDL cannot load the OpenGL library: no OpenGL window
#   no-context      Mesa is held to OpenGL 1.0: the window exists, its context fails
#   no-display      no X display at all (SDL would fall back to its offscreen driver)
# Usage: context_failure_xvfb.sh <demo binary built 64 x 36 windowed>
set -u
. "$(dirname "$0")/xvfb_lib.sh"
requireTools
startXvfb 1280x720x24
box="Window init error! We're gonna have to abort..."

while read -r name environment; do
    env $environment "$1" </dev/null >"$work/app.out" 2>"$work/app.err" &
    appPid=$!
    if [ "$name" = no-display ]; then
        waitExit 30
        grep -qxF "Oh dear: $box" "$work/app.err" || fail "$name: no \"Oh dear\" line on standard error"
    else
        dialog=$(findWindow "Oh dear" 60) || fail "$name: no window titled \"Oh dear\""
        ! xwininfo -root -tree | grep -qF '"vitrea by Orin"' || fail "$name: the program's window is still open"
        xdotool key --window "$dialog" Return 2>/dev/null  # xdotool warns that no window has the focus
        waitExit 10
    fi
    [ "$appStatus" -ne 0 ] || fail "$name: exit status 0 after the failure"
    [ "$(tail -n 1 "$work/app.out")" = "            Limits: NOT enforced" ] ||
        fail "$name: output does not end with the settings"
    echo "ok: $name: reported, status $appStatus"
done <<'EOF'
no-gl-library SDL_OPENGL_LIBRARY=/nonexistent/libGL.so.1
no-context MESA_GL_VERSION_OVERRIDE=1.0
no-display -u DISPLAY -u WAYLAND_DISPLAY
EOF
