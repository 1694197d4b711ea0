#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 and runs it under Wine on Xvfb:
# the GDI glyph-atlas check, a small windowed build, the shipped full-screen
# build (ended with Esc), the full-screen failure path on a smaller screen, and
# the failure path of an OpenGL 1.1 context.
# Installs missing Debian packages (as root, or through sudo). Exits non-zero
# on any failure. Builds into build-win/ and build-win-small/; logs go to
# build-win-logs/ (or $VITREA_WIN_LOGS).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start_all=$SECONDS

say() { echo "test_windows: $*"; }
failures=0
fail() {
  echo "test_windows: FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "test_windows: FAIL: $*" >&2
  exit 1
}

# Frames of the finished image shader are slow on llvmpipe (about a minute at
# 1920x1080 after several seconds of shader compilation), so waits are generous.
FIRST_DOT_TIMEOUT=${VITREA_WIN_FIRST_DOT_TIMEOUT:-300}
EXIT_TIMEOUT=${VITREA_WIN_EXIT_TIMEOUT:-300}

# --- packages ---------------------------------------------------------------
packages=(cmake make g++-mingw-w64-x86-64 wine wine64 xvfb xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq || die "apt-get update failed"
  # Wine's recommended libraries (XRandR, Mesa, fonts) are part of what is tested.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null ||
    die "apt-get install ${missing[*]} failed"
fi

logs=${VITREA_WIN_LOGS:-$root/build-win-logs}
rm -rf "$logs"
mkdir -p "$logs"

# --- cross builds -----------------------------------------------------------
# Only the toolchain file and the settings, as the manual gives it: a cross
# build leaves the tests and benchmarks out by itself.
. "$root/scripts/ccache.sh"
useCcache "$root"
build() {  # build DIR cmake-options...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "${ccacheLauncher[@]}" "$@" \
    >"$logs/$(basename "$dir").configure.log" 2>&1 || die "configuring $dir failed (see $logs)"
  cmake --build "$dir" -j2 >"$logs/$(basename "$dir").build.log" 2>&1 ||
    die "building $dir failed (see $logs/$(basename "$dir").build.log)"
}
t0=$SECONDS
small=$root/build-win-small
full=$root/build-win
build "$small" -DRENDER_WIDTH=64 -DRENDER_HEIGHT=36 -DFULLSCREEN=OFF -DVITREA_WIN32_CHECKS=ON
build "$full" -DRENDER_WIDTH=1920 -DRENDER_HEIGHT=1080 -DFULLSCREEN=ON -DVITREA_WIN32_CHECKS=OFF
say "cross builds done in $((SECONDS - t0)) s"

# --- the executable image ---------------------------------------------------
objdump=x86_64-w64-mingw32-objdump
headers=$($objdump -h "$full/vitrea.exe") || die "objdump cannot read $full/vitrea.exe"
for section in .introSh .introIn .introFr .fragSha .ppShade .introSt; do
  grep -qE "^ *[0-9]+ +\\$section " <<<"$headers" || fail "section $section missing from vitrea.exe"
done
private=$($objdump -p "$full/vitrea.exe")
grep -qE 'Subsystem.*Windows CUI' <<<"$private" || fail "vitrea.exe is not a console-subsystem program"
dlls=$(grep -E 'DLL Name:' <<<"$private" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case $dll in
  KERNEL32.DLL | USER32.DLL | GDI32.DLL | OPENGL32.DLL | MSVCRT.DLL) ;;
  *) fail "vitrea.exe imports $dll, which a Windows system does not have" ;;
  esac
done
grep -qE '^ *[0-9]+ +\.rsrc ' <<<"$headers" || fail "vitrea.exe has no resources"
grep -aq 'level="asInvoker"' "$full/vitrea.exe" || fail "vitrea.exe carries no asInvoker manifest"
say "image checked: sections, console subsystem, imports ($dlls), manifest"

# --- X servers and Wine -----------------------------------------------------
pids=()
prefix=$(mktemp -d /tmp/vitrea-wine.XXXXXX)
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$prefix"
}
trap cleanup EXIT

