#!/usr/bin/env bash
# Takes the README's pictures.
#   scripts/screenshot.sh [BUILD_DIR] [OUT.png]      (defaults: build/dev, docs/screenshot.png)
# The main window in use: starts a private Xvfb server and a private virtual microphone
# (tests/rig/vmic.sh), runs the built program there from a temporary resource folder (the example
# profiles, a small synthetic speech model, terms accepted and the update check postponed),
# starts listening, says "map" into the microphone, grabs the screen and saves the window's part;
# then opens the Options dialog and saves it beside, as options-dialog.png.
#   scripts/screenshot.sh --boxes [BUILD_DIR] [OUT_DIR]      (defaults: build/dev, docs)
# The boxes the program shows when it cannot start, each with its window manager frame (openbox,
# started with the test rig's tests/rig/xvfb.sh): box-profiles-error.png (a profiles file with a
# broken line) and box-already-running.png. (The README's picture of the box without a speech
# model, docs/first-run-debian12.png, comes from a first run on a fresh Debian 12.)
# Needs Xvfb, xdotool, ImageMagick, PulseAudio, openbox and the test model tools
# (scripts/setup.sh installs them), and, for the pictures to look as on a desktop, an emoji font
# and a Corbel look-alike: installed with apt when missing (needs root then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
boxes=false
if [[ "${1:-}" == "--boxes" ]]; then
    boxes=true
    shift
fi
build=$(cd "${1:-$root/build/dev}" && pwd)
if $boxes; then
    out=${2:-$root/docs}
else
    out=${2:-$root/docs/screenshot.png}
fi
display=${SCREENSHOT_DISPLAY:-:87}

for tool in Xvfb xdotool xdpyinfo import convert openbox; do
    command -v "$tool" >/dev/null || {
        echo "screenshot: $tool is missing (scripts/setup.sh installs it)" >&2
        exit 1
    }
