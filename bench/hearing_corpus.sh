#!/usr/bin/env bash
# The spoken corpus of the hearing benchmark, made with espeak-ng and sox:
#   hearing_corpus.sh OUT_DIR
# Writes OUT_DIR/clips/*.wav (16 kHz mono 16-bit, no silence before or after the sound) and
# OUT_DIR/clips.tsv, one clip a line: id, kind, the keywords said in it (comma-separated, in
# order; empty when none), what was said. Kinds:
#   alone     one keyword, in several voices, speeds and pitches
#   sequence  three keywords one after another, 0.2 s apart
#   inside    a keyword inside a sentence
#   after     a keyword 0.4 s after a sentence
#   before    a sentence 0.4 s after a keyword
#   other     a sentence without a keyword
#   noise     hum and noise, no speech
# The keywords are those of the benchmark's profile (bench/bench_hearing.cpp). Nothing is done
# when OUT_DIR already holds the corpus this script makes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
speak="$here/../tests/rig/speak.sh"
(($# == 1)) || {
    echo "usage: $0 OUT_DIR" >&2
    exit 2
}
out=$1
stamp_text=$(cat "$0" "$speak" | sha256sum | cut -d' ' -f1)
if [[ -f "$out/.stamp" && "$(cat "$out/.stamp")" == "$stamp_text" ]]; then
    exit 0
fi
rm -rf "$out"
mkdir -p "$out/clips"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tsv="$out/clips.tsv"
: >"$tsv"

keywords=(jump reload fire map scan boost "look back" "quick save")
# Voice, speed (words per minute) and pitch of the keywords alone. The test model knows the
# words as espeak-ng's default English voice says them at 175 wpm; these are variations it still
# recognises. (It takes the American voice's vowels for other words now and then, and the
# received pronunciation's "boost" for unknown speech.)
voices=("en 175 50" "en 130 50" "en 150 50" "en 210 50" "en 240 50" "en 175 30" "en 175 70"
    "en+m3 175 50" "en+m3 200 50" "en+m2 175 50" "en+m1 175 50" "en+m7 160 50")
# Keywords said with others and in sentences.
phrase_voices=("en 175 50" "en+m3 175 50")
# Other speech, also in the American voice.
sentence_voices=("en 175 50" "en-us 165 50" "en+m3 190 45")

# clip ID KIND EXPECTED TEXT VOICE SPEED PITCH: speaks TEXT, without the silence around it.
clip() {
    local id=$1 kind=$2 expected=$3 text=$4 voice=$5 speed=$6 pitch=$7
    bash "$speak" "$tmp/raw.wav" "$text" -v "$voice" -s "$speed" -p "$pitch" 2>/dev/null
    trim "$tmp/raw.wav" "$out/clips/$id.wav"
    printf '%s\t%s\t%s\t%s\n' "$id" "$kind" "$expected" "$text" >>"$tsv"
}

# trim IN OUT: cuts the exact silence before and after the sound.
trim() {
    sox "$1" "$2" silence 1 1 0 reverse silence 1 1 0 reverse
}

n=0
for v in "${voices[@]}"; do
    read -r voice speed pitch <<<"$v"
    for k in "${keywords[@]}"; do
        clip "alone-$((n += 1))" alone "$k" "$k" "$voice" "$speed" "$pitch"
    done
done

# Three keywords with 0.2 s between them.
sequences=("jump,fire,map" "reload,scan,boost" "look back,jump,quick save" "map,boost,fire"
    "scan,reload,jump" "quick save,map,look back")
n=0
for s in "${sequences[@]}"; do
    for v in "${phrase_voices[@]}"; do
        read -r voice speed pitch <<<"$v"
        IFS=, read -ra words <<<"$s"
        parts=()
        for i in "${!words[@]}"; do
            bash "$speak" "$tmp/raw.wav" "${words[$i]}" -v "$voice" -s "$speed" -p "$pitch" \
                2>/dev/null
            trim "$tmp/raw.wav" "$tmp/word$i.wav"
            parts+=("$tmp/word$i.wav")
            if ((i + 1 < ${#words[@]})); then
                sox -n -r 16000 -c 1 -b 16 -e signed-integer "$tmp/pause$i.wav" trim 0 0.2
                parts+=("$tmp/pause$i.wav")
            fi
        done
        id="sequence-$((n += 1))"
        sox "${parts[@]}" "$out/clips/$id.wav"
        printf '%s\t%s\t%s\t%s\n' "$id" sequence "$s" "${s//,/ (0.2 s) }" >>"$tsv"
    done
done

# A keyword inside a sentence.
inside=("jump|now jump over the wall" "reload|I have to reload my weapon"
    "fire|ready and fire at will" "map|open the map please" "scan|run a quick scan of the area"
    "boost|give me a boost up here" "look back|do not look back now"
    "quick save|make a quick save first")
n=0
for entry in "${inside[@]}"; do
    k=${entry%%|*}
    text=${entry#*|}
    for v in "${phrase_voices[@]}"; do
        read -r voice speed pitch <<<"$v"
        clip "inside-$((n += 1))" inside "$k" "$text" "$voice" "$speed" "$pitch"
    done
done

# A keyword 0.4 s after a sentence, and a sentence 0.4 s after a keyword.
talk=("okay everyone listen up" "right then" "let me see" "alright here we go")
n=0
for i in "${!keywords[@]}"; do
    k=${keywords[$i]}
    t=${talk[$((i % ${#talk[@]}))]}
    read -r voice speed pitch <<<"${phrase_voices[$((i % 2))]}"
    for order in after before; do
        bash "$speak" "$tmp/raw.wav" "$k" -v "$voice" -s "$speed" -p "$pitch" 2>/dev/null
        trim "$tmp/raw.wav" "$tmp/keyword.wav"
        bash "$speak" "$tmp/raw.wav" "$t" -v "$voice" -s "$speed" -p "$pitch" 2>/dev/null
        trim "$tmp/raw.wav" "$tmp/talk.wav"
        sox -n -r 16000 -c 1 -b 16 -e signed-integer "$tmp/pause.wav" trim 0 0.4
        id="$order-$((n += 1))"
        if [[ $order == after ]]; then
            sox "$tmp/talk.wav" "$tmp/pause.wav" "$tmp/keyword.wav" "$out/clips/$id.wav"
            printf '%s\t%s\t%s\t%s\n' "$id" after "$k" "$t (0.4 s) $k" >>"$tsv"
        else
            sox "$tmp/keyword.wav" "$tmp/pause.wav" "$tmp/talk.wav" "$out/clips/$id.wav"
            printf '%s\t%s\t%s\t%s\n' "$id" before "$k" "$k (0.4 s) $t" >>"$tsv"
        fi
    done
done

# Sentences without a keyword, among them some that sound near one ("can" and "scan").
others=("let us go to the market" "what time is it now" "I think we should wait here"
    "can you hear me" "that was a good game" "where are the others" "hold on a second"
    "I need more ammo" "nice shot" "follow me" "watch out behind you"
    "the weather is nice today" "turn the music down" "I will be right back"
    "did you see that" "good morning everyone" "this level is hard" "open the door"
    "we are almost there" "thank you very much" "how are you doing" "my coffee is cold"
    "press the button" "over there on the left" "give me a minute" "let me think about it"
    "who is on the team" "the boss is coming" "stay close to me" "take the high road"
    "lunch is ready" "pump up the volume" "I lost my hat")
n=0
for text in "${others[@]}"; do
    for v in "${sentence_voices[@]}"; do
        read -r voice speed pitch <<<"$v"
        clip "other-$((n += 1))" other "" "$text" "$voice" "$speed" "$pitch"
    done
done

# Hum and noise: mains hum with harmonics, a fan, noise of three colours at two levels.
noise=("hum50|sine 50 sine 100 sine 150 vol 0.3" "hum60|sine 60 sine 120 sine 180 vol 0.3"
    "hum-loud|sine 50 sine 100 sine 150 sine 200 vol 0.8"
    "white-quiet|whitenoise vol 0.02" "white|whitenoise vol 0.2" "pink-quiet|pinknoise vol 0.03"
    "pink|pinknoise vol 0.3" "brown|brownnoise vol 0.4" "fan|brownnoise vol 0.2 lowpass 400"
    "buzz|square 100 vol 0.1 lowpass 2000")
n=0
for entry in "${noise[@]}"; do
    name=${entry%%|*}
    read -ra effect <<<"${entry#*|}"
    # synth's generators run side by side (one per channel), then are mixed down.
    gens=()
    vol=1
    rest=()
    i=0
    while ((i < ${#effect[@]})); do
        case "${effect[$i]}" in
        sine | square) gens+=("${effect[$i]}" "${effect[$((i + 1))]}") && i=$((i + 2)) ;;
        whitenoise | pinknoise | brownnoise) gens+=("${effect[$i]}") && i=$((i + 1)) ;;
        vol) vol=${effect[$((i + 1))]} && i=$((i + 2)) ;;
        *) rest+=("${effect[@]:$i}") && break ;;
        esac
    done
    channels=$(printf '%s\n' "${gens[@]}" | grep -cE '^(sine|square|whitenoise|pinknoise|brownnoise)$')
    sox -V1 -D -n -r 16000 -c "$channels" -b 16 -e signed-integer "$tmp/noise.wav" \
        synth 2.5 "${gens[@]}" remix - vol "$vol" "${rest[@]}" fade 0.05 2.5 0.05
    id="noise-$((n += 1))"
    cp "$tmp/noise.wav" "$out/clips/$id.wav"
    printf '%s\t%s\t%s\t%s\n' "$id" noise "" "$name" >>"$tsv"
done

printf '%s\n' "$stamp_text" >"$out/.stamp"
echo "hearing_corpus: $(wc -l <"$tsv") clips in $out"
