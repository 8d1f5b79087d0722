#!/usr/bin/env bash
# Builds the benchmarks and prints their figures.
#   bench/run.sh [core] [macro] [listener] [program] [switch] [hearing] [push-to-talk]
#   (all when none is named)
# The dev preset's build folder is used, or the configured build folder in BENCH_BUILD_DIR.
# hearing: HEARING_PROGRAM_DIR names another build's program folder to measure (its bin/, e.g. a
# build of an older version), HEARING_LANES how many virtual microphones share the corpus (4),
# HEARING_OFFLINE=0 leaves out the figures of the listening loop run in the bench itself.
# switch: SWITCH_RUNS switches each way (20).
set -euo pipefail
cd "$(dirname "$0")/.."

sections=("$@")
if [[ ${#sections[@]} -eq 0 ]]; then
    sections=(core macro listener program switch hearing push-to-talk)
fi
if [[ -n "${BENCH_BUILD_DIR:-}" ]]; then
    build=$BENCH_BUILD_DIR
else
    cmake --preset dev >/dev/null
    build=build/dev
fi

# What the sections start, ended on every way out.
xvfb_pid=""
recorder_pid=""
program_pid=""
vmic_dir=""
work_dir=""
lane_pids=()
cleanup() {
    for pid in "${lane_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${lane_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; fi
    if [[ -n "$recorder_pid" ]]; then kill "$recorder_pid" 2>/dev/null || true; fi
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if [[ -n "$vmic_dir" ]]; then bash tests/rig/vmic.sh stop "$vmic_dir" >/dev/null || true; fi
    if [[ -n "$work_dir" ]]; then rm -rf "$work_dir"; fi
}
trap cleanup EXIT

# Starts an X server of its own in $work_dir, on the first free display from :250, with
# autorepeat far off so a held key never repeats during a hold; sets $display and $xvfb_pid.
start_xvfb() {
    display=""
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
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset -ardelay 3000 -arinterval 500 \
        </dev/null >"$work_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 200); do
        if xdpyinfo -display "$display" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    echo "Xvfb did not come up on $display" >&2
    cat "$work_dir/xvfb.log" >&2
    return 1
}

stop_xvfb() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

# Seconds since an arbitrary start, with fractions.
now() { date +%s.%N; }

# "median M ms (min A, max B, N runs)" of the numbers (seconds) on standard input.
summary_ms() {
    sort -g | awk '{ v[NR] = $1 * 1000 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
              printf "median %.0f ms (min %.0f, max %.0f, %d runs)\n", m, v[1], v[NR], NR }'
}

run_core() {
    cmake --build "$build" --target bench_core -j "$(nproc)" >/dev/null
    echo "== command splitting, profiles file reading and the profile check"
    "$build/bench/bench_core" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
}

run_macro() {
    cmake --build "$build" --target bench_macro key_recorder -j "$(nproc)" >/dev/null
    echo "== macro timing: pauses, holds, typing, key press latency"
    work_dir=$(mktemp -d)
    start_xvfb

    # The X client that takes the focus and stamps every key event it reads.
    DISPLAY=$display "$build/tests/rig/key_recorder" 600 --monotonic \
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
    stop_xvfb
    rm -rf "$work_dir"
    work_dir=""
}

run_listener() {
    cmake --build "$build" --target bench_listener key_recorder -j "$(nproc)" >/dev/null
    echo "== listener: audio path delay, detection to key press, CPU and memory"
    # The bench starts its own Xvfb, a private virtual microphone and the synthetic speech model
    # in this folder (the model is kept between runs); the program's log goes to listener.log.
    "$build/bench/bench_listener" "$build/bench/listener" "${LISTENER_UTTERANCES:-12}"
}

run_program() {
    cmake --build "$build" --target brenvale -j "$(nproc)" >/dev/null
    echo "== whole program: start-up to the main window, memory, profiles file reload"
    work_dir=$(mktemp -d)
    start_xvfb
    # A private virtual microphone, so the program finds a real input device.
    vmic_dir="$work_dir/rig"
    bash tests/rig/vmic.sh start "$vmic_dir" >/dev/null
    eval "$(bash tests/rig/vmic.sh env "$vmic_dir")"
    # The synthetic speech model of the tests, kept between runs.
    local model="$build/bench/program-model"
    bash tests/rig/make_test_model.sh "$model" "jump" "fire" >/dev/null

    # The program's folder as a user has it: terms accepted, update check done just now.
    local app="$work_dir/app"
    mkdir -p "$app/config" "$app/model"
    cp "$build/bin/brenvale" "$build/bin/brenvale-model-check" "$build/bin/libvosk.so" "$app/"
    cp -r "$build/bin/tos_versions" "$build/bin/assets" "$build/bin/addons" "$app/"
    ln -s "$(cd "$model" && pwd)" "$app/model/bench-model"
    echo "model = bench-model" >"$app/config/model.ini"
    printf '[Bench]\njump = space\n' >"$app/config/profiles.ini"

    local starts="$work_dir/starts" due_starts="$work_dir/due_starts" reloads="$work_dir/reloads"
    local rss=""
    # Runs 1-5: update check done just now. Runs 6-8: the check is due and asks the built-in
    # update host (on a machine without network, or a build whose host never resolves, it finds
    # nothing).
    for run in 1 2 3 4 5 6 7 8; do
        local postponed
        postponed=$(date +%s)
        if ((run > 5)); then postponed=0; fi
        printf '{\n    "tos_accepted_version": "1.0.4",\n    "update_postponed": %s\n}' \
            "$postponed" >"$app/config/settings.json"
        local t0 t1
        t0=$(now)
        DISPLAY=$display "$app/brenvale" >"$work_dir/out" 2>"$work_dir/err" &
        program_pid=$!
        # Looked for every 10 ms (xdotool's own --sync waits half a second between looks).
        local shown=""
        for _ in $(seq 1 6000); do
            if DISPLAY=$display xdotool search --onlyvisible --pid "$program_pid" \
                --name '^Brenvale$' >/dev/null 2>&1; then
                shown=1
                break
            fi
            sleep 0.01
        done
        t1=$(now)
        if [[ -z "$shown" ]]; then
            echo "the main window did not appear" >&2
            cat "$work_dir/out" "$work_dir/err" >&2
            return 1
        fi
        if ((run > 5)); then
            awk -v a="$t1" -v b="$t0" "BEGIN { print a - b }" >>"$due_starts"
        else
            awk -v a="$t1" -v b="$t0" "BEGIN { print a - b }" >>"$starts"
        fi
        if [[ $run == 5 ]]; then
            rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$program_pid/status")
            # Saves of the profiles file as an editor makes them (a new file renamed over the
            # old one), each timed to the program's "Configuration reloaded" line. The time
            # holds the watcher's 0.1 s pause before reading.
            for save in 1 2 3 4 5; do
                local before
                before=$(grep -c '^Configuration reloaded' "$work_dir/out" || true)
                printf '[Bench]\njump = space\nfire%s = f\n' "$save" >"$app/config/profiles.new"
                t0=$(now)
                mv "$app/config/profiles.new" "$app/config/profiles.ini"
                local seen=""
                for _ in $(seq 1 2000); do
                    if (($(grep -c '^Configuration reloaded' "$work_dir/out" || true) > before)); then
                        seen=1
                        break
                    fi
                    sleep 0.005
                done
                t1=$(now)
                if [[ -z "$seen" ]]; then
                    echo "the program did not reload the profiles file" >&2
                    cat "$work_dir/out" >&2
                    return 1
                fi
                awk -v a="$t1" -v b="$t0" "BEGIN { print a - b }" >>"$reloads"
            done
        fi
        kill -TERM "$program_pid"
        wait "$program_pid" || true
        program_pid=""
    done
    echo "  start-up to the main window shown (synthetic model): $(summary_ms <"$starts")"
    echo "  the same with the update check due (host: $(grep -o 'BRENVALE_UPDATE_HOST:STRING=.*' \
        "$build/CMakeCache.txt" | cut -d= -f2)): $(summary_ms <"$due_starts")"
    echo "  resident memory with the main window up, not listening: $((rss / 1024)) MB"
    echo "  profiles file saved -> reloaded (0.1 s pause included): $(summary_ms <"$reloads")"

    bash tests/rig/vmic.sh stop "$vmic_dir" >/dev/null
    vmic_dir=""
    stop_xvfb
    rm -rf "$work_dir"
    work_dir=""
}

run_switch() {
    cmake --build "$build" --target bench_switch brenvale key_recorder -j "$(nproc)" >/dev/null
    echo "== switching profiles while listening: a window rule's swap, the profile dialog's restart"
    # The bench starts its own Xvfb with openbox, a private virtual microphone and the synthetic
    # speech model in this folder (the model is kept between runs).
    "$build/bench/bench_switch" "$build/bench/switch" "${SWITCH_RUNS:-20}"
}

run_hearing() {
    cmake --build "$build" --target bench_hearing brenvale key_recorder -j "$(nproc)" >/dev/null
    local program_dir=${HEARING_PROGRAM_DIR:-$build/bin}
    local lanes=${HEARING_LANES:-4}
    echo "== hearing: what fires for keywords, talk and noise spoken into the program"
    # The corpus and the synthetic speech model of its keywords are kept between runs.
    local work="$build/bench/hearing"
    mkdir -p "$work"
    bash bench/hearing_corpus.sh "$work/corpus"
    bash tests/rig/make_test_model.sh "$work/model" jump reload fire map scan boost "look back" \
        "quick save" >/dev/null
    rm -f "$work"/lane-*.tsv
    local started
    started=$(now)
    # Each lane: a virtual microphone, an X display and four copies of the program of its own.
    lane_pids=()
    for lane in $(seq 0 $((lanes - 1))); do
        "$build/bench/bench_hearing" lane "$work" "$program_dir" "$work/model" "$lane" "$lanes" \
            >"$work/lane-$lane.out" 2>&1 &
        lane_pids+=($!)
    done
    local failed=""
    for lane in $(seq 0 $((lanes - 1))); do
        if ! wait "${lane_pids[$lane]}"; then
            failed=1
            echo "lane $lane failed:" >&2
            cat "$work/lane-$lane.out" >&2
        fi
    done
    lane_pids=()
    [[ -z "$failed" ]] || return 1
    "$build/bench/bench_hearing" report "$work" "$lanes" \
        "the program in $program_dir, $(wc -l <"$work/corpus/clips.tsv") clips in $lanes lanes \
($(awk -v a="$(now)" -v b="$started" 'BEGIN { printf "%.0f", a - b }') s), 4096 frames per buffer"
    if [[ "${HEARING_OFFLINE:-1}" != 0 ]]; then
        "$build/bench/bench_hearing" offline "$work" "$work/model"
    fi
}

# Push-to-talk closed: the program's CPU against an idle copy (HEARING_PROGRAM_DIR as for
# hearing; PTT_SECONDS, 20), and how soon sound flows after a press (PTT_PRESSES, 10).
run_push_to_talk() {
    cmake --build "$build" --target bench_hearing bench_listener brenvale key_recorder \
        -j "$(nproc)" >/dev/null
    local program_dir=${HEARING_PROGRAM_DIR:-$build/bin}
    local work="$build/bench/push-to-talk"
    mkdir -p "$work"
    bash tests/rig/make_test_model.sh "$work/model" jump reload fire map scan boost "look back" \
        "quick save" >/dev/null
    "$build/bench/bench_hearing" closed "$work" "$program_dir" "$work/model" "${PTT_SECONDS:-20}"
    "$build/bench/bench_listener" "$build/bench/listener" push-to-talk "${PTT_PRESSES:-10}"
}

for section in "${sections[@]}"; do
    case "$section" in
    core) run_core ;;
    macro) run_macro ;;
    listener) run_listener ;;
    program) run_program ;;
    switch) run_switch ;;
    hearing) run_hearing ;;
    push-to-talk) run_push_to_talk ;;
    *)
        echo "unknown section '$section' (core, macro, listener, program, switch, hearing, push-to-talk)" >&2
        exit 2
        ;;
    esac
done
