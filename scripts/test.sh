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
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}

bash scripts/setup.sh --no-windows
# The Windows libraries (mostly downloading and unpacking) are only needed by the Windows build:
# they are fetched and built meanwhile, at the builds' priority.
mkdir -p build
nice -n 19 bash scripts/windows_deps.sh >build/windows-deps.log 2>&1 &
deps_pid=$!

echo "== formatting (at ${SECONDS}s)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

# Builds a preset. The tests of the previous build run meanwhile and mostly wait, so the build
# runs at the lowest priority: it takes the idle cores without slowing the tests' timing.
build() {
    echo "== $1 build (at ${SECONDS}s)"
    cmake --preset "$1" >/dev/null
    nice -n 19 cmake --build --preset "$1" -j "$JOBS"
}

# Runs one build's tests in the background (a command line), their output in build/NAME-tests.log;
# finish_tests waits for them, prints that output and ends the run when a test failed.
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
    local status=0
    wait "$tests_pid" || status=$?
    tests_pid=""
    echo "== $tests_name tests (done at ${SECONDS}s)"
    cat "build/$tests_name-tests.log"
    if ((status != 0)); then
        echo "== $tests_name tests FAILED"
        exit "$status"
    fi
}

build ci
start_tests ci ctest --preset ci -j "$TEST_JOBS"
build asan
build fuzz
finish_tests
start_tests asan env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --preset asan -j "$TEST_JOBS"
build tsan
finish_tests
start_tests tsan env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
    ctest --preset tsan -j "$TEST_JOBS"
deps_status=0
wait "$deps_pid" || deps_status=$?
deps_pid=""
cat build/windows-deps.log
((deps_status == 0)) || { echo "== the Windows libraries could not be made"; exit "$deps_status"; }
build windows
echo "== Windows portable zip (at ${SECONDS}s)"
(cd build/windows && rm -f brenvale-*-x64.zip && cpack -G ZIP >/dev/null && ls -l brenvale-*-x64.zip)
python3 tests/windows/check_zip.py build/windows/brenvale-*-x64.zip
finish_tests
start_tests windows ctest --preset windows -j "$JOBS"
# The fuzz targets run for a fixed time each, beside the Windows tests, which mostly wait; at the
# builds' priority, so that the program under wine keeps up with the sound it hears.
echo "== fuzz targets (at ${SECONDS}s)"
nice -n 19 ctest --preset fuzz -L fuzz -j "$JOBS"
finish_tests

echo "== all tests passed in ${SECONDS}s"
