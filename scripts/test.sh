#!/usr/bin/env bash
# Installs whatever is missing, checks the formatting, builds the program and runs the whole
# test suite: the CI build (warnings are errors), the Windows program (cross-built, its tests under
# wine, the portable zip), then the
# AddressSanitizer + UBSan and ThreadSanitizer builds (real-time audio tests run in the CI build only),
# then a short run of each fuzz target (clang, libFuzzer).
# Every service the tests need (Xvfb, the virtual microphone, local servers) is started by the
# tests themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

echo "== formatting (at ${SECONDS}s)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

echo "== CI build (at ${SECONDS}s)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$JOBS"
ctest --preset ci -j "$JOBS"

echo "== Windows program (cross-built, tests under wine, portable zip) (at ${SECONDS}s)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"
ctest --preset windows -j "$JOBS"
(cd build/windows && cpack -G ZIP >/dev/null && ls -l brenvale-*-x64.zip)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (at ${SECONDS}s)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset asan -j "$JOBS"

echo "== ThreadSanitizer build (at ${SECONDS}s)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
    ctest --preset tsan -j "$JOBS"

echo "== fuzz targets (at ${SECONDS}s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
ctest --preset fuzz -L fuzz

echo "== all tests passed in ${SECONDS}s"
