#!/bin/sh
# Example addon: prints its arguments, which the program copies into its message log.
# Called from a macro as  addon:notify:(first argument, second argument)
if [ "$#" -eq 0 ]; then
    echo "notify: no message given"
    exit 1
fi
for arg in "$@"; do
    echo "notify: $arg"
done
