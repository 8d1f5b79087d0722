#!/usr/bin/env bash
# Installs whatever is missing, checks the formatting, builds the program and runs the whole
# test suite: the CI build (warnings are errors; the program, the benchmarks and the real-time
# tests), the AddressSanitizer + UBSan build (every test but the real-time ones), the fuzz targets
# (clang, libFuzzer), the ThreadSanitizer build (the tests of threaded code) and the whole program
# cross-built for Windows (its tests under wine, the portable zip), beside whose tests each fuzz
# target runs briefly. Each build's tests run while the next build compiles.
# Every service the tests need (Xvfb, the virtual microphones, local servers) is started by the
# tests themselves. Tests mostly wait (on servers, child programs, time-outs), so CTest runs twice
# as many as there are cores; those on a display or a microphone each get a rig slot of their own
# (tests/rig/slots.cmake). The sanitizer builds use clang, which compiles them about three times
# faster than gcc; the program ships from gcc (the CI build).
# A failing stage does not stop the others: every stage whose inputs could be built runs, the
# failures are listed at the end, and the exit status is 1 when there was one.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}

bash scripts/setup.sh --no-windows || { echo "== set-up FAILED: nothing could be built"; exit 1; }
# The Windows libraries (mostly downloading and unpacking) are only needed by the Windows build:
# they are fetched and built meanwhile, at the builds' priority.
mkdir -p build
nice -n 19 bash scripts/windows_deps.sh >build/windows-deps.log 2>&1 &
deps_pid=$!

failed=() failed_tests=()
fail() {
    echo "== $1 FAILED"
    failed+=("$1")
}
# The failed tests a ctest log lists, for the summary at the end.
note_failed_tests() {
    local line
    while IFS= read -r line; do
        failed_tests+=("$2: ${line#"${line%%[![:space:]]*}"}")
    done < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
        grep -E '^[[:space:]]+[0-9]+ - ')
}
stage_ok() { [[ " ${failed[*]-} " != *" $1 "* ]]; }

echo "== formatting (at ${SECONDS}s)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror || fail formatting

# Builds a preset. The tests of the previous build run meanwhile and mostly wait, so the build
# runs at the lowest priority: it takes the idle cores without slowing the tests' timing.
build() {
    echo "== $1 build (at ${SECONDS}s)"
    if ! cmake --preset "$1" >"build/$1-configure.log" 2>&1; then
        cat "build/$1-configure.log"
        fail "$1-build"
        return 1
    fi
    nice -n 19 cmake --build --preset "$1" -j "$JOBS" || { fail "$1-build"; return 1; }
}

# Runs one build's tests in the background (a command line), their output in build/NAME-tests.log;
# finish_tests waits for them and prints their summary, or their whole output when a test failed.
tests_pid="" tests_name=""
trap 'kill $tests_pid $deps_pid 2>/dev/null || true' EXIT
start_tests() {
    tests_name=$1
    shift
    echo "== $tests_name tests start in the background (at ${SECONDS}s)"
    "$@" >"build/$tests_name-tests.log" 2>&1 &
    tests_pid=$!
}
finish_tests() {
    [[ -n $tests_pid ]] || return 0
    local status=0
    wait "$tests_pid" || status=$?
    tests_pid=""
    echo "== $tests_name tests (done at ${SECONDS}s; the whole output: build/$tests_name-tests.log)"
    if ((status != 0)); then
        cat "build/$tests_name-tests.log"
        note_failed_tests "build/$tests_name-tests.log" "$tests_name"
        fail "$tests_name-tests"
    else
        grep -E '^(100% tests passed|Total Test time)' "build/$tests_name-tests.log"
    fi
}

build ci && start_tests ci ctest --preset ci -j "$TEST_JOBS"
build asan
build fuzz
finish_tests
stage_ok asan-build && start_tests asan env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --preset asan -j "$TEST_JOBS"
build tsan
finish_tests
stage_ok tsan-build && start_tests tsan \
    env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
    ctest --preset tsan -j "$TEST_JOBS"
deps_status=0
wait "$deps_pid" || deps_status=$?
deps_pid=""
if ((deps_status == 0)); then
    tail -n 1 build/windows-deps.log
    if build windows; then
        echo "== Windows portable zip (at ${SECONDS}s)"
        if (cd build/windows && rm -f brenvale-*-x64.zip && cpack -G ZIP >/dev/null &&
            ls -l brenvale-*-x64.zip); then
            python3 tests/windows/check_zip.py build/windows/brenvale-*-x64.zip || fail windows-zip
        else
            fail windows-zip
        fi
    fi
else
    cat build/windows-deps.log
    fail windows-libraries
fi
finish_tests
stage_ok windows-libraries && stage_ok windows-build &&
    start_tests windows ctest --preset windows -j "$JOBS"
# The fuzz targets run for a fixed time each, beside the Windows tests, which mostly wait; at the
# builds' priority, so that the program under wine keeps up with the sound it hears.
if stage_ok fuzz-build; then
    echo "== fuzz targets (at ${SECONDS}s)"
    nice -n 19 ctest --preset fuzz -L fuzz -j "$JOBS" >build/fuzz-tests.log 2>&1 || {
        cat build/fuzz-tests.log
        note_failed_tests build/fuzz-tests.log fuzz
        fail fuzz-tests
    }
    grep -E '^(100% tests passed|Total Test time)' build/fuzz-tests.log
fi
finish_tests

if ((${#failed[@]})); then
    echo "== FAILED after ${SECONDS}s: ${failed[*]}"
    for test in "${failed_tests[@]+"${failed_tests[@]}"}"; do
        echo "   $test"
    done
    exit 1
fi
echo "== all tests passed in ${SECONDS}s"
