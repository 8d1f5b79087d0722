#!/usr/bin/env bash
# Speaks a text with espeak-ng as 16 kHz mono 16-bit sound, the format the recognizer takes,
# into a WAV file or into the virtual microphone of vmic.sh:
#   speak.sh [--lead S] [--trail S] OUT.wav TEXT [espeak-ng options...]    write a WAV file
#   speak.sh --mic RIG_DIR [--lead S] [--trail S] TEXT [espeak-ng options...]
#                                                    say TEXT into the microphone of RIG_DIR
#   speak.sh --mic RIG_DIR --file IN.wav             play a WAV file into that microphone
# --lead / --trail add S seconds of silence before / after the words. espeak-ng writes 22050 Hz;
# sox converts without dither. Later espeak-ng options override the defaults (voice en, 175 wpm),
# e.g. -s 150 -p 60.
# The microphone forms return once the last sample has been played (paplay drains).
set -euo pipefail

usage() {
    sed -n '4,7p' "$0" | sed 's/^# \{0,1\}/usage: /' >&2
    exit 2
}

mic="" file="" lead=0 trail=0
while (($# > 0)) && [[ "$1" == --* ]]; do
    (($# >= 2)) || usage
    case "$1" in
    --mic) mic=$2 ;;
    --file) file=$2 ;;
    --lead) lead=$2 ;;
    --trail) trail=$2 ;;
    *) usage ;;
    esac
    shift 2
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# speak OUT.wav TEXT [espeak-ng options...]
speak() {
    local out=$1 text=$2
    shift 2
    espeak-ng -v en -s 175 "$@" -w "$tmp/raw.wav" "$text"
    local pad=()
    if [[ "$lead" != 0 || "$trail" != 0 ]]; then pad=(pad "$lead" "$trail"); fi
    # No dither (-D): the same text gives the same samples every time, and silence stays zero.
    sox -D "$tmp/raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$out" "${pad[@]}"
}

# Plays a WAV file into vmic_sink, whose monitor is the rig's default microphone.
play_into_mic() {
    local dir="$mic/pulse"
    if [[ ! -S "$dir/native" ]]; then
        echo "speak: no virtual microphone runs in $mic (tests/rig/vmic.sh start $mic)" >&2
        exit 1
    fi
    PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" \
        PULSE_COOKIE="$dir/cookie" paplay --device=vmic_sink "$1"
}

if [[ -z "$mic" ]]; then
    [[ -z "$file" ]] || usage
    (($# >= 2)) || usage
    speak "$@"
elif [[ -n "$file" ]]; then
    (($# == 0)) || usage
    play_into_mic "$file"
else
    (($# >= 1)) || usage
    speak "$tmp/said.wav" "$@"
    play_into_mic "$tmp/said.wav"
fi
