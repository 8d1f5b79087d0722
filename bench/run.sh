#!/usr/bin/env bash
# Builds the benchmarks in the dev build and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target bench_core -j "$(nproc)" >/dev/null
echo "== command splitting and profiles file reading"
build/dev/bench/bench_core --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
