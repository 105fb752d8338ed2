#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The dashed upgrade of COUNT simulated PDUs (default 250, 3.1.1 to 3.2.0) with each
# worker count of WORKERS (default "5 16 64"), at time scale TIME_SCALE (default 0.01)
# for the program and the simulator. Per count: the wall time against the ideal of N at
# a time (the time of one PDU upgraded alone x COUNT / N, and x ceil(COUNT / N) rounds),
# and, sampled every 50 ms by bench/proc_sampler.py, the peak private memory of the
# program and its worker children together and apart, the program's peak open
# descriptors and those of the whole tree, the most children alive at once. Each count
# gets a fresh fleet; the report must hold every PDU, with verdicts matching the PDUs'
# end state (3.2.0 when passed); the number passed and the failure causes are printed.
#   bench/workers_scale.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [WORKERS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-250}"
scale="${3:-0.01}"
workers="${4:-5 16 64}"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
[ "$count" -le 500 ] || { echo "COUNT is at most 500" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$count" "$scale" "$workers"
fi

calc() { awk "BEGIN { print $1 }"; }
work="$(mktemp -d)"
sim_pid=
# BENCH_KEEP=1 keeps the working folder (outputs, reports, the simulator's log).
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null
      if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi' EXIT
cd "$work"
. "$here/bench/common.sh"
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null

# 127.0.1.1 ... 127.0.2.244 for 500: the addresses go on across the third byte.
address() { local n=$(($1 + 1)); echo "127.0.$((1 + n / 256)).$((n % 256))"; }
list=()
for n in $(seq 0 $((count - 1))); do list+=("$(address "$n")"); done

start_fleet() { # COUNT
    [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
    rm -f ostrel_known_hosts ostrel_known_certs
    "$sim" --count "$1" --base 127.0.1.1 --firmware 3.1.1 --keys "$work/keys" >sim.out 2>&1 &
    sim_pid=$!
    wait_for_simulator
}

# upgrade NAME [--workers N] ADDRESS...: the wall time; the sampler's peaks in NAME.peaks
upgrade() {
    local name=$1 start end pid status=0
    shift
    start=$(date +%s.%N)
    "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --report "$name.json" "$@" \
        >"$name.out" 2>&1 &
    pid=$!
    python3 "$here/bench/proc_sampler.py" "$pid" 0.05 >"$name.peaks" &
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    wait
    echo "$status" >"$name.status"
    calc "$end - $start"
}

# The report has one row per address, and its verdicts match the simulator: a PDU that
# passed runs 3.2.0, one that failed does not. Prints the number passed and the causes.
check_fleet() { # NAME
    python3 - "$1.json" "$(cat "$1.status")" "${list[@]}" <<'PY'
import collections, json, sys, urllib.request
report, status, want = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = json.load(open(report))["pdus"]
assert sorted(r["address"] for r in rows) == sorted(want), "the report misses PDUs"
for r in rows:
    url = f"http://127.0.0.1:8700/devices/{r['address']}/state"
    firmware = json.load(urllib.request.urlopen(url))["chain"][0]["firmware"]
    assert (firmware == "3.2.0") == (r["verdict"] == "passed"), f"{r['address']}: {r['verdict']}, runs {firmware}"
passed = sum(r["verdict"] == "passed" for r in rows)
assert (status == 0) == (passed == len(want)), f"exit status {status} with {passed} passed"
causes = collections.Counter(r["failure"][:60] for r in rows if r["verdict"] != "passed")
print(f"passed {passed} of {len(want)}" + "".join(f"; {n} x {c}" for c, n in causes.items()))
PY
}

start_fleet 2
single_sum=0
for run in 1 2; do
    t=$(upgrade "single$run" --addr "127.0.1.$run")
    [ "$(cat "single$run.status")" -eq 0 ] || { echo "one PDU alone failed" >&2; exit 1; }
    printf 'one PDU alone, run %d: %.2f s\n' "$run" "$t"
    single_sum=$(calc "$single_sum + $t")
done
single=$(calc "$single_sum / 2")

printf 'descriptor limit: soft %s, hard %s\n' "$(ulimit -Sn)" "$(ulimit -Hn)"
for n in $workers; do
    start_fleet "$count"
    wall=$(upgrade "w$n" --workers "$n" --addr "${list[@]}")
    verdicts=$(check_fleet "w$n")
    rounds=$(( (count + n - 1) / n ))
    python3 - "$n" "$count" "$wall" "$single" "$rounds" "w$n.peaks" "$verdicts" <<'PY'
import json, sys
n, count, wall, single, rounds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
p = json.load(open(sys.argv[6]))
ideal = single * count / n
print(f"{count} PDUs, {n:2d} workers: wall {wall:6.2f} s, ideal {ideal:6.2f} s "
      f"({rounds} rounds: {single * rounds:6.2f} s), wall/ideal {wall / ideal:4.2f}; "
      f"peak private {p['treePrivateKiB'] / 1024:5.1f} MiB (tool {p['ownPrivateKiB'] / 1024:4.1f}, "
      f"largest worker {p['largestChildPrivateKiB'] / 1024:3.1f}), "
      f"open files tool {p['ownOpenFiles']}, tree {p['treeOpenFiles']}, "
      f"workers alive {p['children']}, threads {p['threads']}; {sys.argv[7]}")
PY
done
