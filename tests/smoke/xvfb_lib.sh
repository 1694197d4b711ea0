# Shared by the Xvfb tests (sourced): a private X server on a free display,
# window lookup by title, counting frames, and waiting with a deadline. Needs Xvfb, xdotool
# and x11-utils; without them the test is skipped (exit 77).

SKIP=77
work=$(mktemp -d)
xvfbPid=""
appPid=""

cleanup() {
    if [ -n "$appPid" ] && kill -0 "$appPid" 2>/dev/null; then kill "$appPid" 2>/dev/null; fi
    if [ -n "$xvfbPid" ]; then kill "$xvfbPid" 2>/dev/null; wait "$xvfbPid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$work"/app.out "$work"/app.err; do
        [ -s "$f" ] && { echo "--- ${f##*/} (last lines)"; tail -n 15 "$f"; echo; }
    done
    describeApp
    exit 1
}

# describeApp: what a program that is still running is doing, for a failure
# that would otherwise say only that nothing happened: the windows on the
# display, the state of each of its threads, and their stacks if gdb is here.
describeApp() {
    [ -n "$appPid" ] && kill -0 "$appPid" 2>/dev/null || return 0
    echo "--- windows on $DISPLAY"
    xwininfo -root -tree 2>&1 | grep '"' | head -n 20
    echo "--- threads of $appPid (state, kernel wait)"
    for task in /proc/"$appPid"/task/*; do
        echo "${task##*/} $(sed -n 's/^State:[[:space:]]*//p' "$task/status" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)"
    done
    if command -v gdb >/dev/null; then
        echo "--- stacks"
        timeout 60 gdb -p "$appPid" -batch -nx -ex "thread apply all bt 12" 2>/dev/null | grep '^#\|^Thread' | head -n 80
    fi
}

requireTools() {
    local missing=""
    for tool in Xvfb xdotool xwininfo xdpyinfo; do
        command -v "$tool" >/dev/null || missing="$missing $tool"
    done
    if [ -n "$missing" ]; then
        echo "SKIP: missing$missing (packages xvfb, xdotool, x11-utils)"
        exit $SKIP
    fi
}

# startXvfb WIDTHxHEIGHTxDEPTH [OPTION...]: an X server on a display number it
# picks itself, given any further Xvfb options.
startXvfb() {
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp "${@:2}" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfbPid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfbPid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
    export DISPLAY=":$(head -n 1 "$work/display")"
    unset SDL_VIDEODRIVER
}

# findWindow TITLE SECONDS: prints the id of the top-level window with that
# title. (This xdotool's search --name misses SDL's UTF-8 titles.)
findWindow() {
    local deadline=$((SECONDS + $2)) id
    while ((SECONDS < deadline)); do
        id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\":.*/\1/p" | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$appPid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# waitExit SECONDS: waits for the program to end; sets appStatus.
waitExit() {
    local deadline=$((SECONDS + $1))
    while kill -0 "$appPid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -0 "$appPid" 2>/dev/null && fail "still running $1 s later"
    wait "$appPid"
    appStatus=$?
    appPid=""
}

# frames: frames rendered so far, the progress dots after the "Rendering"
# line, without the rate lines' numbers and the limit notice.
frames() {
    sed -e '1,/^Rendering (Close/d' -e 's/ \[[0-9]*, [^]]*\]$//' -e '/^\[LIMIT HIT/d' "$work/app.out" |
        tr -cd . | wc -c
}

# waitFrames N SECONDS: waits until N more frames have been rendered.
waitFrames() {
    local goal=$(($(frames) + $1)) deadline=$((SECONDS + $2))
    until [ "$(frames)" -ge "$goal" ]; do
        kill -0 "$appPid" 2>/dev/null || fail "ended while waiting for $1 frames"
        ((SECONDS < deadline)) || fail "fewer than $1 frames in $2 s"
        sleep 0.1
    done
}

screenSize() {
    xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p'
}
