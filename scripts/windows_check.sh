#!/usr/bin/env bash
# Cross-builds the Windows platform layer (keyboard backend, key table, process info, folder
# watcher, code page) with MinGW and runs the keyboard, folder-watcher and code-page self-tests
# under wine. Exits non-zero
# when the build or a check fails.
#   scripts/windows_check.sh [BUILD_DIR]        (default: build/windows-check)
# Installs the MinGW compiler and wine with apt when they are missing (needs root then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/windows-check}" && cd "${1:-$root/build/windows-check}" && pwd)
CXX=x86_64-w64-mingw32-g++-posix

missing=()
command -v "$CXX" >/dev/null || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || missing+=(wine64 wine)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "windows_check: missing ${missing[*]}; install them (apt-get install ${missing[*]})" >&2
        exit 1
    fi
    echo "windows_check: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # The package lists are fetched only when the install cannot go ahead without them.
    if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
fi

sources=(
    platform/common/key_names.cpp
    platform/common/keyboard_base.cpp
    platform/common/recording_keyboard.cpp
    platform/common/utf8.cpp
    platform/windows/keyboard_windows.cpp
    platform/windows/process_info.cpp
    tests/platform/windows_keyboard_selftest.cpp
)
echo "windows_check: compiling ${#sources[@]} sources"
(cd "$root" && "$CXX" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
    -Wold-style-cast -Werror -static -I platform/include "${sources[@]}" \
    -o "$out/keyboard_selftest.exe")

watcher_sources=(
    platform/windows/file_watcher_windows.cpp
    platform/windows/win_text.cpp
    tests/platform/windows_file_watcher_selftest.cpp
)
echo "windows_check: compiling ${#watcher_sources[@]} folder-watcher sources"
(cd "$root" && "$CXX" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
    -Wold-style-cast -Werror -static -I platform/include "${watcher_sources[@]}" \
    -o "$out/file_watcher_selftest.exe")

code_page_sources=(
    platform/windows/code_page_windows.cpp
    platform/windows/win_text.cpp
    tests/platform/windows_code_page_selftest.cpp
)
echo "windows_check: compiling ${#code_page_sources[@]} code-page sources"
(cd "$root" && "$CXX" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
    -Wold-style-cast -Werror -static -I platform/include "${code_page_sources[@]}" \
    -o "$out/code_page_selftest.exe")

# The other Windows platform files are compiled (not run) with the same strictness.
compile_only=(
    platform/windows/process_windows.cpp
    platform/windows/termination_windows.cpp
    platform/windows/desktop_open_windows.cpp
    core/atomic_file.cpp
    core/text.cpp
)
echo "windows_check: compile-checking ${#compile_only[@]} more sources"
for src in "${compile_only[@]}"; do
    (cd "$root" && "$CXX" -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor \
        -Wold-style-cast -Werror -I platform/include -I . -fsyntax-only "$src")
done

# A private wine prefix, without a display, without the Mono and Gecko installers.
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "windows_check: preparing the wine prefix"
    wine wineboot -i >/dev/null 2>&1 || true
fi

# The first run right after a fresh prefix can fail once while wine finishes setting up.
#   run_selftest NAME EXE STDERR_FILE
run_selftest() {
    local attempt
    for attempt in 1 2; do
        if timeout 300 wine "$2" 2>"$3"; then
            return 0
        fi
        echo "windows_check: $1 self-test run $attempt failed" >&2
        tail -5 "$3" >&2 || true
    done
    return 1
}

status=0
run_selftest keyboard "$out/keyboard_selftest.exe" "$out/selftest.stderr" || status=1
echo "windows_check: running the folder-watcher self-test"
run_selftest "folder-watcher" "$out/file_watcher_selftest.exe" "$out/file_watcher_selftest.stderr" ||
    status=1
echo "windows_check: running the code-page self-test"
run_selftest "code-page" "$out/code_page_selftest.exe" "$out/code_page_selftest.stderr" || status=1
exit $status
