#!/usr/bin/env bash
# Installs whatever is missing, builds the program and starts it from its resource folder
# (build/dev/bin). Fetches the speech model named in config/model.ini when it is missing and the
# network allows; otherwise says where to put it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"

BIN=build/dev/bin
model_name=$(sed -n 's/^[^=]*=\s*//p' "$BIN/config/model.ini" | head -n1 | sed 's/\s*$//')
model_dir="$BIN/model/$model_name"
if [[ ! -d "$model_dir" ]]; then
    url="https://alphacephei.com/vosk/models/$model_name.zip"
    echo "The speech model '$model_name' is not installed; trying to download it from $url"
    tmp=$(mktemp -d)
    if true; then
        if curl -fL --connect-timeout 10 -o "$tmp/model.zip" "$url" && unzip -q "$tmp/model.zip" -d "$BIN/model"; then
            echo "Speech model installed in $model_dir"
        fi
    fi
    rm -rf "$tmp"
fi
if [[ ! -d "$model_dir" ]]; then
    cat <<MSG
The speech model could not be downloaded here.
Download $model_name.zip from https://alphacephei.com/vosk/models on a machine with internet,
unzip it, and put the folder so that this path exists:
    $(pwd)/$model_dir
(See $BIN/model/README.txt.) Then run this command again.
MSG
    exit 1
fi
exec "$BIN/brenvale"
