#!/usr/bin/env bash
# vitrea-farm's own logic with GNU parallel on this machine and stand-ins for
# vitrea-still and vitrea-merge (no OpenGL): usage errors, the split into
# ranges, the engine reaching every part, finding its programs through a
# symlink, quoting of odd paths, and a rerun after a failure rendering only
# what is missing.
# Usage: farm_cli_test.sh BUILT_VITREA_FARM
set -u
farm_built=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! command -v parallel >/dev/null; then
    echo "SKIP: GNU parallel is not installed (package parallel)"
    exit 77
fi

# The driver beside the stand-ins, reached through a symlink from elsewhere.
mkdir -p "$work/bin" "$work/elsewhere"
cp "$farm_built" "$work/bin/vitrea-farm"
cp "$here/stub/vitrea-still" "$here/stub/vitrea-merge" "$work/bin/"
ln -s "$work/bin/vitrea-farm" "$work/elsewhere/vitrea-farm"
farm=$work/elsewhere/vitrea-farm
export STUB_LOG=$work/still.log

# runFarm ARGS...: runs it in $work; sets status, out (stdout), err (stderr).
runFarm() {
    (cd "$work" && "$farm" "$@") >"$work/out" 2>"$work/err"
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# ---- usage errors: status 2, one line naming the fault, nothing rendered
while IFS='|' read -r args expect; do
    : >"$STUB_LOG"
    eval "set -- $args"
    runFarm "$@"
    if [ "$status" -ne 2 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF -- "$expect" "$work/err"; then
        fail "'$args': status $status, stderr: $err (wanted 2 and '$expect')"
    fi
    [ -s "$STUB_LOG" ] && fail "'$args' rendered something"
done <<'EOF'
-f 8 -p 2 -o a.png|missing -s
-s 64x36 -p 2 -o a.png|missing -f
-s 64x36 -f 8 -o a.png|missing -p
-s 64x36 -f 8 -p 2|missing -o
-s 0x36 -f 8 -p 2 -o a.png|bad size '0x36'
-s 64x -f 8 -p 2 -o a.png|bad size '64x'
-s 64x36x2 -f 8 -p 2 -o a.png|bad size
-s ' 64x36' -f 8 -p 2 -o a.png|bad size
-s 2000000x36 -f 8 -p 2 -o a.png|at most
-s 65537x36 -f 8 -p 2 -o a.exr|at most 65536x65536, the largest EXR part
-s 64x36 -f 0 -p 2 -o a.png|bad frame count '0'
-s 64x36 -f 1e3 -p 2 -o a.png|bad frame count
-s 64x36 -f 16777217 -p 2 -o a.png|bad frame count
-s 64x36 -f 8 -p 0 -o a.png|bad part count
-s 64x36 -f 8 -p 9 -o a.png|9 parts of 8 frames
-s 64x36 -f 8 -p 2 -j 0 -o a.png|bad job count
-s 64x36 -f 8 -p 2 -j '2;x' -o a.png|bad job count
-s 64x36 -f 8 -p 2 -j 2 --slurm -o a.png|only one of
-s 64x36 -f 8 -p 2 -e vulkan -o a.png|bad engine 'vulkan'
-s 64x36 -f 8 -p 2 --engine CPU -o a.png|bad engine 'CPU'
-s 64x36 -f 8 -p 2 --engine '' -o a.png|bad engine ''
-s 64x36 -f 8 -p 2 --engine 'cpu;x' -o a.png|bad engine
-s 64x36 -f 8 -p 2 --estimator mis -o a.png|bad estimator 'mis'
-s 64x36 -f 8 -p 2 -e gl --estimator nee -o a.png|the gl engine has only the plain estimator
-s 64x36 -f 8 -p 2 --partition p -o a.png|--partition needs --slurm
-s 64x36 -f 8 -p 2 --no-wait -o a.png|--no-wait needs --slurm
-s 64x36 -f 8 -p 2 -S nosuchfile -o a.png|cannot read the sshlogin file
-s 64x36 -f 8 -p 2 -o a.png --denoised a.jpg|denoised picture 'a.jpg' must end in .png or .exr
-s 64x36 -f 8 -p 2 -o a.png --denoised a.png|the picture and the denoised picture would both be written to
-s 64x36 -f 8 -p 2 -o a.jpg|vitrea-farm: output 'a.jpg' must end in .png or .exr (see --help)
-s 64x36 -f 8 -p 2 -o a.tif|output 'a.tif' must end in .png or .exr
-s 64x36 -f 8 -p 2 -o chapel|output 'chapel' must end in .png or .exr
-s 64x36 -f 8 -p 2 --bogus -o a.png|vitrea-farm: unknown option '--bogus' (see --help)
-s 64x36 -f 8 -p 2 -zq -o a.png|vitrea-farm: unknown option '-z' (see --help)
-s 64x36 -f 8 -p 2 --help=x -o a.png|vitrea-farm: unknown option '--help' (see --help)
-s 64x36 -f 8 -p 2 --pa 3 -o a.png|vitrea-farm: unknown option '--pa' (see --help)
-s 64x36 -p 2 -o a.png -f|vitrea-farm: option '-f' needs a value (see --help)
-s 64x36 -p 2 -o a.png --frames|vitrea-farm: option '--frames' needs a value (see --help)
-s 64x36 --noise 0 -p 2 -o a.png|bad noise target '0'
-s 64x36 --noise 1e3 -p 2 -o a.png|bad noise target '1e3'
-s 64x36 --noise 2. -p 2 -o a.png|bad noise target
-s 64x36 --noise 2 -p 65537 -o a.png|65537 parts: a render to a noise target without -f takes at most 65536
-s 64x36 --noise 2 -f 4 -p 5 -o a.png|5 parts of 4 frames
-s 64x36 -f 8 -p 2 --preview-every 5 -S /dev/null -o a.png|--preview-every without --noise runs with -j or --slurm, not over ssh
-s 64x36 --noise 2 -p 2 --slurm --no-wait -o a.png|--no-wait cannot watch the render
-s 64x36 -f 8 -p 2 --preview-every 0 -o a.png|bad preview interval '0'
-s 64x36 -f 8 -p 2 --preview-every 1.5 -o a.png|bad preview interval
-s 64x36 -f 8 -p 2 -o $'a\nb\e[2J.tif'|output 'a'$'\n''b'$'\033''[2J.tif' must end
-s 64x36 -f 8 -p 2 -o a.png b.png|unexpected argument
EOF

runFarm --version
[ "$status" -eq 0 ] && [[ $out =~ ^vitrea-farm\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $status '$out'"
runFarm --help
[ "$status" -eq 0 ] && grep -q -- '--slurm' "$work/out" || fail "--help: $status"

# ---- the split: every frame once, in ranges that differ by at most one
while read -r frames parts ranges; do
    rm -rf "$work/split.parts"
    : >"$STUB_LOG"
    runFarm -s 16x9 -f "$frames" -p "$parts" -j 2 -o split.png
    got=$(sort -n "$STUB_LOG" | awk '{printf "%s%d+%d", (NR > 1 ? "," : ""), $1, $2}')
    [ "$status" -eq 0 ] && [ "$got" = "$ranges" ] || fail "-f $frames -p $parts: status $status, ranges $got, wanted $ranges; $err"
done <<'EOF'
10 4 1+3,4+3,7+2,9+2
8 4 1+2,3+2,5+2,7+2
5 5 1+1,2+1,3+1,4+1,5+1
7 1 1+7
9 2 1+5,6+4
EOF
# The merge got every part in order with the frame total, into the output.
expected=$(printf 'frames 9\n1 5\n6 4')
[ "$(cat "$work/split.png")" = "$expected" ] || fail "merged output: $(cat "$work/split.png")"
ls "$work/split.parts"/*.checkpoint.exr >/dev/null 2>&1 && fail "checkpoints of finished parts were left"
# Upper-case extensions are taken, as vitrea-still and vitrea-merge take them.
runFarm -s 16x9 -f 2 -p 1 -j 1 -o upper.PNG
[ "$status" -eq 0 ] && [ -s "$work/upper.PNG" ] && [ -d "$work/upper.parts" ] || fail "-o upper.PNG: status $status: $err"

# ---- the engine reaches every part, the one vitrea-still picks here unless
# ---- told otherwise (STUB_AUTO), and the closing line names it
while IFS='|' read -r auto args engine; do
    rm -rf "$work/engine.parts"
    : >"$STUB_LOG"
    eval "set -- $args"
    STUB_AUTO=$auto runFarm -s 16x9 -f 6 -p 3 -j 2 "$@" -o engine.png
    got=$(awk '{print $4}' "$STUB_LOG" | sort | uniq -c | awk '{printf "%s*%s", $1, $2}')
    [ "$status" -eq 0 ] && [ "$got" = "3*$engine" ] && grep -qF "6 frames in 3 parts, $engine engine" "$work/err" ||
        fail "'$args': status $status, engines $got (wanted 3*$engine), closing line naming it in: $err"
done <<'EOF'
gl||gl
cpu||cpu
cpu|--engine auto|cpu
cpu|-e gl|gl
gl|-e cpu|cpu
gl|--engine=gl|gl
gl|--engine cpu|cpu
EOF
# A work directory that holds a render keeps its engine under auto.
STUB_AUTO=gl runFarm -s 16x9 -f 6 -p 3 -j 2 -o engine.png
[ "$status" -eq 0 ] && grep -qF "6 frames in 3 parts, cpu engine" "$work/err" ||
    fail "auto over a cpu work directory: status $status: $err"

# ---- each program a way of running needs is looked for before any work,
# ---- naming its Debian package
mkdir -p "$work/nopath"
printf ':\n' >"$work/hosts"
tools=()
for tool in /usr/bin/* /bin/*; do
    case ${tool##*/} in parallel | rsync | sbatch) ;; *) tools+=("$tool") ;; esac
done
ln -sf "${tools[@]}" "$work/nopath/"  # one ln for thousands of links
while IFS='|' read -r args expect; do
    : >"$STUB_LOG"
    eval "set -- $args"
    PATH=$work/nopath runFarm -s 16x9 -f 4 -p 2 "$@" -o tools.png
    [ "$status" -eq 1 ] && grep -qF -- "$expect" "$work/err" && [ "$(wc -l <"$work/err")" -eq 1 ] ||
        fail "without tools, '$args': status $status: $err (wanted '$expect')"
    [ ! -s "$STUB_LOG" ] && [ ! -e "$work/tools.parts" ] || fail "without tools, '$args': work began"
done <<'EOF'
-j 2|cannot find parallel in PATH, which vitrea-farm needs (Debian package parallel)
-S hosts|cannot find parallel in PATH
--slurm|cannot find sbatch in PATH, which --slurm needs (Debian package slurm-client)
EOF

# ---- a hosts file naming this machine (":"): its parts land in the work
# ---- directory like those of local jobs
: >"$STUB_LOG"
runFarm -s 16x9 -f 4 -p 2 -S hosts -o hosts.png
[ "$status" -eq 0 ] && [ "$(cat "$work/hosts.png")" = "$(printf 'frames 4\n1 2\n3 2')" ] ||
    fail "hosts file ':': status $status: $err"
ls -a "$work/hosts.parts" | grep -q '^\.controller\.' && fail "hosts file ':': the token was left"

# ---- over ssh to a noise target the parts render in rounds: each round's
# ---- piece is folded into its part's first piece as it comes back, so one
# ---- file a part stays, holding the frames of all its rounds
: >"$STUB_LOG"
rm -f "$STUB_LOG.noise"
STUB_ROUND_FRAMES=1 runFarm -s 16x9 --noise 1 -f 6 -p 2 -S hosts --preview-every 1 -o rounds.png
rounds=$(sort -n "$STUB_LOG" | awk '{printf "%s%d+%d", (NR > 1 ? "," : ""), $1, $2}')
pieces=$(cd "$work/rounds.parts" && for f in part-*.at-*.exr; do printf '%s:%s ' "$f" "$(cat "$f")"; done)
# Only the first round, whose pieces start the parts, stops at a noise of its own.
[ "$status" -eq 0 ] && [ "$rounds" = "1+1,2+1,3+1,4+1,5+1,6+1" ] && [ "$(wc -l <"$STUB_LOG.noise")" -eq 2 ] &&
    [ "$pieces" = "part-0001.at-1.exr:1 3 part-0002.at-4.exr:4 3 " ] &&
    [ "$(cat "$work/rounds.png")" = "$(printf 'frames \n1 3\n4 3')" ] ||
    fail "rounds: status $status, rendered $rounds, files $pieces: $err"
# A fold stopped between its rename and the removal of the piece leaves the
# piece beside a part that holds it: it goes, and is not merged twice.
echo "2 1" >"$work/rounds.parts/part-0001.at-2.exr"
STUB_ROUND_FRAMES=1 runFarm -s 16x9 --noise 1 -f 6 -p 2 -S hosts --preview-every 1 -o rounds.png
[ "$status" -eq 0 ] && [ ! -e "$work/rounds.parts/part-0001.at-2.exr" ] ||
    fail "rounds with a piece already folded: status $status: $err"

# ---- the cpu engine: each of the jobs running at once gets its share of the
# ---- CPUs this process may use (the default: a job per CPU), also those GNU
# ---- parallel runs here for the ":" lines of a hosts file (N of "N/:", else
# ---- one per CPU); every part gets the engine's own estimator
printf '# this machine, one job at a time\n1/:\n' >"$work/hosts-one"
while IFS='|' read -r cpus args threads estimator; do
    rm -rf "$work/share.parts" "$STUB_LOG.threads" "$STUB_LOG.estimator"
    eval "set -- $args"
    (cd "$work" && taskset -c "$cpus" "$farm" -s 16x9 -f 4 -p 2 "$@" -o share.png) >/dev/null 2>"$work/err"
    got=$(sort -u "$STUB_LOG.threads" 2>/dev/null | paste -sd, -)
    [ "$got" = "$threads" ] || fail "taskset -c $cpus, '$args': threads '$got', wanted '$threads': $(cat "$work/err")"
    got=$(sort -u "$STUB_LOG.estimator" 2>/dev/null | paste -sd, -)
    [ "$got" = "$estimator" ] || fail "'$args': estimator '$got', wanted '$estimator'"
done <<'EOF'
0|-e cpu -j 2|1|nee
0|-e cpu|1|nee
0,1|-e cpu -j 1|2|nee
0,1|-e cpu -j 2 --estimator plain|1|plain
0,1|-e gl -j 1||plain
0,1|-e cpu -S hosts|1|nee
0,1|-e cpu -S hosts-one|2|nee
0|-e cpu -S hosts-one|1|nee
0,1|-e gl -S hosts||plain
EOF

# ---- --slurm: the array job's batch script passes the engine on (sbatch a
# ---- stand-in that records its arguments; the script runs here as task 2)
mkdir -p "$work/slurm"
cat >"$work/slurm/sbatch" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG.sbatch"
echo 42
EOF
printf '#!/bin/sh\n' >"$work/slurm/squeue"
chmod +x "$work/slurm/sbatch" "$work/slurm/squeue"
: >"$STUB_LOG"
PATH="$work/slurm:$PATH" runFarm -s 16x9 -f 8 -p 2 --slurm --no-wait --engine cpu -o slurm.png
[ "$status" -eq 0 ] && grep -q -- '--array=1,2 render.sbatch' "$STUB_LOG.sbatch" ||
    fail "--slurm: status $status, sbatch $(cat "$STUB_LOG.sbatch" 2>/dev/null): $err"
(cd "$work/slurm.parts" && SLURM_ARRAY_TASK_ID=2 bash render.sbatch) >/dev/null 2>&1 || fail "render.sbatch failed"
[ "$(cat "$STUB_LOG")" = "5 4 16x9 cpu" ] && [ -f "$work/slurm.parts/part-0002.exr" ] ||
    fail "render.sbatch as task 2 rendered '$(cat "$STUB_LOG")'"

# ---- odd names: spaces, quotes and shell syntax in every path reach the
# programs as they are and never run anything
odd="$work/a dir; \$(touch pwned) 'q' \"d\" \`touch pwned2\`"
mkdir -p "$odd/still here"
cp "$here/stub/vitrea-still" "$odd/still here/vitrea still"
: >"$STUB_LOG"
runFarm -s 16x9 -f 6 -p 3 -j 3 --workdir "$odd/work dir" --still "$odd/still here/vitrea still" -o "$odd/out \$x.png"
[ "$status" -eq 0 ] || fail "odd names: status $status: $err"
[ "$(head -n 1 "$odd/out \$x.png" 2>/dev/null)" = "frames 6" ] || fail "odd names: no merged output"
[ "$(wc -l <"$STUB_LOG")" -eq 3 ] || fail "odd names: $(wc -l <"$STUB_LOG") parts rendered"
find "$work" / -maxdepth 1 -name 'pwned*' 2>/dev/null | grep -q . && fail "odd names ran a command"

# ---- -q: a render that goes well prints nothing; a failing part is still
# ---- named, and the run's last line left out
while IFS='|' read -r failFrom expectStatus expect; do
    rm -rf "$work/quiet.parts" "$work/quiet.png"
    STUB_FAIL_FROM=$failFrom runFarm -q -s 16x9 -f 4 -p 2 -j 2 -o quiet.png
    [ "$status" -eq "$expectStatus" ] || fail "-q, failing from '$failFrom': status $status: $err"
    if [ -z "$expect" ]; then
        [ -z "$err" ] && [ -s "$work/quiet.png" ] || fail "-q: printed '$err' or wrote no output"
    else
        grep -qF -- "$expect" "$work/err" && ! grep -q 'wrote\|merged' "$work/err" || fail "-q, failing: $err"
    fi
done <<'EOF'
|0|
3|1|part 2 (frames 3-4) failed on this machine (status 3)
EOF

# ---- a part that fails for good, then a rerun that renders only that part
: >"$STUB_LOG"
STUB_FAIL_FROM=5 runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 1 ] || fail "failing part: status $status"
[ "$(grep -c 'part 3 (frames 5-6) failed on this machine (status 3)' "$work/err")" -eq 1 ] || fail "failing part: no single line naming it: $err"
[ -e "$work/rerun.png" ] && fail "failing part: an output was written"
[ "$(grep -c '^5 ' "$STUB_LOG")" -eq 3 ] || fail "failing part: tried $(grep -c '^5 ' "$STUB_LOG") times, wanted 3"
: >"$STUB_LOG"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 0 ] && [ "$(cat "$STUB_LOG")" = "5 2 16x9 gl" ] || fail "rerun: status $status, rendered '$(cat "$STUB_LOG")': $err"
[ "$(cat "$work/rerun.png")" = "$(printf 'frames 8\n1 2\n3 2\n5 2\n7 2')" ] || fail "rerun: merged $(cat "$work/rerun.png")"
# A part lost after the job log recorded it is rendered again, alone.
rm "$work/rerun.parts/part-0002.exr"
: >"$STUB_LOG"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 0 ] && [ "$(cat "$STUB_LOG")" = "3 2 16x9 gl" ] || fail "lost part: status $status, rendered '$(cat "$STUB_LOG")'"
# Without the job log (deleted, or a work directory first used with
# --slurm), only the missing part is rendered; the others stay as they are.
rm "$work/rerun.parts/part-0004.exr" "$work/rerun.parts/jobs.log"
touch -d '2001-01-01 00:00' "$work/rerun.parts"/part-000[123].exr
: >"$STUB_LOG"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 0 ] && [ "$(cat "$STUB_LOG")" = "7 2 16x9 gl" ] || fail "no job log: status $status, rendered '$(cat "$STUB_LOG")'"
[ "$(find "$work/rerun.parts" -name 'part-000[123].exr' -newermt '2001-01-02' | wc -l)" -eq 0 ] ||
    fail "no job log: finished parts were written again"
