#!/usr/bin/env bash
# Builds the program when its sources changed and starts it from its resource folder
# (build/run/bin). The first time it installs what building and running needs (not the tests'
# tools), configures the `run` preset once and fetches the speech model named in
# config/model.ini when it is missing and the network allows; otherwise it says where to put it
# and starts the program anyway, which shows the same in a box.
# When nothing changed it starts the program at once, without asking apt or CMake anything.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/run
BIN=$BUILD/bin
SOURCES=(CMakeLists.txt CMakePresets.json cmake app core ini listener macro platform profiles profile_check
         terms_updates ui resources)

# True when the program must be built: no binary yet, or a source newer than it.
needs_build() {
    [[ -x "$BIN/brenvale" && -f "$BUILD/build.ninja" ]] || return 0
    [[ -n "$(find "${SOURCES[@]}" -newer "$BIN/brenvale" -print -quit 2>/dev/null)" ]]
}

if needs_build; then
    bash scripts/setup.sh --run
    # Configured once; afterwards the build itself re-runs CMake when a CMakeLists.txt changes.
    if [[ ! -f "$BUILD/build.ninja" ]]; then
        cmake --preset run >/dev/null
    fi
    cmake --build --preset run -j "$(nproc)"
fi

model_name=$(sed -n 's/^[^=]*=\s*//p' "$BIN/config/model.ini" | head -n1 | sed 's/\s*$//')
model_dir="$BIN/model/$model_name"
url="https://alphacephei.com/vosk/models/$model_name.zip"
# Without its model the program shows a box naming the folder to put it in, and ends; offline,
# one line here says the same and where to get the model, and the program then shows its box.
# The model is unpacked beside its final place and moved there only when complete: an
# interrupted download leaves no half model behind, and the next run removes its leftovers.
if [[ ! -d "$model_dir" ]]; then
    mkdir -p "$BIN/model"
    rm -rf "$BIN/model"/.download.*
fi
if [[ ! -d "$model_dir" ]] && curl -sSfIL --connect-timeout 10 -o /dev/null "$url"; then
    echo "The speech model '$model_name' is not installed; downloading it from $url"
    tmp=$(mktemp -d "$BIN/model/.download.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    if curl -fL -# --connect-timeout 10 -o "$tmp/model.zip" "$url" &&
        unzip -tq "$tmp/model.zip" >/dev/null &&
        unzip -q "$tmp/model.zip" -d "$tmp/unpacked" &&
        [[ -d "$tmp/unpacked/$model_name" ]]; then
        mv "$tmp/unpacked/$model_name" "$model_dir"
        echo "Speech model installed in $model_dir"
    fi
    rm -rf "$tmp"
    trap - EXIT
fi
if [[ ! -d "$model_dir" ]]; then
    echo "The speech model could not be downloaded here (or arrived incomplete). Download $url on" \
         "a machine with internet, unzip it and move the folder $model_name into $(pwd)/$BIN/model/," \
         "then run this command again."
fi
exec "$BIN/brenvale"