start_xvfb() {  # start_xvfb WxH -> sets xdisplay
  local n
  for n in $(seq 93 160); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >"$logs/xvfb-$n.log" 2>&1 &
    local pid=$!
    sleep 1
    if kill -0 "$pid" 2>/dev/null && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
      pids+=("$pid")
      xdisplay=":$n"
      return 0
    fi
    kill "$pid" 2>/dev/null
  done
  die "cannot start Xvfb"
}
start_xvfb 1920x1080
screen=$xdisplay
start_xvfb 1280x720
small_screen=$xdisplay

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MESA_GL_VERSION_OVERRIDE=4.6COMPAT MESA_GLSL_VERSION_OVERRIDE=460
t0=$SECONDS
DISPLAY=$screen wine wineboot -i </dev/null >"$logs/wineboot.log" 2>&1 || die "wineboot failed (see $logs/wineboot.log)"
DISPLAY=$screen wineserver -w
# A crash ends the process with a backtrace on standard error instead of
# opening Wine's crash dialog, which would wait for a click.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >>"$logs/wineboot.log" 2>&1 ||
  die "cannot turn Wine's crash dialog off (see $logs/wineboot.log)"
DISPLAY=$screen wineserver -w
say "wineboot of a fresh prefix took $((SECONDS - t0)) s"

# --- helpers for a run ------------------------------------------------------
# Wine's server and desktop process linger a few seconds after the last
# program ends; a program started while they shut down finds no display
# driver. Each run therefore starts after they have gone.
settle() { timeout 60 wineserver -w; }
wait_for() {  # wait_for SECONDS PID command...: until the command succeeds
  local limit=$((SECONDS + $1)) pid=$2
  shift 2
  until "$@"; do
    ((SECONDS >= limit)) && return 1
    kill -0 "$pid" 2>/dev/null || { "$@"; return; }
    sleep 1
  done
}
# The Windows runtime writes CRLF line ends to a redirected standard output.
has_line() { tr -d '\r' <"$1" | grep -qxF -- "$2"; }
# The "Rendering" line and at least N progress dots after it.
has_dots() { awk 'f {n += gsub(/\./, ".")} /^Rendering \(/ {f = 1} END {exit !(f && n >= '"$2"')}' "$1"; }
window_of() { DISPLAY=$1 xdotool search --name "^$2\$" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_of "$1" "$2")" ]; }
press() {  # press DISPLAY TITLE KEY
  local id
  id=$(window_of "$1" "$2")
  [ -n "$id" ] || return 1
  DISPLAY=$1 xdotool windowfocus --sync "$id" key "$3"
}
wait_exit() {  # wait_exit SECONDS PID -> sets status
  local limit=$((SECONDS + $1))
  while kill -0 "$2" 2>/dev/null; do
    if ((SECONDS >= limit)); then
      kill "$2" 2>/dev/null
      wait "$2" 2>/dev/null
      status=timeout
      return 1
    fi
    sleep 1
  done
  wait "$2"
  status=$?
}
show_log() { say "--- $1 (last lines)"; tail -n 15 "$1" | cut -c1-200 >&2; }

check_report() {  # check_report OUT WIDTH HEIGHT NAME
  local out=$1.lf name=$4
  tr -d '\r' <"$1" >"$out"
  has_line "$out" "-={ vitrea basecode v 2023-03-27 }=-" || fail "$name: no banner"
  grep -qE '^         GPU found: .+$' "$out" || fail "$name: no \"GPU found\" line"
  has_line "$out" " Render resolution: $2 x $3" || fail "$name: no \"Render resolution: $2 x $3\" line"
  has_line "$out" "Compiling shaders..." || fail "$name: no \"Compiling shaders...\" line"
  [ "$(grep -cE '^Shader prog [0-9]+: OK$' "$out")" = 2 ] || fail "$name: not two \"Shader prog N: OK\" lines"
  grep -q "SHADER COMPILE LOG" "$out" && fail "$name: a shader compile log was printed"
  # After the "Rendering" line: dots, rate lines, the limit notice, nothing else.
  awk 'f && !/^\.*( \[[0-9]+, [^]]* fps\])?$/ && !/^\[LIMIT HIT: [0-9]+\/[0-9]+ frames, [0-9.]+\/[0-9.]+ secs\]$/ {bad = 1}
       /^Rendering \(Close this window or Esc on render window to abort\)$/ {f = 1}
       END {exit bad}' "$out" || fail "$name: unexpected output after the \"Rendering\" line"
}