done
fonts=()
[[ -n "$(fc-list ':charset=1f399')" ]] || fonts+=(fonts-noto-color-emoji)
[[ -n "$(fc-list ':family=Carlito')" ]] || fonts+=(fonts-crosextra-carlito)
if ((${#fonts[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "screenshot: missing fonts; install them (apt-get install ${fonts[*]})" >&2
        exit 1
    fi
    echo "screenshot: installing ${fonts[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -qq --no-install-recommends "${fonts[@]}" >/dev/null 2>&1; then
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${fonts[@]}" >/dev/null
    fi
fi
[[ -x "$build/bin/brenvale" ]] || {
    echo "screenshot: no built program in $build/bin (cmake --build $build)" >&2
    exit 1
}

tmp=$(mktemp -d)
rig="$tmp/rig"
vmic="$root/tests/rig/vmic.sh"
xvfb_pid="" program_pid=""
cleanup() {
    set +e
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    "$vmic" stop "$rig" >/dev/null 2>&1
    "$root/tests/rig/xvfb.sh" stop "$display" "$rig" >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

# The resource folder, laid out as a user's installation has it.
res="$tmp/brenvale"
mkdir -p "$res/config" "$res/model"
cp "$build/bin/brenvale" "$build/bin/libvosk.so" "$res/"
cp -r "$build/bin/assets" "$build/bin/tos_versions" "$build/bin/addons" "$res/"
cp "$root/resources/config/profiles.ini" "$res/config/"

if xdpyinfo -display "$display" >/dev/null 2>&1; then
    echo "screenshot: display $display is taken; choose another with SCREENSHOT_DISPLAY=:N" >&2
    exit 1
fi

if $boxes; then
    "$root/tests/rig/xvfb.sh" start "$display" "$rig" >/dev/null
    export DISPLAY=$display
    xsetroot -solid "#3b4252"
    cp "$root/resources/config/model.ini" "$res/config/"
    mkdir -p "$out"
    # Starts the program and waits for its box: start_for_box TITLE; sets program_pid and box.
    start_for_box() {
        "$res/brenvale" >>"$tmp/program.log" 2>&1 &
        program_pid=$!
        box=""
        for _ in $(seq 1 400); do
            box=$(xdotool search --all --onlyvisible --pid "$program_pid" --name "^$1\$" \
                2>/dev/null | head -1) && [[ -n "$box" ]] && return 0
            if ! kill -0 "$program_pid" 2>/dev/null; then
                break
            fi
            sleep 0.05
        done
        echo "screenshot: no box \"$1\" from the program:" >&2
        cat "$tmp/program.log" >&2
        exit 1
    }
    # Saves the box with its frame: save_box FILE.
    save_box() {
        # Let the window manager draw the frame.
        sleep 0.5
        import -display "$display" -window "$box" -frame "$tmp/box.png"
        convert "$tmp/box.png" -strip "$out/$1"
        echo "screenshot: wrote $out/$1"
    }
    # Presses OK in the box and waits for the program to end.
    close_box() {
        xdotool windowfocus --sync "$box" key --clearmodifiers Return
        wait "$program_pid" || true
        program_pid=""
    }
    # A broken line in the profiles file; the instance keeps its lock while its box is open, so
    # a second start meets it.
    printf '[Space Trader]\njump = space\nboost shift+w\n' >"$res/config/profiles.ini"
    start_for_box "Configuration Error"
    first_pid=$program_pid first_box=$box
    save_box box-profiles-error.png
    start_for_box "Brenvale"
    save_box box-already-running.png
    close_box
    program_pid=$first_pid box=$first_box
    close_box
    exit 0
fi

echo "model = screenshot-model" >"$res/config/model.ini"
cat >"$res/config/settings.json" <<EOF
{
    "mic_index": null,
    "buffer_size": 4096,
    "debounce_time": 1.0,
    "active_profile": "Space Trader",
    "tos_accepted_version": "1.0.4",
    "update_postponed": $(date +%s)
}
EOF
# Options that leave listening as it is, for the Options dialog's picture.
cat >"$res/config/options.json" <<EOF
{
    "push_to_talk_key": "mouse4",
    "window_profiles": [
        {
            "match": "spacetrader.exe",
            "profile": "Space Trader"
        }
    ]
}
EOF
"$root/tests/rig/make_test_model.sh" "$res/model/screenshot-model" \
    jump reload boost "look back" "quick save" map fire scan "dodge left" >/dev/null

rm -f "/tmp/.X${display#:}-lock" "/tmp/.X11-unix/X${display#:}"
Xvfb "$display" -screen 0 1024x900x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
    xdpyinfo -display "$display" >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
xdpyinfo -display "$display" >/dev/null 2>&1 || {
    echo "screenshot: Xvfb did not start on $display:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
}
export DISPLAY=$display
# A plain dark desktop.
xsetroot -solid "#3b4252" 2>/dev/null || true

"$vmic" start "$rig" >/dev/null
(
    eval "$("$vmic" env "$rig")"
    exec "$res/brenvale"
) >"$tmp/program.log" 2>&1 &
program_pid=$!

# Waits until the program's output holds the text: wait_for_output TEXT
wait_for_output() {
    for _ in $(seq 1 600); do
        grep -qF "$1" "$tmp/program.log" && return 0
        sleep 0.05
    done
    echo "screenshot: the program did not say \"$1\":" >&2
    cat "$tmp/program.log" >&2
    exit 1
}
window=""
for _ in $(seq 1 400); do
    window=$(xdotool search --all --pid "$program_pid" --name '^Brenvale$' 2>/dev/null | head -1) && [[ -n "$window" ]] && break
    if ! kill -0 "$program_pid" 2>/dev/null; then
        echo "screenshot: the program ended early:" >&2
        cat "$tmp/program.log" >&2
        exit 1
    fi
    sleep 0.05
done
[[ -n "$window" ]] || {
    echo "screenshot: the main window did not appear" >&2
    cat "$tmp/program.log" >&2
    exit 1
}
xdotool windowmove --sync "$window" 20 20
# The Start/Stop button has the keyboard focus when the window opens.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers space
wait_for_output "🎙️ Listening for: "
# "map" presses m, which the focused window takes without effect.
"$root/tests/rig/speak.sh" --mic "$rig" --lead 0.3 --trail 0.5 map
wait_for_output " Command complete."
# Let the window draw the last lines.
sleep 0.5

eval "$(xdotool getwindowgeometry --shell "$window")"
import -display "$display" -window root "$tmp/screen.png"
mkdir -p "$(dirname "$out")"
# The synthetic model now and then hears a second keyword in the trailing silence; such a
# picture is not kept.
if (($(grep -c "Detected: " "$tmp/program.log") != 1)); then
    echo "screenshot: the program heard more than \"map\"; run the script again" >&2
    grep "Detected: " "$tmp/program.log" >&2
    exit 1
fi
convert "$tmp/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "screenshot: wrote $out (${WIDTH}x${HEIGHT})"

# The Options dialog, from its button: the fourth control after the Start/Stop button.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Tab Tab Tab Tab space
dialog=""
for _ in $(seq 1 200); do
    dialog=$(xdotool search --all --pid "$program_pid" --name '^Options$' 2>/dev/null | head -1) && [[ -n "$dialog" ]] && break
    sleep 0.05
done
[[ -n "$dialog" ]] || {
    echo "screenshot: the Options dialog did not open" >&2
    exit 1
}
# Beside the main window, and drawn.
xdotool windowmove --sync "$dialog" 520 20
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$dialog")"
import -display "$display" -window root "$tmp/screen.png"
options_out="$(dirname "$out")/options-dialog.png"
convert "$tmp/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$options_out"
echo "screenshot: wrote $options_out (${WIDTH}x${HEIGHT})"
