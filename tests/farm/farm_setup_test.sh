#!/usr/bin/env bash
# vitrea-farm --setup on this machine (":" in the sshlogin file) with stand-ins
# for apt-get, sudo, id and dpkg-query that record what they are asked, so that
# nothing is installed: usage errors, packages refused, the command that runs
# on a machine (as root and through sudo, on a copy under TMPDIR that goes
# afterwards), a retry after updating the package lists, and failures.
# The install over ssh to a real machine runs in scripts/test_package.sh.
# Usage: farm_setup_test.sh BUILT_VITREA_FARM
set -u
farm=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! command -v parallel >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: GNU parallel or dpkg-deb is not installed (packages parallel, dpkg)"
    exit 77
fi

# A small package named vitrea, and one of another name.
makeDeb() {
    local name=$1 version=$2 out=$3 root=$work/root-$1
    mkdir -p "$root/DEBIAN"
    printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: t\n' \
        "$name" "$version" >"$root/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$root" "$out" >/dev/null || { echo "cannot build $out"; exit 1; }
}
makeDeb vitrea 9.8.7 "$work/vitrea_9.8.7_all.deb"
makeDeb other 1.0 "$work/other_1.0_all.deb"
echo "not a package" >"$work/fake.deb"
echo : >"$work/hosts"

# Stand-ins, first in PATH. STUB_LOG gets one line per call; STUB_UID is what
# id -u says; STUB_APT_FAIL: "always", or "once" to fail the first install only.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_LOG"
last=${*: -1}
if [ "$1" = install ]; then
    [ -f "$last" ] && cmp -s "$last" "$STUB_DEB" || { echo "apt-get stand-in: no copy of the package at $last" >&2; exit 100; }
    echo "copy in $(dirname "$last")" >>"$STUB_LOG"
    if [ "${STUB_APT_FAIL:-}" = always ] || { [ "${STUB_APT_FAIL:-}" = once ] && [ ! -e "$STUB_LOG.failed" ]; }; then
        touch "$STUB_LOG.failed"
        echo "E: Unable to satisfy dependencies" >&2
        exit 100
    fi
fi
exit 0
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo $*" >>"$STUB_LOG"
[ "$1" = -n ] && shift
exec "$@"
EOF
cat >"$work/bin/id" <<'EOF'
#!/usr/bin/env bash
if [ "$*" = -u ]; then echo "${STUB_UID:-0}"; else exec /usr/bin/id "$@"; fi
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo 9.8.7
EOF
chmod +x "$work/bin/"*
export STUB_LOG=$work/calls.log STUB_DEB=$work/vitrea_9.8.7_all.deb
# GNU parallel itself needs a TMPDIR without blanks or quotes.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# runFarm ARGS...: sets status, err (stderr); stdout must stay empty.
runFarm() {
    : >"$STUB_LOG"
    rm -f "$STUB_LOG.failed"
    (cd "$work" && PATH="$work/bin:$PATH" "$farm" "$@") >"$work/out" 2>"$work/err"
    status=$?
    err=$(cat "$work/err")
    [ -s "$work/out" ] && fail "'$*' wrote to standard output: $(cat "$work/out")"
}

# ---- refused before anything runs: status, and a line naming the fault
while IFS='|' read -r want args expect; do
    eval "set -- $args"
    runFarm "$@"
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$expect" "$work/err"; then
        fail "'$args': status $status, stderr: $err (wanted $want and '$expect')"
    fi
    [ -s "$STUB_LOG" ] && fail "'$args' ran apt-get or sudo: $(cat "$STUB_LOG")"
done <<'EOF'
2|--setup vitrea_9.8.7_all.deb|--setup needs -S
2|--setup vitrea_9.8.7_all.deb -S hosts -s 64x36|--setup takes only -S
2|--setup vitrea_9.8.7_all.deb -S hosts -o a.png|--setup takes only -S
2|--setup vitrea_9.8.7_all.deb -S hosts -j 2|--setup takes only -S
2|--setup vitrea_9.8.7_all.deb -S hosts --engine cpu|--setup takes only -S
1|--setup missing.deb -S hosts|cannot read the package 'missing.deb'
1|--setup fake.deb -S hosts|'fake.deb' is not a Debian package
1|--setup other_1.0_all.deb -S hosts|'other_1.0_all.deb' is the package 'other', not vitrea
EOF

# ---- installs as root, and through sudo for another login; the copy goes
# ---- afterwards, and each machine reports the version it now has
for uid in 0 1000; do
    export STUB_UID=$uid
    runFarm --setup vitrea_9.8.7_all.deb -S hosts
    [ "$status" -eq 0 ] || fail "setup as uid $uid: status $status, stderr: $err"
    grep -q '^apt-get install -y .*/vitrea\.deb$' "$STUB_LOG" || fail "setup as uid $uid: no install: $(cat "$STUB_LOG")"
    if [ "$uid" -eq 0 ]; then
        grep -q '^sudo' "$STUB_LOG" && fail "setup as root went through sudo"
    else
        grep -q '^sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install' "$STUB_LOG" ||
            fail "setup as uid $uid did not go through sudo -n: $(cat "$STUB_LOG")"
    fi
    grep -q '^apt-get update' "$STUB_LOG" && fail "setup as uid $uid updated the package lists without need"
    copy=$(sed -n 's/^copy in //p' "$STUB_LOG")
    case $copy in
    "$TMPDIR"/*) [ -e "$copy" ] && fail "setup left its copy of the package in $copy" ;;
    *) fail "setup as uid $uid: the copy was in '$copy', not under TMPDIR" ;;
    esac
    grep -q "vitrea 9.8.7" "$work/err" || fail "setup as uid $uid did not report the version: $err"
done
export STUB_UID=0

# ---- a machine whose package lists lack a dependency updates them once
STUB_APT_FAIL=once runFarm --setup vitrea_9.8.7_all.deb -S hosts
[ "$status" -eq 0 ] || fail "setup with a retry: status $status, stderr: $err"
[ "$(grep -c '^apt-get' "$STUB_LOG")" -eq 3 ] && grep -q '^apt-get update' "$STUB_LOG" ||
    fail "setup with a retry: wanted install, update, install: $(cat "$STUB_LOG")"

# ---- a failed install fails the setup, naming the machine, and leaves no copy
STUB_APT_FAIL=always runFarm --setup vitrea_9.8.7_all.deb -S hosts
[ "$status" -eq 1 ] || fail "failed install: status $status (wanted 1)"
grep -q "failed on 1 of 1 machines" "$work/err" && grep -q "Unable to satisfy dependencies" "$work/err" ||
    fail "failed install: stderr does not say where and why: $err"
[ -z "$(ls -A "$TMPDIR")" ] || fail "failed install left files in TMPDIR: $(ls -A "$TMPDIR")"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "farm_setup_test: all passed"