# Everything there: only the merge runs.
: >"$STUB_LOG"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 0 ] && [ ! -s "$STUB_LOG" ] || fail "complete rerun: status $status, rendered '$(cat "$STUB_LOG")'"
# An output that would replace one of the parts is refused before any work.
: >"$STUB_LOG"
runFarm -s 16x9 -f 8 -p 4 -j 2 --workdir rerun.parts -o rerun.parts/part-0001.exr
[ "$status" -eq 1 ] && grep -qF "would replace a part in the work directory" "$work/err" && [ ! -s "$STUB_LOG" ] &&
    [ "$(cat "$work/rerun.parts/part-0001.exr")" = "1 2" ] || fail "output over a part: status $status: $err"
# The same work directory for another render is refused.
for other in "-f 12" "-f 8 -e cpu" "-f 8 --estimator nee"; do
    eval "set -- $other"
    runFarm -s 16x9 "$@" -p 4 -j 2 -o rerun.png
    [ "$status" -eq 1 ] &&
        grep -qF 'holds parts of another render (size=16x9 frames=8 parts=4 engine=gl estimator=plain)' "$work/err" ||
        fail "other render ($other): status $status: $err"
    [ ! -s "$STUB_LOG" ] || fail "other render ($other) rendered something"
done
# A record from before the engine was recorded stands for gl (and one from
# before the estimator was, for plain), and is brought up to date.
printf 'size=16x9 frames=8 parts=4\n' >"$work/rerun.parts/render.conf"
runFarm -s 16x9 -f 8 -p 4 -j 2 -e cpu -o rerun.png
[ "$status" -eq 1 ] && grep -qF 'another render (size=16x9 frames=8 parts=4 engine=gl estimator=plain)' "$work/err" ||
    fail "earlier record, cpu: status $status: $err"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 0 ] && [ ! -s "$STUB_LOG" ] &&
    [ "$(cat "$work/rerun.parts/render.conf")" = "size=16x9 frames=8 parts=4 engine=gl estimator=plain" ] ||
    fail "earlier record, gl: status $status, record now '$(cat "$work/rerun.parts/render.conf")': $err"

