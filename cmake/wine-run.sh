#!/usr/bin/env bash
# Runs a Windows program under wine: the emulator of Windows builds (see mingw-w64-x86_64.cmake).
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# PREFIX is the build folder's own wine prefix, prepared on first use (wine-prefix-prepare.sh:
# wineboot -i, and a crashed program ends at once with a failing status). No display: the
# programs run so far need none.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

# One run at a time prepares the prefix and starts wine; runs at the same time wait for it. The
# lock's descriptor is closed for everything started here, which may outlive this script.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
"$(dirname "${BASH_SOURCE[0]}")/wine-prefix-prepare.sh" "$prefix" 9>&-
# The prefix's server stays up for 30 s after its last program ends, so a series of short runs
# (one per test) starts wine's services once instead of once each. They are started here, apart
# from the program's output: CTest waits for every process holding a test's output to end.
# (wineserver exits with 2 when the prefix's server is running already.)
if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-
exec wine "$@"
