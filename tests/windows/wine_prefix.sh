#!/usr/bin/env bash
# Prepares or removes the wine prefix of the whole-program tests: wine_prefix.sh start|stop PREFIX
# start runs wineboot -i (about 25 s; without the Mono and Gecko installers) once for the prefix
# and waits until wine has finished setting it up; it runs on the test display, so wine's
# services know it from the start. stop ends the prefix's wine processes (its own server only).
set -euo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
case "$action" in
start)
    mkdir -p "$(dirname "$prefix")"
    if [[ ! -f $prefix/system.reg ]]; then
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
    fi
    wineserver -w
    [[ -f $prefix/system.reg ]] || { echo "wineboot did not set up $prefix" >&2; exit 1; }
    # A program that crashes ends at once, its fault on standard error, instead of waiting for
    # wine's crash dialog (the debugger).
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        </dev/null >/dev/null 2>&1 || true
    wineserver -w
    echo "wine prefix ready: $prefix"
    ;;
stop)
    [[ -d $prefix ]] && wineserver -k 2>/dev/null || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
