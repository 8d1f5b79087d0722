#!/usr/bin/env bash
# Runs every fuzz target for a longer while, one after the other, each as a single job:
#   fuzz/run_long.sh [seconds per target, default 300] [target...]
# Builds the fuzz preset first. Each target keeps what it learns in build/fuzz/fuzz/long/<name>
# (seeded from fuzz/corpus/<name>, which stays as it is); an input that breaks a rule is kept in
# build/fuzz/fuzz/artifacts/. Prints the executions of each target; exits non-zero when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(ini settings command_split web_address number_format executor dry_run parse)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-1}"

out=build/fuzz/fuzz
mkdir -p "$out/artifacts"
failed=()
for name in "${targets[@]}"; do
    fuzzer="$out/brenvale_fuzz_$name"
    if [[ ! -x $fuzzer ]]; then
        echo "== $name: not built"
        failed+=("$name")
        continue
    fi
    mkdir -p "$out/long/$name"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$out/artifacts/brenvale_fuzz_$name-")
    if [[ -f fuzz/dict/$name.dict ]]; then
        args+=(-dict="fuzz/dict/$name.dict")
    fi
    echo "== $name: ${seconds}s"
    log="$out/long/$name.log"
    if "$fuzzer" "${args[@]}" "$out/long/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
        status=ok
    else
        status=FOUND
        failed+=("$name")
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "   $status, ${runs:-?} executions (log: $log)"
    if [[ $status == FOUND ]]; then
        grep -A3 'fuzz rule broken\|ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error' \
            "$log" | head -12 | sed 's/^/   /'
    fi
done
if ((${#failed[@]})); then
    echo "== found something in: ${failed[*]}"
    exit 1
fi
echo "== nothing found"
