#!/usr/bin/env bash
# A virtual microphone for the tests: vmic.sh start|stop|status RIG_DIR
#
# start   runs a private PulseAudio daemon whose only sink, vmic_sink (16 kHz, mono, s16le), has
#         its monitor as the default source: whatever is played into vmic_sink (speak.sh) is what
#         a program recording the default microphone hears, paced in real time and bit-exact.
#         A daemon already running for the same RIG_DIR is reused.
# stop    ends that daemon and waits until it is gone. Stopping a rig that is not running is fine.
# status  exit status 0 and "running" when the daemon answers, 3 and "stopped" otherwise.
#
# Everything lives in RIG_DIR/pulse: the daemon's socket `native`, its HOME and XDG_RUNTIME_DIR,
# its log `daemon.log` and three files for the programs under test:
#   asound.conf  an ALSA configuration whose "default" and "pulse" devices reach this daemon;
#                ALSA_CONFIG_PATH=RIG_DIR/pulse/asound.conf is all a PortAudio program needs.
#   client.conf  PulseAudio client settings (this server, no autospawn, a cookie in the rig).
#   cookie       the client cookie (the daemon accepts anonymous clients).
# `eval "$(vmic.sh env RIG_DIR)"` exports PULSE_SERVER and friends for pactl/paplay by hand.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop|status|env RIG_DIR" >&2
    exit 2
}
(($# == 2)) || usage
action=$1
rig=$(mkdir -p "$2" && cd "$2" && pwd)
dir="$rig/pulse"
sock="$dir/native"
pidfile="$dir/pulseaudio.pid"
log="$dir/daemon.log"

# unix socket paths are limited to 107 bytes
if ((${#sock} > 107)); then
    echo "vmic: socket path too long for a unix socket (${#sock} > 107 bytes): $sock" >&2
    exit 1
fi

client_env() {
    export PULSE_SERVER="unix:$sock"
    export PULSE_CLIENTCONFIG="$dir/client.conf"
    export PULSE_COOKIE="$dir/cookie"
    export LC_ALL=C
}

# Seconds since the epoch with fractions, for deadlines.
now() { date +%s.%N; }
before() { awk -v a="$(now)" -v b="$1" 'BEGIN { exit !(a < b) }'; }
deadline_in() { awk -v a="$(now)" -v s="$1" 'BEGIN { printf "%.3f", a + s }'; }

# The pid of this rig's daemon if it is alive (a zombie counts as gone).
daemon_pid() {
    [[ -f "$pidfile" ]] || return 1
    local pid state
    pid=$(<"$pidfile")
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z && "$state" != X ]] || return 1
    # The pid may have been reused by an unrelated process since.
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/vmic.pa" || return 1
    echo "$pid"
}

# True when the daemon answers and the virtual microphone is the default source.
answers() {
    (
        client_env
        info=$(timeout 5 pactl info 2>/dev/null) || exit 1
        grep -qx 'Default Source: vmic_sink.monitor' <<<"$info"
    )
}

write_files() {
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir/runtime"
    cat >"$dir/vmic.pa" <<EOF
load-module module-native-protocol-unix socket=$sock auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=vmic_sink rate=16000 channels=1 format=s16le norewinds=1
set-default-sink vmic_sink
set-default-source vmic_sink.monitor
EOF
    cat >"$dir/client.conf" <<EOF
default-server = unix:$sock
autospawn = no
cookie-file = $dir/cookie
EOF
    # Self-contained on purpose: no sound cards, no user or system overrides, the same device
    # list on every machine. The pulse plugin is told the server, so no environment is needed.
    cat >"$dir/asound.conf" <<EOF
pcm.!default {
    type pulse
    server "unix:$sock"
    hint { show on description "Default input and output (the test rig's PulseAudio)" }
}
ctl.!default {
    type pulse
    server "unix:$sock"
}
pcm.pulse {
    type pulse
    server "unix:$sock"
    hint { show on description "PulseAudio Sound Server" }
}
ctl.pulse {
    type pulse
    server "unix:$sock"
}
EOF
}

start_daemon() {
    if daemon_pid >/dev/null; then
        # Perhaps still coming up (a parallel start): give it the usual time to answer.
        local until
        until=$(deadline_in 10)
        while before "$until"; do
            if answers; then
                echo "vmic: reusing the daemon of $rig (pid $(daemon_pid))"
                return 0
            fi
            daemon_pid >/dev/null || break
            sleep 0.05
        done
        echo "vmic: the daemon of $rig does not answer; starting a new one" >&2
        stop_daemon
    fi
    rm -f "$sock" "$sock.lock" "$pidfile"
    write_files
    echo "--- start $(date '+%F %T')" >>"$log"
    # setsid: the daemon outlives the test that started it and gets no signals meant for it.
    # No display and no session bus: the daemon must not register itself with the user's desktop.
    setsid env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER \
        HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
        pulseaudio -n -F "$dir/vmic.pa" --daemonize=no --use-pid-file=no --system=no \
        --exit-idle-time=-1 --disallow-exit=yes --realtime=no --high-priority=no \
        --no-cpu-limit=yes --log-target=stderr --log-time=yes \
        </dev/null >>"$log" 2>&1 9>&- &
    local pid=$!
    echo "$pid" >"$pidfile"

    local until
    until=$(deadline_in 20)
    while before "$until"; do
        if answers; then
            echo "vmic: started on unix:$sock (pid $pid)"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "vmic: the daemon exited during start-up; its log:" >&2
            tail -n 30 "$log" >&2
            rm -f "$pidfile"
            return 1
        fi
        sleep 0.05
    done
    echo "vmic: the daemon did not answer within 20 s; its log:" >&2
    tail -n 30 "$log" >&2
    stop_daemon
    return 1
}

wait_gone() {
    local pid=$1 until
    until=$(deadline_in "$2")
    while before "$until"; do
        local state
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 0
        [[ "$state" == Z || "$state" == X ]] && return 0
        sleep 0.02
    done
    return 1
}

stop_daemon() {
    local pid
    if pid=$(daemon_pid); then
        kill -TERM "$pid" 2>/dev/null || true
        if ! wait_gone "$pid" 10; then
            echo "vmic: the daemon (pid $pid) ignored SIGTERM; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            wait_gone "$pid" 10 || {
                echo "vmic: the daemon (pid $pid) does not go away" >&2
                return 1
            }
        fi
        echo "vmic: stopped the daemon of $rig (pid $pid)"
    fi
    rm -f "$pidfile" "$sock" "$sock.lock"
}

mkdir -p "$dir"
case "$action" in
start | stop)
    # One start or stop at a time per rig.
    exec 9>"$dir/lock"
    flock -w 60 9 || {
        echo "vmic: could not lock $dir/lock" >&2
        exit 1
    }
    if [[ "$action" == start ]]; then start_daemon; else stop_daemon; fi
    ;;
status)
    if answers; then
        echo "running"
    else
        echo "stopped"
        exit 3
    fi
    ;;
env)
    printf 'export PULSE_SERVER=%q PULSE_CLIENTCONFIG=%q PULSE_COOKIE=%q ALSA_CONFIG_PATH=%q\n' \
        "unix:$sock" "$dir/client.conf" "$dir/cookie" "$dir/asound.conf"
    ;;
*) usage ;;
esac
