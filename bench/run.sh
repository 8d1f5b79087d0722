#!/usr/bin/env bash
# Builds the benchmarks and prints their figures.
#   bench/run.sh [core] [macro] [listener]      (all when none is named)
# The dev preset's build folder is used, or the configured build folder in BENCH_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

sections=("$@")
if [[ ${#sections[@]} -eq 0 ]]; then
    sections=(core macro listener)
fi
if [[ -n "${BENCH_BUILD_DIR:-}" ]]; then
    build=$BENCH_BUILD_DIR
else
    cmake --preset dev >/dev/null
    build=build/dev
fi

# What the macro section starts, ended on every way out.
xvfb_pid=""
recorder_pid=""
work_dir=""
cleanup() {
    if [[ -n "$recorder_pid" ]]; then kill "$recorder_pid" 2>/dev/null || true; fi
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if [[ -n "$work_dir" ]]; then rm -rf "$work_dir"; fi
}
trap cleanup EXIT

run_core() {
    cmake --build "$build" --target bench_core -j "$(nproc)" >/dev/null
    echo "== command splitting and profiles file reading"
    "$build/bench/bench_core" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
}

run_macro() {
    cmake --build "$build" --target bench_macro key_recorder -j "$(nproc)" >/dev/null
    echo "== macro timing: pauses, holds, typing, key press latency"
    # An X server of its own, on the first free display from :250, with autorepeat far off so a
    # held key never repeats during a hold.
    local display=""
    for n in $(seq 250 299); do
        if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
            display=":$n"
            break
        fi
    done
    if [[ -z "$display" ]]; then
        echo "no free X display between :250 and :299" >&2
        return 1
    fi
    work_dir=$(mktemp -d)
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset -ardelay 3000 -arinterval 500 \
        </dev/null >"$work_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local up=""
    for _ in $(seq 1 200); do
        if xdpyinfo -display "$display" >/dev/null 2>&1; then
            up=1
            break
        fi
        sleep 0.05
    done
    if [[ -z "$up" ]]; then
        echo "Xvfb did not come up on $display" >&2
        cat "$work_dir/xvfb.log" >&2
        return 1
    fi

    # The X client that takes the focus and stamps every key event it reads.
    DISPLAY=$display "$build/tests/platform/key_recorder" 600 --monotonic \
        >"$work_dir/recorder.out" 2>"$work_dir/recorder.err" &
    recorder_pid=$!
    local ready=""
    for _ in $(seq 1 200); do
        if grep -q '^ready$' "$work_dir/recorder.out"; then
            ready=1
            break
        fi
        sleep 0.05
    done
    if [[ -z "$ready" ]]; then
        echo "the key recorder did not get the focus" >&2
        cat "$work_dir/recorder.err" >&2
        return 1
    fi

    DISPLAY=$display "$build/bench/bench_macro" "$work_dir/recorder.out"

    kill "$recorder_pid" 2>/dev/null || true
    wait "$recorder_pid" 2>/dev/null || true
    recorder_pid=""
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

run_listener() {
    cmake --build "$build" --target bench_listener key_recorder -j "$(nproc)" >/dev/null
    echo "== listener: audio path delay, detection to key press, CPU and memory"
    # The bench starts its own Xvfb, a private virtual microphone and the synthetic speech model
    # in this folder (the model is kept between runs); the program's log goes to listener.log.
    "$build/bench/bench_listener" "$build/bench/listener" "${LISTENER_UTTERANCES:-12}"
}

for section in "${sections[@]}"; do
    case "$section" in
    core) run_core ;;
    macro) run_macro ;;
    listener) run_listener ;;
    *)
        echo "unknown section '$section' (core, macro, listener)" >&2
        exit 2
        ;;
    esac
done
