#!/usr/bin/env bash
# Finds flaky tests before CI does: runs every test on real parts (labels e2e, x11, audio or
# program) N times on an idle machine and N times on a busy one, and prints each test's failures
# out of its runs. Not part of the test command; run it before handing work in.
#
#   bash scripts/stress.sh [-n RUNS] [-p PRESET] [-j JOBS] [-b BURNERS] [-R REGEX] [--idle|--load]
#
#   -n RUNS     runs of each test in each phase (default 20)
#   -p PRESET   the build to test, as a CTest preset (default dev; it is built first)
#   -j JOBS     tests at a time, as the test command runs them (default twice the cores)
#   -b BURNERS  CPU burners at nice 19 during the busy phase (default one per core)
#   -R REGEX    only the tests whose names match
#   --idle, --load   only that phase
# The output of every failed run is kept in build/stress/<phase>-<run>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=20 preset=dev jobs=$(($(nproc) * 2)) burners=$(nproc) regex="" phases=(idle load)
while (($#)); do
    case $1 in
        -n) runs=$2; shift 2 ;;
        -p) preset=$2; shift 2 ;;
        -j) jobs=$2; shift 2 ;;
        -b) burners=$2; shift 2 ;;
        -R) regex=$2; shift 2 ;;
        --idle) phases=(idle); shift ;;
        --load) phases=(load); shift ;;
        *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done

out=build/stress
rm -rf "$out"
mkdir -p "$out"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" >/dev/null

burner_pids=()
stop_burners() {
    ((${#burner_pids[@]})) && kill "${burner_pids[@]}" 2>/dev/null || true
    burner_pids=()
}
trap stop_burners EXIT

select=(-L 'e2e|x11|audio|program')
[[ -n $regex ]] && select+=(-R "$regex")
for phase in "${phases[@]}"; do
    if [[ $phase == load ]]; then
        for _ in $(seq "$burners"); do
            nice -n 19 sh -c 'while :; do :; done' &
            burner_pids+=($!)
        done
    fi
    for run in $(seq "$runs"); do
        log="$out/$phase-$run.log"
        status=0
        ctest --preset "$preset" "${select[@]}" -j "$jobs" --output-junit "$PWD/$out/$phase-$run.xml" \
            >"$log" 2>&1 || status=$?
        echo "stress: $phase run $run of $runs: $(grep -Eo '[0-9]+% tests passed.*' "$log" || echo "status $status")"
        ((status != 0)) || rm -f "$log"
    done
    stop_burners
done

python3 - "$out" "${phases[@]}" <<'EOF'
import glob, os, sys
import xml.etree.ElementTree as ET
out, phases = sys.argv[1], sys.argv[2:]
table = {}
for phase in phases:
    for report in glob.glob(os.path.join(out, f"{phase}-*.xml")):
        for case in ET.parse(report).getroot().iter("testcase"):
            name = case.get("name").split("  # GetParam() = ")[0]
            if name.startswith("rig."):
                continue
            runs, fails = table.setdefault(name, {}).get(phase, (0, 0))
            bad = case.find("failure") is not None or case.find("error") is not None
            table[name][phase] = (runs + 1, fails + bad)
width = max([len(n) for n in table] + [4])
print(f"{'test':<{width}}  " + "  ".join(f"{p + ' fails/runs':>16}" for p in phases))
for name in sorted(table, key=lambda n: (-sum(f for _, f in table[n].values()), n)):
    cells = [table[name].get(p, (0, 0)) for p in phases]
    print(f"{name:<{width}}  " + "  ".join(f"{f:>9}/{r:<6}" for r, f in cells))
total = sum(f for row in table.values() for _, f in row.values())
print(f"stress: {len(table)} tests, {total} failed runs" +
      (f" (logs in {out})" if total else ""))
sys.exit(1 if total else 0)
EOF
