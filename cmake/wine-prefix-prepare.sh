#!/usr/bin/env bash
# Prepares a wine prefix for the built programs and their tests: wine-prefix-prepare.sh PREFIX
# (with WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES set by the caller, and DISPLAY when wine's
# services should know the display from the start).
# - Once: wineboot -i (without the Mono and Gecko installers), then a wait until wine has
#   finished setting the prefix up (a program run before that can fail).
# - Once, also in a prefix prepared before: a program that crashes ends at once, with wine's
#   line about the fault on its standard error and the fault's status (0xC0000005 for an access
#   violation, 5 as a Unix status). Without a debugger named in AeDebug, wine starts its own,
#   winedbg --auto, which shows the "Program Error" dialog on a display and waits there, and
#   without a display ends the program with status 0, as if it had ended well. A debugger
#   command that cannot start ("none") makes wine end the program itself. ("Auto" 1: wine asks
#   nobody first.)
# The registry goes to system.reg when the prefix's server ends; until then the check below
# finds nothing and the values are set again, which changes nothing.
set -euo pipefail
prefix=$1
if [[ ! -f $prefix/system.reg ]]; then
    mkdir -p "$(dirname "$prefix")"
    wine wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
    [[ -f $prefix/system.reg ]] || { echo "wineboot did not set up $prefix" >&2; exit 1; }
fi
if ! grep -qx '"Debugger"="none"' "$prefix/system.reg"; then
    aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    wine reg add "$aedebug" /v Debugger /t REG_SZ /d none /f </dev/null >/dev/null 2>&1
    wine reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
fi
