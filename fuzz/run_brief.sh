#!/usr/bin/env bash
# One short fuzzing run, for CTest: run_brief.sh <fuzzer> <seed corpus> <runs> <seconds> [dict]
# New inputs go to a temporary folder, so the checked-in seeds stay as they are; an input that
# breaks a rule is kept beside the fuzzer in artifacts/.
set -euo pipefail
fuzzer=$1 seeds=$2 runs=$3 seconds=$4 dict=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvale-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$(dirname "$fuzzer")/artifacts"
mkdir -p "$artifacts"
args=(-runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
      -artifact_prefix="$artifacts/$(basename "$fuzzer")-" -print_final_stats=1)
if [[ -n $dict ]]; then
    args+=(-dict="$dict")
fi
"$fuzzer" "${args[@]}" "$work" "$seeds"
