#!/usr/bin/env bash
# The test command itself (scripts/test.sh), run on stand-ins for the tools it drives: a failing
# build or test stage does not stop the stages after it, every failure is listed at the end with
# status 1, and the Windows libraries' chatter stays out of its output.
#   test_command_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the script in a folder of its own, with stand-ins for the scripts it calls.
repo=$work/repo
mkdir -p "$repo/scripts" "$repo/tests/windows" "$work/bin"
cp "$source_dir/scripts/test.sh" "$repo/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$repo/scripts/setup.sh"
cat >"$repo/scripts/windows_deps.sh" <<'EOF'
#!/usr/bin/env bash
for i in $(seq 90); do echo "dpkg-source: info: unpacking chatter $i"; done
echo "windows_deps: ready"
EOF
printf 'import sys\nsys.exit(0)\n' >"$repo/tests/windows/check_zip.py"

# Stand-ins on PATH: each notes its call; FAIL_BUILDS and FAIL_TESTS name the presets whose build
# or tests fail.
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$CALLS"
if [[ $1 == --preset ]]; then
    mkdir -p "build/$2"
    echo "CMake Warning: Manually-specified variables were not used by the project" >&2
fi
if [[ $1 == --build ]]; then
    for preset in $FAIL_BUILDS; do
        [[ " $* " == *" --preset $preset "* ]] && { echo "ninja: build stopped"; exit 1; }
    done
fi
exit 0
EOF
cat >"$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >>"$CALLS"
for preset in $FAIL_TESTS; do
    if [[ " $* " == *" --preset $preset "* ]]; then
        printf 'The following tests FAILED:\n\t  7 - Stand.In_%s (Failed)\nErrors while running CTest\n' "$preset"
        exit 8
    fi
done
printf '100%% tests passed, 0 tests failed out of 3\n\nTotal Test time (real) =   1.00 sec\n'
EOF
cat >"$work/bin/cpack" <<'EOF'
#!/usr/bin/env bash
touch brenvale-1.0.4-x64.zip
EOF
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/clang-format"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/git"
chmod +x "$work/bin"/* "$repo/scripts"/*.sh "$repo/tests/windows/check_zip.py"

failures=0
check() { # check DESCRIPTION COMMAND...
    if ! "${@:2}"; then
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}

run() { # run FAIL_BUILDS FAIL_TESTS -> status in $status, output in $out, calls in $calls
    export CALLS=$work/calls FAIL_BUILDS=$1 FAIL_TESTS=$2
    rm -f "$CALLS" && rm -rf "$repo/build"
    status=0
    out=$(PATH="$work/bin:$PATH" JOBS=2 bash "$repo/scripts/test.sh" 2>&1) || status=$?
    calls=$(cat "$CALLS")
}

# A build and a test stage fail: everything that can still run does.
run "asan" "ci windows"
check "exit status 1" test "$status" -eq 1
for preset in ci asan fuzz tsan windows; do
    check "the $preset build was tried" grep -q -- "--build --preset $preset " <<<"$calls"
done
for preset in ci tsan windows fuzz; do
    check "the $preset tests ran" grep -q -- "ctest --preset $preset " <<<"$calls"
done
check "no asan tests without the asan build" \
    bash -c '! grep -q -- "ctest --preset asan" <<<"$1"' _ "$calls"
check "the failed stages are listed last" \
    grep -qx "== FAILED after [0-9]*s: asan-build ci-tests windows-tests" <<<"$(tail -n 3 <<<"$out")"
check "the failed tests are listed last" \
    grep -qx "   ci: 7 - Stand.In_ci (Failed)" <<<"$(tail -n 2 <<<"$out")"
check "the Windows tests' failure is listed" \
    grep -qx "   windows: 7 - Stand.In_windows (Failed)" <<<"$(tail -n 1 <<<"$out")"
check "the Windows libraries' chatter stays out" \
    bash -c '! grep -q "dpkg-source" <<<"$1"' _ "$out"
check "a successful configuration's messages stay out" \
    bash -c '! grep -q "CMake Warning" <<<"$1"' _ "$out"

# Everything passes.
run "" ""
check "exit status 0" test "$status" -eq 0
check "the success line" grep -qx "== all tests passed in [0-9]*s" <<<"$(tail -n 1 <<<"$out")"
check "each stage's summary" test "$(grep -c '^100% tests passed' <<<"$out")" -eq 5

if ((failures)); then
    echo "--- output of the last run:"
    echo "$out"
    exit 1
fi
echo "test command: all checks passed"