# Esc is pressed once DOTS frames are shown; with DOTS 0, as soon as rendering
# has begun, so that the frame under way is the last (at 1920x1080 each one is
# a minute of llvmpipe): it must still be finished and shown, a dot.
run_demo() {  # run_demo NAME EXE DISPLAY WIDTH HEIGHT DOTS GEOMETRY
  local name=$1 exe=$2 display=$3 dots=$6 geometry=$7
  local out="$logs/$name.out" err="$logs/$name.err" t0=$SECONDS
  settle
  (cd "$(dirname "$exe")" && DISPLAY=$display exec wine "$exe") </dev/null >"$out" 2>"$err" &
  local pid=$!
  if ! wait_for "$FIRST_DOT_TIMEOUT" "$pid" has_dots "$out" "$dots"; then
    fail "$name: no \"Rendering\" line and $dots dot(s) within $FIRST_DOT_TIMEOUT s"
    show_log "$out"
    show_log "$err"
    wait_exit 1 "$pid"
    return
  fi
  local first=$((SECONDS - t0))
  local id
  id=$(window_of "$display" "vitrea by Orin")
  if [ -z "$id" ]; then
    fail "$name: no window titled \"vitrea by Orin\""
  elif [ -n "$geometry" ]; then
    local got
    got=$(DISPLAY=$display xdotool getwindowgeometry "$id" | tr -s ' \n' ' ')
    [[ $got == *"Position: $geometry"* ]] || fail "$name: window at \"$got\", expected $geometry"
  fi
  t0=$SECONDS
  press "$display" "vitrea by Orin" Escape || fail "$name: could not send Esc"
  if ! wait_exit "$EXIT_TIMEOUT" "$pid"; then
    fail "$name: still running $EXIT_TIMEOUT s after Esc"
  elif [ "$status" != 0 ]; then
    fail "$name: exit status $status after Esc"
  fi
  has_window "$display" "vitrea by Orin" && fail "$name: the window outlived the program"
  has_dots "$out" 1 || fail "$name: no frame shown before Esc ended the run"
  check_report "$out" "$4" "$5" "$name"
  say "$name: $dots dot(s) after ${first} s, Esc, ended $((SECONDS - t0)) s later (status $status)"
}

# --- the runs ---------------------------------------------------------------
t0=$SECONDS
if (cd "$small" && DISPLAY=$screen wine ./vitrea_gdi_atlas_check.exe) </dev/null >"$logs/atlas_check.out" 2>&1; then
  say "GDI atlas check: $(tail -n 1 "$logs/atlas_check.out")"
else
  fail "GDI atlas check"
  cat "$logs/atlas_check.out" >&2
fi

run_demo windowed "$small/vitrea.exe" "$screen" 64 36 3 ""
run_demo fullscreen "$full/vitrea.exe" "$screen" 1920 1080 0 "0,0 (screen: 0) Geometry: 1920x1080"

# A run that must fail at start-up: the report, then the "Oh dear" box with no
# render window, dismissed with Return, and exit status 1.
failure_run() {  # failure_run NAME EXE DISPLAY [VAR=VALUE...]
  local name=$1 exe=$2 display=$3
  shift 3
  local out="$logs/$name.out"
  settle
  (cd "$(dirname "$exe")" && DISPLAY=$display exec env "$@" wine "$exe") </dev/null >"$out" 2>"$logs/$name.err" &
  local pid=$!
  if wait_for 60 "$pid" has_window "$display" "Oh dear"; then
    has_line "$out" "            Limits: NOT enforced" || fail "$name: the report is incomplete"
    grep -q "Compiling shaders" "$out" && fail "$name: went on after the failure"
    has_window "$display" "vitrea by Orin" && fail "$name: a render window exists"
    press "$display" "Oh dear" Return || fail "$name: could not dismiss the box"
    if ! wait_exit 60 "$pid"; then
      fail "$name: still running after the box was dismissed"
    elif [ "$status" != 1 ]; then
      fail "$name: exit status $status, expected 1"
    fi
    say "$name: \"Oh dear\" box shown, exit status $status"
  else
    fail "$name: no \"Oh dear\" box within 60 s"
    show_log "$out"
    show_log "$logs/$name.err"
    wait_exit 1 "$pid"
  fi
}

# Full screen on a screen without a 1920x1080 mode.
failure_run no_mode "$full/vitrea.exe" "$small_screen"
# An OpenGL 1.1 context, as Windows' GDI renderer offers: none of the entry
# points past 1.1 resolves, and the program must not call through a null one.
failure_run gl_1_1 "$small/vitrea.exe" "$screen" MESA_GL_VERSION_OVERRIDE=1.1 MESA_GLSL_VERSION_OVERRIDE=110
say "runs took $((SECONDS - t0)) s"

say "total $((SECONDS - start_all)) s"
if ((failures)); then
  say "$failures check(s) failed; logs in $logs"
  exit 1
fi
say "all Windows checks passed"
