# A one-node Slurm cluster for tests (sourced by bash): munged, slurmctld and
# slurmd as the current user, every file under one directory, on ports of
# its own, no accounting. The node is "localhost" with 2 CPUs in the default
# partition "farmtest".
#
#   slurmStart DIR  start it; DIR is an empty directory it owns until
#                   slurmStop. On success exports SLURM_CONF (the clients,
#                   sbatch, squeue, scancel, need it) and returns 0; on failure
#                   returns 1 and sets SLURM_WHY to one line.
#   slurmStop       stop it (safe to call twice, or without a start).
#
# Needs slurm-wlm and munge. The daemons run as the current user, and
# slurmd starts jobs as their submitter only as root, so others get a failure
# with why.

SLURM_DIR=""
SLURM_MUNGE_PID=""

slurmStart() {
    local dir=$1 tool try ctldPort dPort i state
    SLURM_WHY=""
    for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol; do
        if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
            SLURM_WHY="$tool is not installed (packages slurm-wlm and munge)"
            return 1
        fi
    done
    if [ "$(id -u)" -ne 0 ]; then
        SLURM_WHY="a one-node Slurm cluster needs root (running as $(id -un))"
        return 1
    fi
    SLURM_DIR=$dir
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" || { SLURM_WHY="cannot create directories under $dir"; return 1; }
    chmod 0700 "$dir/munge"
    chmod 0755 "$dir"
    local munged=/usr/sbin/munged mungekey=/usr/sbin/mungekey
    command -v munged >/dev/null && munged=$(command -v munged)
    command -v mungekey >/dev/null && mungekey=$(command -v mungekey)
    "$mungekey" -c -k "$dir/munge/munge.key" >/dev/null 2>&1 || { SLURM_WHY="mungekey failed"; return 1; }
    mkdir -p "$dir/munge/run" && chmod 0755 "$dir/munge/run"
    if ! "$munged" --key-file="$dir/munge/munge.key" --socket="$dir/munge/run/munge.socket" \
        --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
        --seed-file="$dir/munge/munged.seed" --force >/dev/null 2>&1; then
        SLURM_WHY="munged did not start: $(tail -n 1 "$dir/munge/munged.log" 2>/dev/null)"
        return 1
    fi
    SLURM_MUNGE_PID=$(cat "$dir/munge/munged.pid" 2>/dev/null)

    export SLURM_CONF=$dir/slurm.conf
    for try in 1 2 3 4 5; do
        ctldPort=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        dPort=$((ctldPort + 1))
        cat >"$SLURM_CONF" <<EOF
ClusterName=vitreatest
SlurmctldHost=localhost
SlurmctldPort=$ctldPort
SlurmdPort=$dPort
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/run/munge.socket
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=30
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=farmtest Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
        rm -f "$dir/slurmctld.log" "$dir/slurmd.log"
        slurmctld -c -i >/dev/null 2>&1 || true
        slurmd -N localhost >/dev/null 2>&1 || true
        for i in $(seq 100); do
            state=$(sinfo -h -o %T 2>/dev/null | head -n 1)
            [ "$state" = idle ] && return 0
            if ! _slurmAlive slurmctld || ! _slurmAlive slurmd; then
                break
            fi
            sleep 0.1
        done
        SLURM_WHY="the node did not become idle (state '${state:-none}'): $(tail -n 1 "$dir/slurmctld.log" 2>/dev/null) / $(tail -n 1 "$dir/slurmd.log" 2>/dev/null)"
        _slurmStopDaemons
    done
    return 1
}

# _slurmAlive slurmctld|slurmd: whether that daemon's pid file names a live process.
_slurmAlive() {
    local pid
    pid=$(cat "$SLURM_DIR/$1.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

_slurmStopDaemons() {
    local name pid i
    for name in slurmd slurmctld; do
        pid=$(cat "$SLURM_DIR/$name.pid" 2>/dev/null) || continue
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null
        for i in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        rm -f "$SLURM_DIR/$name.pid"
    done
}

# _slurmDescendants PID...: those processes and all their descendants.
_slurmDescendants() {
    local all=" $* " added=1 pid ppid table
    table=$(ps -e -o pid=,ppid=)
    while ((added)); do
        added=0
        while read -r pid ppid; do
            if [[ $all == *" $ppid "* && $all != *" $pid "* ]]; then
                all+="$pid "
                added=1
            fi
        done <<<"$table"
    done
    echo $all
}

# Jobs left running when a test ends (a failed check can leave parts with
# open-ended frame ranges, which would render for ever) are cancelled while the
# daemons still run; whatever of their batch scripts outlives that is killed
# with everything it started.
_slurmKillJobs() {
    local user i scripts
    user=$(id -un)
    scancel --full --signal=KILL --user="$user" 2>/dev/null
    scancel --user="$user" 2>/dev/null
    for i in $(seq 50); do
        [ -z "$(squeue -h -u "$user" 2>/dev/null)" ] && break
        sleep 0.1
    done
    scripts=$(pgrep -f -- "$SLURM_DIR/spool/job") || return 0
    # shellcheck disable=SC2046
    kill -KILL $(_slurmDescendants $scripts) 2>/dev/null
    return 0
}

slurmStop() {
    [ -n "$SLURM_DIR" ] || return 0
    _slurmKillJobs
    _slurmStopDaemons
    if [ -n "$SLURM_MUNGE_PID" ]; then
        kill "$SLURM_MUNGE_PID" 2>/dev/null
        SLURM_MUNGE_PID=""
    fi
    SLURM_DIR=""
    return 0
}
