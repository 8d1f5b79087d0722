#!/usr/bin/env bash
# Installs whatever is missing, checks the formatting, builds the program and runs the whole
# test suite: the CI build (warnings are errors; the program, the benchmarks and the real-time
# tests), the Windows platform code under wine, then the AddressSanitizer + UBSan build (every test
# but the real-time ones) and the ThreadSanitizer build (the tests of threaded code), then a short
# run of each fuzz target (clang, libFuzzer).
# Every service the tests need (Xvfb, the virtual microphones, local servers) is started by the
# tests themselves. Tests mostly wait (on servers, child programs, time-outs), so CTest runs more
# of them than there are cores; those on a display or a microphone each get a rig slot of their
# own (tests/rig/slots.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((JOBS * 3))}

bash scripts/setup.sh

echo "== formatting (at ${SECONDS}s)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

echo "== CI build (at ${SECONDS}s)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$JOBS"
ctest --preset ci -j "$TEST_JOBS"

echo "== Windows platform code (cross-built, run under wine) (at ${SECONDS}s)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"
ctest --preset windows -j "$JOBS"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (at ${SECONDS}s)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset asan -j "$TEST_JOBS"

echo "== ThreadSanitizer build (at ${SECONDS}s)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
    ctest --preset tsan -j "$TEST_JOBS"

echo "== fuzz targets (at ${SECONDS}s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
ctest --preset fuzz -L fuzz -j "$JOBS"

echo "== all tests passed in ${SECONDS}s"
