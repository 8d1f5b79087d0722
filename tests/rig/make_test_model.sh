#!/usr/bin/env bash
# Builds the synthetic test speech model (Vosk layout) for the given phrases:
#   make_test_model.sh OUT_DIR PHRASE [PHRASE...]
# Every distinct word of the phrases is spoken once with espeak-ng and becomes one word template
# (see model_builder/README.md). Nothing is done when OUT_DIR already carries a stamp for the same
# words built by the same builder, so a test fixture can call this before every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if (($# < 2)); then
    echo "usage: $0 OUT_DIR PHRASE [PHRASE...]" >&2
    exit 2
fi
out=$1
shift
for tool in espeak-ng sox fstcompile fstarcsort python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "make_test_model: $tool is missing (packages: espeak-ng sox libfst-tools python3)" >&2
        exit 1
    fi
done

# Distinct words, in the order they first appear.
words=()
for phrase in "$@"; do
    read -ra phrase_words <<<"$phrase"
    for word in "${phrase_words[@]}"; do
        case " ${words[*]-} " in *" $word "*) ;; *) words+=("$word") ;; esac
    done
done

builder_sum=$(cat "$here"/model_builder/*.py "$here/make_test_model.sh" "$here/speak.sh" |
    sha256sum | cut -d' ' -f1)
stamp_text="words: ${words[*]}
builder: $builder_sum"
stamp="$out/.test-model-stamp"

parent=$(dirname "$out")
mkdir -p "$parent"
# One build at a time for the same folder (parallel test runs share the build folder).
exec 9>"$out.lock"
flock 9

if [[ -f "$stamp" && "$(cat "$stamp")" == "$stamp_text" ]]; then
    echo "make_test_model: $out is up to date (${#words[@]} words)"
    exit 0
fi

work=$(mktemp -d "$parent/.test-model.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/recordings"
pairs=()
for word in "${words[@]}"; do
    "$here/speak.sh" "$work/recordings/$word.wav" "$word"
    pairs+=("$word=$work/recordings/$word.wav")
done
python3 -B "$here/model_builder" "$work/model" "${pairs[@]}"
printf '%s\n' "$stamp_text" >"$work/model/.test-model-stamp"

rm -rf "$out"
mv "$work/model" "$out"
echo "make_test_model: built $out (${#words[@]} words)"
