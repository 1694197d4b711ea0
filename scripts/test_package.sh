#!/usr/bin/env bash
# Builds the Debian package in build/ (or $VITREA_BUILD_DIR), checks it with
# lintian, installs it into this machine with apt-get, renders a small PNG with
# the installed vitrea-still, finds the manual pages with man, removes the
# package again and checks that none of its files is left.
#
# This installs system-wide (through sudo unless run as root), so CI runs it,
# not ctest. It refuses to start when any file of the package is already on the
# machine (vitrea installed as a package, or by hand with "cmake --install
# --prefix /usr"), so that it never replaces or removes someone's own vitrea.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VITREA_BUILD_DIR:-build}
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
fail() { echo "test_package: $*" >&2; exit 1; }

# What the tests need (sshd among it, installed with its service off) comes
# with setup.sh --tests.
packages=(lintian man-db dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "test_package: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

scripts/setup.sh --tests
rm -f "$build"/vitrea_*.deb
cmake --build "$build" --target package >/dev/null
debs=("$build"/vitrea_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one vitrea_<version>_<arch>.deb in $build"
deb=$(realpath "${debs[0]}")
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vitrea_${version}_${arch}.deb" ] || fail "unexpected package name $(basename "$deb")"
echo "test_package: built $(basename "$deb")"

# lintian exits nonzero on errors; warnings are shown, and its notes are documented in docs/manual.md.
lintian --fail-on error "$deb"
echo "test_package: lintian reports no errors"

# The package's files (not directories), as absolute paths.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')
((${#files[@]})) || fail "the package holds no files"
status=$(dpkg-query -W -f='${Status}' vitrea 2>/dev/null || true)
case "$status" in
  ""|*not-installed) ;;
  *) fail "a vitrea package is already installed ($status); remove it first" ;;
esac
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f already exists (a vitrea installed by hand?); remove it first"; fi
done

tmp=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq vitrea >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Dependencies may need downloading. A minimal image may tell dpkg to leave out
# manual pages and documentation; this package's own are wanted here.
$sudo apt-get update -qq
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
  -o Dpkg::Options::=--path-include=/usr/share/man/man1/vitrea* \
  -o Dpkg::Options::=--path-include=/usr/share/doc/vitrea/* \
  "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Status}' vitrea)" = "install ok installed" ] || fail "apt-get did not install vitrea"
for f in "${files[@]}"; do
  [ -e "$f" ] || fail "$f was not installed"
done

# The installed programs, by their installed paths: a vitrea in /usr/local or
# in the build tree must not stand in for them.
[ "$(/usr/bin/vitrea-still --version)" = "vitrea-still $version" ] || fail "/usr/bin/vitrea-still --version is wrong"
(cd "$tmp" && /usr/bin/vitrea-still -s 64x36 -f 2 small.png 2>/dev/null >/dev/null) || fail "the installed vitrea-still failed"
[ "$(head -c 8 "$tmp/small.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "small.png is not a PNG"
file "$tmp/small.png" | grep -q 'PNG image data, 64 x 36' || fail "small.png is not a 64x36 PNG"
# The installed vitrea-farm runs the installed vitrea-still and vitrea-merge.
if [ -x /usr/bin/vitrea-farm ]; then
  (cd "$tmp" && PATH=/usr/bin:/bin /usr/bin/vitrea-farm -s 16x9 -f 2 -p 2 -j 2 -o farm.png 2>farm.err) ||
    fail "the installed vitrea-farm failed: $(tail -n 3 "$tmp/farm.err")"
  file "$tmp/farm.png" | grep -q 'PNG image data, 16 x 9' || fail "farm.png is not a 16x9 PNG"
fi
for f in "${files[@]}"; do
  case "$f" in
    /usr/share/man/man1/*.1.gz)
      page=$(basename "$f" .1.gz)
      man -w -a "$page" | grep -qx "$f" || fail "man -w $page does not find $f"
      # Renders without a warning from groff or man.
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "man reports on $page: $warnings"
      ;;
  esac
done
echo "test_package: the installed programs render and the manual pages are found"

# removeAndCheck: apt-get remove, then nothing of the package may be left.
removeAndCheck() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq vitrea >/dev/null
  installed=0
  case "$(dpkg-query -W -f='${Status}' vitrea 2>/dev/null || true)" in
    ""|*not-installed) ;;
    *) fail "vitrea is still registered after apt-get remove" ;;
  esac
  for f in "${files[@]}"; do
    if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after apt-get remove"; fi
  done
  [ ! -e /usr/share/doc/vitrea ] || fail "/usr/share/doc/vitrea is left after apt-get remove"
}
removeAndCheck
echo "test_package: removed; none of the package's ${#files[@]} files is left"

# vitrea-farm --setup installs the package on the machines of an sshlogin
# file; a private sshd on this machine stands for one.
farm=$build/tools/vitrea-farm
if [ -x "$farm" ] && [ -f tests/farm/sshd_lib.sh ]; then
  source tests/farm/sshd_lib.sh
  mkdir "$tmp/sshd"
  sshdStart "$tmp/sshd" || fail "cannot start a private sshd: $SSHD_WHY"
  trap 'sshdStop; cleanup' EXIT
  echo "$SSHD_HOST" >"$tmp/hosts"
  installed=1
  PARALLEL_SSH="$SSHD_SSH" "$farm" --setup "$deb" -S "$tmp/hosts" 2>"$tmp/setup.err" ||
    fail "vitrea-farm --setup failed: $(cat "$tmp/setup.err")"
  sshdStop
  [ "$(dpkg-query -W -f='${Status} ${Version}' vitrea)" = "install ok installed $version" ] ||
    fail "vitrea-farm --setup did not install vitrea $version"
  [ "$(/usr/bin/vitrea-still --version)" = "vitrea-still $version" ] || fail "/usr/bin/vitrea-still --version is wrong after --setup"
  grep -q "vitrea $version installed" "$tmp/setup.err" || fail "vitrea-farm --setup did not report the version: $(cat "$tmp/setup.err")"
  removeAndCheck
  echo "test_package: vitrea-farm --setup installed it over ssh; removed again"
fi
