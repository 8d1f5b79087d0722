#!/usr/bin/env bash
# Runs a test on the rig slot CTest gave it: in_slot.sh BASE_DISPLAY RIG_DIR PROGRAM [ARGS...]
#
# Slot i is the Xvfb display :BASE_DISPLAY+i (xvfb.sh) and the virtual microphone of
# RIG_DIR/slot<i> (vmic.sh). CTest names the slot in CTEST_RESOURCE_GROUP_0_RIGS ("id:1,slots:1")
# when the test asks for one (RESOURCE_GROUPS rigs:1) and ctest runs with the resource file
# rig/slots.json (the test presets pass it); without it the test gets slot 0.
# BRENVALE_RIG_NEEDS says what the test uses: "display", "audio" or "display,audio". The display
# sets DISPLAY; the microphone sets BRENVALE_VMIC_DIR (the slot's rig folder) and the environment
# that leads PortAudio, pactl and paplay to the slot's sound server. A test that needs neither
# runs unchanged.
set -euo pipefail
base=$1 rigs=$2
shift 2
slot=0
if [[ "${CTEST_RESOURCE_GROUP_0_RIGS:-}" =~ ^id:([0-9]+), ]]; then
    slot=${BASH_REMATCH[1]}
fi
needs=${BRENVALE_RIG_NEEDS:-}
if [[ ",$needs," == *,display,* ]]; then
    export DISPLAY=":$((base + slot))"
fi
if [[ ",$needs," == *,audio,* ]]; then
    vmic="$rigs/slot$slot"
    export BRENVALE_VMIC_DIR="$vmic"
    export ALSA_CONFIG_PATH="$vmic/pulse/asound.conf"
    export PULSE_SERVER="unix:$vmic/pulse/native"
    export PULSE_CLIENTCONFIG="$vmic/pulse/client.conf"
    export PULSE_COOKIE="$vmic/pulse/cookie"
    export JACK_NO_START_SERVER=1
fi
exec "$@"
