# A private sshd on 127.0.0.1 for tests (sourced by bash). It runs as the
# current user on a port of its own, accepts one key made for it, and gives
# sessions HOME=<its directory>/home, so no login file of the real user runs.
#
#   sshdStart DIR   start it; DIR is an empty directory it owns until sshdStop.
#                   On success sets SSHD_PORT, SSHD_HOST (a host name known to
#                   the client configuration), SSHD_CONFIG (that client
#                   configuration, for `ssh -F`), SSHD_SSH ("ssh -F <config>",
#                   e.g. for PARALLEL_SSH) and SSHD_HOME (the sessions' HOME).
#                   On failure returns 1 and sets SSHD_WHY to one line.
#   sshdStop        stop it (safe to call twice, or without a start).
#
# Needs /usr/sbin/sshd and ssh-keygen (openssh-server, openssh-client). Only
# root can run an sshd that accepts logins, so others get a failure with why.

SSHD_PID=""

sshdStart() {
    local dir=$1 try port
    SSHD_WHY=""
    if [ ! -x /usr/sbin/sshd ] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
        SSHD_WHY="openssh-server or openssh-client is not installed"
        return 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        SSHD_WHY="a private sshd that accepts logins needs root (running as $(id -un))"
        return 1
    fi
    mkdir -p /run/sshd "$dir/home" || { SSHD_WHY="cannot create /run/sshd or $dir/home"; return 1; }
    chmod 0755 /run/sshd
    ssh-keygen -q -t ed25519 -N "" -f "$dir/host_key" </dev/null >/dev/null &&
        ssh-keygen -q -t ed25519 -N "" -f "$dir/user_key" </dev/null >/dev/null ||
        { SSHD_WHY="ssh-keygen failed"; return 1; }
    cp "$dir/user_key.pub" "$dir/authorized_keys"

    # A random high port; a taken one makes sshd exit at once, so try others.
    for try in 1 2 3 4 5 6 7 8; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
SetEnv HOME=$dir/home
MaxStartups 100
MaxSessions 100
EOF
        : >"$dir/sshd.log"
        /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>>"$dir/sshd.log" &
        SSHD_PID=$!
        local i
        for i in $(seq 50); do
            grep -q "Server listening" "$dir/sshd.log" && break
            kill -0 "$SSHD_PID" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "Server listening" "$dir/sshd.log"; then
            break
        fi
        kill "$SSHD_PID" 2>/dev/null
        wait "$SSHD_PID" 2>/dev/null
        SSHD_PID=""
    done
    if [ -z "$SSHD_PID" ]; then
        SSHD_WHY="sshd did not start: $(tail -n 1 "$dir/sshd.log")"
        return 1
    fi

    SSHD_PORT=$port
    SSHD_HOST=vitrea-test-sshd
    SSHD_HOME=$dir/home
    SSHD_CONFIG=$dir/ssh_config
    cat >"$SSHD_CONFIG" <<EOF
Host $SSHD_HOST
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  BatchMode yes
  LogLevel ERROR
EOF
    SSHD_SSH="ssh -F $SSHD_CONFIG"
    if ! $SSHD_SSH "$SSHD_HOST" true </dev/null 2>"$dir/ssh_check.err"; then
        SSHD_WHY="sshd started but a login failed: $(tail -n 1 "$dir/ssh_check.err")"
        sshdStop
        return 1
    fi
    return 0
}

sshdStop() {
    if [ -n "$SSHD_PID" ]; then
        kill "$SSHD_PID" 2>/dev/null
        wait "$SSHD_PID" 2>/dev/null
        SSHD_PID=""
    fi
    return 0
}
