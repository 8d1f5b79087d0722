#!/usr/bin/env bash
# Starts or stops the Xvfb server the tests use, with the openbox window manager on it as users
# have one (title bars, placement, focus, dialogs kept above their main window):
# xvfb.sh start|stop DISPLAY RIG_DIR
set -euo pipefail
action=$1 display=$2 rig=$3
pidfile="$rig/xvfb${display#:}.pid"
wm_pidfile="$rig/openbox${display#:}.pid"
mkdir -p "$rig"

# True once a window manager runs on the display (it names its check window on the root).
wm_runs() {
    xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

start_wm() {
    if wm_runs; then
        return 0
    fi
    # A private configuration: the user's own openbox settings stay out of the tests, and so do
    # the stock key bindings (Alt+F4, Print, Alt+Tab, ...), which would take keys the tests send
    # to their windows. Placement, focus and stacking stay as shipped.
    mkdir -p "$rig/openbox_home"
    local rc="$rig/openbox_home/rc.xml"
    sed '/<keybind /,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$rc"
    HOME="$rig/openbox_home" XDG_CONFIG_HOME="$rig/openbox_home" DISPLAY="$display" \
        setsid openbox --sm-disable --config-file "$rc" \
        </dev/null >"$rig/openbox${display#:}.log" 2>&1 &
    echo $! >"$wm_pidfile"
    for _ in $(seq 1 200); do
        if wm_runs; then
            echo "openbox started on $display"
            return 0
        fi
        sleep 0.05
    done
    echo "openbox did not come up on $display" >&2
    cat "$rig/openbox${display#:}.log" >&2 || true
    return 1
}

case "$action" in
start)
    if xdpyinfo -display "$display" >/dev/null 2>&1; then
        echo "Xvfb already answers on $display"
        start_wm
        exit 0
    fi
    rm -f "/tmp/.X${display#:}-lock" "/tmp/.X11-unix/X${display#:}"
    # A raised autorepeat delay: a key held down through XTest must not repeat during a hold.
    # -noreset: without it the server resets whenever its last client leaves, and a client that
    # connects during that reset is refused ("unable to open display") now and then.
    setsid Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset \
        -ardelay 3000 -arinterval 500 \
        </dev/null >"$rig/xvfb${display#:}.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 1 200); do
        if xdpyinfo -display "$display" >/dev/null 2>&1; then
            echo "Xvfb started on $display"
            start_wm
            exit 0
        fi
        sleep 0.05
    done
    echo "Xvfb did not come up on $display" >&2
    cat "$rig/xvfb${display#:}.log" >&2 || true
    exit 1
    ;;
stop)
    if [[ -f "$wm_pidfile" ]]; then
        kill "$(cat "$wm_pidfile")" 2>/dev/null || true
        rm -f "$wm_pidfile"
    fi
    if [[ -f "$pidfile" ]]; then
        kill "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
    fi
    ;;
*)
    echo "usage: $0 start|stop DISPLAY RIG_DIR" >&2
    exit 2
    ;;
esac