# Another vitrea-farm working in the same directory is not joined; the lock
# file says who holds it.
bash -c 'exec -a vitrea-farm sleep 60' &
holder=$!
exec 8>>"$work/rerun.parts/.lock"
flock 8
printf 'vitrea-farm %d\n' "$holder" >"$work/rerun.parts/.lock"
runFarm -s 16x9 -f 8 -p 4 -j 2 -o rerun.png
[ "$status" -eq 1 ] && grep -q "another vitrea-farm (process $holder) is working" "$work/err" || fail "locked: status $status: $err"
kill "$holder"
wait "$holder" 2>/dev/null
exec 8>&-

# ---- a work directory others could plant files in is refused, naming it,
# ---- before anything is opened there; one of the user's own is private
# ---- when made and never written through a symbolic link
echo precious >"$work/victim"
while IFS='|' read -r setup expect; do
    rm -rf "$work/shared"
    mkdir -m 777 "$work/shared"
    dir=$work/shared/chapel.parts
    if [[ $setup == *chown* ]] && ((EUID != 0)); then
        echo "skip: '$setup' needs root to give the directory away"
        continue
    fi
    eval "$setup"
    : >"$STUB_LOG"
    runFarm -s 16x9 -f 8 -p 2 -j 2 -o shared/chapel.png
    [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "work directory '$dir' $expect" "$work/err" ||
        fail "'$setup': status $status, stderr: $err (wanted 1 and '$expect')"
    [ ! -s "$STUB_LOG" ] && [ ! -e "$work/shared/chapel.png" ] && [ ! -e "$dir/.lock" ] &&
        [ "$(cat "$work/victim")" = precious ] || fail "'$setup': work began in the refused directory"
done <<'EOF'
mkdir -m 777 "$dir"; ln -s "$work/victim" "$dir/merge.log"; echo "1 8" >"$dir/part-0001.exr"|is writable by others than you (mode 777)
mkdir -m 1777 "$dir"|is writable by others than you (mode 1777)
mkdir -m 770 "$dir"|is writable by others than you (mode 770)
mkdir -m 755 "$dir"; chmod o+w "$dir"|is writable by others than you (mode 757)
mkdir -m 700 "$dir"; chown nobody "$dir"|belongs to nobody
EOF
# Made by vitrea-farm: private.
rm -rf "$work/shared"
mkdir -m 777 "$work/shared"
runFarm -s 16x9 -f 4 -p 2 -j 2 -o shared/chapel.png
[ "$status" -eq 0 ] && [ "$(stat -c %a "$work/shared/chapel.parts")" = 700 ] ||
    fail "new work directory: status $status, mode $(stat -c %a "$work/shared/chapel.parts"): $err"
# The user's own, holding links to elsewhere: they go, and what they stood
# for is written anew in the directory.
rm -rf "$work/shared/chapel.parts"
mkdir -m 755 "$work/shared/chapel.parts" "$work/shared/chapel.parts/logs"
for name in .lock merge.log parallel.log parts.tsv jobs.log runner.conf logs/part-0001.err; do
    ln -s "$work/victim" "$work/shared/chapel.parts/$name"
done
runFarm -s 16x9 -f 4 -p 2 -j 2 -o shared/chapel.png
[ "$status" -eq 0 ] && [ "$(cat "$work/victim")" = precious ] && grep -qF 'removed 6 symbolic links' "$work/err" &&
    [ -z "$(find "$work/shared/chapel.parts" -type l)" ] && [ -f "$work/shared/chapel.parts/merge.log" ] ||
    fail "links in the work directory: status $status, victim '$(cat "$work/victim")': $err"

# ---- finished parts an earlier run left are looked at first: a damaged one
# ---- is put aside and rendered again, a picture written whole before its run
# ---- failed is kept; a part whose checkpoint fails after its picture was
# ---- written is not rendered again
runFarm -s 16x9 -f 8 -p 4 -j 2 -o earlier.png
[ "$status" -eq 0 ] || fail "earlier parts: status $status: $err"
while IFS='|' read -r setup rendered expect; do
    (cd "$work/earlier.parts" && eval "$setup")
    : >"$STUB_LOG"
    runFarm -s 16x9 -f 8 -p 4 -j 2 -o earlier.png
    [ "$status" -eq 0 ] && [ "$(cat "$STUB_LOG")" = "$rendered" ] && grep -qF -- "$expect" "$work/err" ||
        fail "earlier parts, '$setup': status $status, rendered '$(cat "$STUB_LOG")' (wanted '$rendered'): $err"
    [ "$(cat "$work/earlier.png")" = "$(printf 'frames 8\n1 2\n3 2\n5 2\n7 2')" ] ||
        fail "earlier parts, '$setup': merged $(cat "$work/earlier.png")"
done <<'EOF'
: >part-0002.exr|3 2 16x9 gl|part 2 (part-0002.exr) cannot be read ('
echo '1 2' >part-0003.exr|5 2 16x9 gl|part 3 (part-0003.exr) holds frames 1-2, not its own 5-6; put aside as part-0003.exr.damaged
printf '\1\2' >part-0002.exr|3 2 16x9 gl|put aside as part-0002.exr.damaged-2, rendering the part again
mv part-0004.exr part-0004.rendering.exr||part 4 (frames 7-8): its picture from an earlier run holds all its frames; kept as part-0004.exr
rm part-0004.exr; echo '7 1' >part-0004.rendering.exr|7 2 16x9 gl|wrote
EOF
[ ! -s "$work/earlier.parts/part-0002.exr.damaged" ] || fail "the damaged part was not kept as it was"
rm "$work/earlier.parts/part-0001.exr"
: >"$STUB_LOG"
STUB_FULL_DISK_FROM=1 runFarm -s 16x9 -f 8 -p 4 -j 2 -o earlier.png
[ "$status" -eq 0 ] && [ "$(cat "$STUB_LOG")" = "1 2 16x9 gl" ] && [ -f "$work/earlier.parts/part-0001.exr" ] ||
    fail "a checkpoint that failed after the picture: status $status, rendered '$(cat "$STUB_LOG")': $err"

# ---- a reader of its messages that goes away ends neither the run nor its
# ---- parts: they render on and are merged, to a frame count or to a target
livingParts() {
    local pid alive=""
    for pid in $(cat "$STUB_LOG.pids" 2>/dev/null); do
        kill -0 "$pid" 2>/dev/null && alive+=" $pid"
    done
    echo "$alive"
}
while IFS='|' read -r env args stopped; do
    rm -rf "$work/piped.parts" "$work/piped.png" "$STUB_LOG.pids" "$STUB_LOG.stopped"
    eval "set -- $args"
    (cd "$work" && env $env "$farm" "$@" -o piped.png 2>&1 | head -n 1 >/dev/null
        echo "${PIPESTATUS[0]}" >"$work/piped.status")
    status=$(cat "$work/piped.status")
    [ "$status" -eq 0 ] && [ -s "$work/piped.png" ] || fail "'$args' into a closed pipe: status $status, no picture"
    [ -z "$(livingParts)" ] || fail "'$args' into a closed pipe: parts still rendering:$(livingParts)"
    got=$(cat "$STUB_LOG.stopped" 2>/dev/null | wc -l)
    [ "$got" -eq "$stopped" ] || fail "'$args' into a closed pipe: $got parts stopped, wanted $stopped"
done <<'EOF'
STUB_SLEEP=1|-s 16x9 -f 8 -p 4 -j 2|0
STUB_SLEEP=30 STUB_NOISE=0.5|-s 16x9 --noise 1 -p 2 -j 2 --preview-every 1|2
EOF

# ---- to a noise target, previews that keep failing say why and stop the
# ---- parts, which keep their frames
rm -f "$STUB_LOG.pids" "$STUB_LOG.stopped"
start=$SECONDS
STUB_SLEEP=30 STUB_MERGE_FAIL="parts 'a' and 'b' share frames 1-64" runFarm -s 16x9 --noise 1 -p 2 -j 2 --preview-every 1 -o previews.png
[ "$status" -eq 1 ] && ((SECONDS - start < 25)) &&
    [ "$(grep -c "preview failed: parts 'a' and 'b' share frames 1-64$" "$work/err")" -eq 3 ] &&
    [[ $(tail -n 1 "$work/err") == *"after 3 failed previews in a row: parts 'a' and 'b' share frames 1-64; their frames stay in "* ]] ||
    fail "failing previews: status $status after $((SECONDS - start)) s: $err"
[ -z "$(livingParts)" ] && [ "$(cat "$STUB_LOG.stopped" 2>/dev/null | wc -l)" -eq 2 ] &&
    [ -f "$work/previews.parts/part-0001.checkpoint.exr" ] && [ -f "$work/previews.parts/part-0002.checkpoint.exr" ] ||
    fail "failing previews: parts left running ($(livingParts)) or not stopped with their frames"
rm -f "$STUB_LOG.pids" "$STUB_LOG.stopped"

# ---- unfinished parts are only taken on the way they were begun: another
# ---- way is refused up front, also for parts from before that was recorded
mkdir -p "$work/pieces.parts"
echo "1 64" >"$work/pieces.parts/part-0001.at-1.exr"
while IFS='|' read -r args expect; do
    eval "set -- $args"
    : >"$STUB_LOG"
    PATH="$work/slurm:$PATH" runFarm -s 16x9 "$@"
    if [ -n "$expect" ]; then
        [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF -- "$expect" "$work/err" && [ ! -s "$STUB_LOG" ] ||
            fail "'$args': status $status: $err (wanted '$expect')"
    else
        [ "$status" -eq 0 ] || fail "'$args': status $status: $err"
    fi
done <<EOF
--noise 1 -p 2 -S hosts -o previews.png|holds parts rendered with GNU parallel on this machine (-j) that are not finished (part-000
--noise 1 -p 2 --slurm -o previews.png|holds parts rendered with GNU parallel on this machine (-j) that are not finished
--noise 5 -p 2 -j 2 --workdir pieces.parts -o pieces.png|work directory '$work/pieces.parts' holds parts rendered over ssh (-S) that are not finished (part-0001.at-1.exr); go on the same way
-f 8 -p 4 -S hosts -o earlier.png|
EOF
[ "$(cat "$work/earlier.parts/runner.conf")" = "way=ssh" ] ||
    fail "finished parts taken over ssh: the way recorded is $(cat "$work/earlier.parts/runner.conf")"

# ---- a % in the work directory reaches Slurm as %%, so that each task's log
# ---- is where vitrea-farm names it (sbatch a stand-in that runs each task
# ---- at once, its output where Slurm would put it); a backslash, which
# ---- turns Slurm's patterns off, is refused
mkdir -p "$work/slurm-run"
cat >"$work/slurm-run/sbatch" <<'EOF'
#!/usr/bin/env bash
# Runs the batch script at once, each array task in turn, its output appended
# to the --output of the command line or the script (relative to this
# directory) as Slurm expands it: %% a %, %j and %A the job (42), %a and %4a
# the task; a path with a backslash loses them and expands nothing.
output="" array="" script=""
for arg; do
    case $arg in
    --output=*) output=${arg#*=} ;;
    --array=*) array=${arg#*=} ;;
    -*) ;;
    *) script=$arg ;;
    esac
done
[ -n "$output" ] || output=$(sed -n 's/^#SBATCH --output=//p' "$script")
[[ $output == /* ]] || output=$PWD/$output
task=0
expand() {
    local p=$1 out="" n
    if [[ $p == *\\* ]]; then
        printf '%s' "${p//\\/}"
        return
    fi
    while [ -n "$p" ]; do
        if [[ $p =~ ^%([0-9]*)([%jAa]) ]]; then
            case ${BASH_REMATCH[2]} in
            %) out+=% ;;
            a) printf -v n "%0${BASH_REMATCH[1]:-0}d" "$task"; out+=$n ;;
            *) printf -v n "%0${BASH_REMATCH[1]:-0}d" 42; out+=$n ;;
            esac
            p=${p:${#BASH_REMATCH[0]}}
        else
            out+=${p:0:1}
            p=${p:1}
        fi
    done
    printf '%s' "$out"
}
for task in ${array//,/ }; do
    SLURM_ARRAY_TASK_ID=$task bash "$script" >>"$(expand "$output")" 2>&1
done
[ -n "$array" ] || bash "$script" >>"$(expand "$output")" 2>&1
echo 42
EOF
printf '#!/bin/sh\n' >"$work/slurm-run/squeue"
chmod +x "$work/slurm-run/sbatch" "$work/slurm-run/squeue"
mkdir -p "$work/pct%j%%dir"
PATH="$work/slurm-run:$PATH" runFarm -s 16x9 -f 4 -p 2 --slurm --no-wait -o "pct%j%%dir/o.png"
logs=$work/pct%j%%dir/o.parts
[ "$status" -eq 0 ] && [ -f "$logs/part-0001.log" ] && [ -f "$logs/part-0002.log" ] && [ -s "$logs/merge.log" ] &&
    [ "$(cat "$logs/merge.status" 2>/dev/null)" = 0 ] && [ -s "$work/pct%j%%dir/o.png" ] ||
    fail "a % in the work directory: status $status, files: $(ls "$logs" | paste -sd ' ' -): $err"
mkdir -p "$work/back\\slash"
PATH="$work/slurm-run:$PATH" runFarm -s 16x9 -f 4 -p 2 --slurm --no-wait -o 'back\slash/o.png'
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "drops the backslashes" "$work/err" ||
    fail "a backslash in the work directory with --slurm: status $status: $err"

# ---- stopped by a signal: exit 128+N, the rerun goes on
cat >"$work/bin/vitrea-still" <<'EOF'
#!/usr/bin/env bash
# Like vitrea-still, a stop writes the frames done so far to the output.
trap 'echo stopped >>"$STUB_LOG.stopped"; echo partial >"${@: -1}"; exit 143' TERM
echo started >>"$STUB_LOG.started"
sleep 30 & wait $!
EOF
(cd "$work" && exec "$farm" -s 16x9 -f 4 -p 2 -j 2 -e gl -o stop.png) 2>"$work/err" &
pid=$!
for _ in $(seq 200); do [ "$(cat "$STUB_LOG.started" 2>/dev/null | wc -l)" = 2 ] && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 143 ] || fail "stopped: status $status, wanted 143: $(cat "$work/err")"
grep -q 'stopped by SIGTERM with 0 of 2 parts done' "$work/err" || fail "stopped: $(cat "$work/err")"
[ "$(wc -l <"$STUB_LOG.stopped" 2>/dev/null)" = 2 ] || fail "stopped: the running parts were not stopped"
ls "$work/stop.parts"/part-000?.exr >/dev/null 2>&1 && fail "stopped: an unfinished part counts as rendered"

# ---- killed with SIGKILL: its GNU parallel goes on rendering; a rerun says
# ---- so, naming the processes, instead of blaming another vitrea-farm
rm -f "$STUB_LOG.started"
(cd "$work" && exec "$farm" -s 16x9 -f 4 -p 2 -j 2 -e gl -o killed.png) 2>/dev/null &
pid=$!
for _ in $(seq 200); do [ "$(cat "$STUB_LOG.started" 2>/dev/null | wc -l)" = 2 ] && break; sleep 0.1; done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
runner=$(awk '$1 == "parallel" { print $2 }' "$work/killed.parts/.lock")
rm -f "$STUB_LOG.stopped"
runFarm -s 16x9 -f 4 -p 2 -j 2 -e gl -o killed.png
[ "$status" -eq 1 ] && [ -n "$runner" ] &&
    grep -qF "the parts of an earlier run are still being rendered in '$work/killed.parts' by GNU parallel (process $runner) and its jobs (processes " "$work/err" &&
    grep -qF "stop them with 'kill -INT $runner'" "$work/err" ||
    fail "killed: status $status, parallel '$runner': $err"
# The command it gives stops them, each part writing what it has.
[ -n "$runner" ] && kill -INT "$runner" 2>/dev/null
for _ in $(seq 100); do [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
[ "$(wc -l <"$STUB_LOG.stopped" 2>/dev/null)" = 2 ] || fail "killed: 'kill -INT' did not stop the parts"

# ---- on a narrow terminal each progress line, rewritten in place, is cut
# ---- one column short of its width, so that it never wraps
if command -v script >/dev/null; then
    cp "$here/stub/vitrea-still" "$work/bin/"  # the stand-in again, not the 30 s sleeper above
    (cd "$work" && STUB_SLEEP=3 script -qec "stty cols 30 rows 24; exec '$farm' -s 16x9 -f 8 -p 2 -j 2 -e gl -o narrow.png" \
        /dev/null) >"$work/tty" 2>&1
    stretches=$(tr '\r' '\n' <"$work/tty" | grep -c '^vitrea-farm: parts' || :)
    long=$(tr '\r' '\n' <"$work/tty" | grep '^vitrea-farm: parts' | awk 'length($0) >= 30' | head -1)
    ((stretches > 0)) && [ -z "$long" ] || fail "narrow terminal: a line of 30 columns or more: '$long' in $(cat -v "$work/tty")"
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "all farm driver checks passed"
