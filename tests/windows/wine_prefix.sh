#!/usr/bin/env bash
# Prepares or removes the wine prefix of the whole-program tests: wine_prefix.sh start|stop PREFIX
# start prepares the prefix as every wine prefix of the build is (cmake/wine-prefix-prepare.sh:
# wineboot -i once, about 25 s, and a crashed program ends at once with a failing status); it
# runs on the test display, so wine's services know it from the start. stop ends the prefix's
# wine processes (its own server only).
set -euo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
case "$action" in
start)
    "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-prefix-prepare.sh" "$prefix"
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
