#!/usr/bin/env bash
# Installs whatever the build and the tests need and is missing: Debian packages and libvosk
# (from the npm package vosk@0.3.39). Quick and quiet when everything is already there.
# With --run, only what building and running the program needs (scripts/run.sh).
# With --no-windows, everything but the Windows libraries (scripts/windows_deps.sh), which
# scripts/test.sh builds in the background.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the program.
RUN_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    portaudio19-dev libasound2-dev libjack-jackd2-dev libasound2-plugins pulseaudio
    nlohmann-json3-dev libcurl4-openssl-dev ca-certificates
    libx11-dev libxtst-dev libxi-dev libxres-dev
    libespeak-ng-dev
    nodejs npm curl unzip xdg-utils fonts-noto-color-emoji
)
# Everything else the tests, benchmarks, fuzzers and the Windows build need (llvm: the
# llvm-symbolizer that the sanitizer builds' runtimes look for; clang only recommends it).
TEST_PACKAGES=(
    git clang-format
    alsa-utils pulseaudio-utils openssl
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev lld llvm
    xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick openbox desktop-file-utils
    libglib2.0-bin
    espeak-ng sox libfst-tools inotify-tools fonts-dejavu-core
    python3
    g++-mingw-w64-x86-64 wine64 wine
)
APT_PACKAGES=("${RUN_PACKAGES[@]}")
if [[ "${1:-}" != "--run" ]]; then
    APT_PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
# Node and npm may come from elsewhere than Debian; only ask apt when the commands are absent.
filtered=()
for pkg in "${missing[@]+"${missing[@]}"}"; do
    case "$pkg" in
        nodejs) command -v node >/dev/null || filtered+=("$pkg") ;;
        npm) command -v npm >/dev/null || filtered+=("$pkg") ;;
        python3) command -v python3 >/dev/null || filtered+=("$pkg") ;;
        *) filtered+=("$pkg") ;;
    esac
done
if ((${#filtered[@]})); then
    echo "setup: installing ${filtered[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
fi

VOSK_DIR=.cache/vosk
if [[ ! -f "$VOSK_DIR/lib/linux-x86_64/libvosk.so" ]]; then
    echo "setup: fetching libvosk (npm package vosk@0.3.39)"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    if ! (cd "$tmp" && npm pack --loglevel=error vosk@0.3.39 >/dev/null) ||
        [[ ! -f "$tmp/vosk-0.3.39.tgz" ]]; then
        echo "setup: npm could not fetch vosk@0.3.39 (see its message above). Check the network," \
             "or unpack that package's lib/linux-x86_64/libvosk.so into" \
             "$(pwd)/$VOSK_DIR/lib/linux-x86_64/ and run this command again." >&2
        exit 1
    fi
    mkdir -p "$VOSK_DIR"
    tar -xzf "$tmp"/vosk-0.3.39.tgz -C "$tmp"
    rm -rf "$VOSK_DIR/lib"
    mkdir -p "$VOSK_DIR/lib"
    cp -r "$tmp/package/lib/linux-x86_64" "$VOSK_DIR/lib/"
    if [[ -d "$tmp/package/lib/win-x86_64" ]]; then
        cp -r "$tmp/package/lib/win-x86_64" "$VOSK_DIR/lib/"
    fi
fi

# The Windows build's libraries (Qt for Windows from ../shared, PortAudio and libcurl built from
# Debian's sources) in .cache/, each only once.
if [[ "${1:-}" == "" ]]; then
    bash scripts/windows_deps.sh
fi
