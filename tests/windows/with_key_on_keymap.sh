#!/usr/bin/env bash
# Runs a command with a key the test display's keymap lacks put on it, as on a keyboard that has
# the key, and takes it off again after: with_key_on_keymap.sh KEYSYM COMMAND [ARGUMENTS...]
# (Xvfb's keymap has no F13-F24; xdotool would bind a spare key code for the moment of each
# event, which a reader of the keymap, wine's keyboard driver among them, may find undone
# already.) The key goes on the highest key code without symbols.
set -euo pipefail
keysym=$1
shift
code=$(xmodmap -pke | awk '$1 == "keycode" && $3 == "=" && NF == 3 { free = $2 } END { print free }')
if [[ -z $code ]]; then
    echo "with_key_on_keymap.sh: no free key code for $keysym" >&2
    exit 1
fi
xmodmap -e "keycode $code = $keysym"
status=0
"$@" || status=$?
xmodmap -e "keycode $code ="
exit "$status"
