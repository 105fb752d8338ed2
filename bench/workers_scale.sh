#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# One dashed operation over COUNT simulated PDUs (default 250) with each worker count of
# WORKERS (default "5 16 64"), at time scale TIME_SCALE (default 0.01) for the program
# and the simulator. OPERATION (environment, default upgrade) is the upgrade from 3.1.1
# to 3.2.0, putconf (a conf.ini push) or namecfg (names.csv over SNMP, outlet states
# left alone). Per count: the wall time against the ideal of N at a time (the time of one
# PDU alone x COUNT / N, and x ceil(COUNT / N) rounds), and, sampled every 50 ms by
# bench/proc_sampler.py, the peak private memory of the program and its worker children
# together and apart, the program's peak open descriptors and the highest number among
# them, those of the whole tree, the most children alive at once and the program's
# threads. HIGH_FDS=N (environment) starts the program with every descriptor number
# below N taken, so that everything it opens is numbered N or above. Each count gets a
# fresh fleet; the report must hold every PDU, with verdicts matching the PDUs' end state
# (3.2.0, the conf.ini applied, the PDU named); the number passed and the failure causes
# are printed.
#   [OPERATION=...] [HIGH_FDS=N] bench/workers_scale.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [WORKERS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-250}"
scale="${3:-0.01}"
workers="${4:-5 16 64}"
operation="${OPERATION:-upgrade}"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
[ "$count" -le 2000 ] || { echo "COUNT is at most 2000" >&2; exit 2; }
case "$operation" in
    upgrade) job=(--fwversion 3.2.0) ;;
    putconf) job=(--conffile conf.ini) ;;
    namecfg) job=(--nameconfig names.csv None) ;;
    *) echo "OPERATION is upgrade, putconf or namecfg" >&2; exit 2 ;;
esac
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
printf '[system]\r\nname=row-9\r\n' >conf.ini
printf 'NAME,row-9\n1,feed-a\n' >names.csv

# 127.0.1.1 ... 127.0.8.208 for 2000: the addresses go on across the third byte.
address() { local n=$(($1 + 1)); echo "127.0.$((1 + n / 256)).$((n % 256))"; }
list=()
for n in $(seq 0 $((count - 1))); do list+=("$(address "$n")"); done

start_fleet() { # COUNT
    [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
    rm -f ostrel_known_hosts ostrel_known_certs
    "$sim" --count "$1" --base 127.0.1.1 --firmware 3.1.1 --keys "$work/keys" >sim.out 2>&1 &
    sim_pid=$!
    wait_for_simulator 120
}

# The program with every descriptor number below HIGH_FDS taken (inherited from here),
# in place of the (background) shell that runs this, so that $! is the program.
launch() {
    if [ -n "${HIGH_FDS:-}" ]; then
        exec python3 -c 'import os, sys
fd = 0
while fd < int(sys.argv[1]) - 1:
    fd = os.open("/dev/null", os.O_RDONLY)
    os.set_inheritable(fd, True)
os.execv(sys.argv[2], sys.argv[2:])' "$HIGH_FDS" "$@"
    else
        exec "$@"
    fi
}

# The simulator's CPU seconds so far.
sim_cpu() {
    python3 -c 'import os, sys
f = open(f"/proc/{sys.argv[1]}/stat").read().rsplit(")", 1)[1].split()
print(sum(int(t) for t in f[11:13]) / os.sysconf("SC_CLK_TCK"))' "$sim_pid"
}

# run_job NAME [--workers N] ADDRESS...: the wall time; the sampler's peaks in NAME.peaks,
# the simulator's CPU seconds during the run in NAME.simcpu
run_job() {
    local name=$1 start end pid status=0 cpu
    shift
    cpu=$(sim_cpu)
    start=$(date +%s.%N)
    launch "$tool" --nogui "${job[@]}" --user admin --pass admin --report "$name.json" "$@" \
        >"$name.out" 2>&1 &
    pid=$!
    python3 "$here/bench/proc_sampler.py" "$pid" 0.05 >"$name.peaks" &
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    wait
    calc "$(sim_cpu) - $cpu" >"$name.simcpu"
    echo "$status" >"$name.status"
    calc "$end - $start"
}

# The report has one row per address, and its verdicts match the simulator: a PDU that
# passed has the job's effect (runs 3.2.0, applied the conf.ini, has the name), one that
# failed does not. Prints the number passed and the causes.
check_fleet() { # NAME
    python3 - "$operation" "$1.json" "$(cat "$1.status")" "${list[@]}" <<'PY'
import collections, json, sys, urllib.request
operation, report, status, want = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
effect = {"upgrade": lambda s: s["chain"][0]["firmware"] == "3.2.0",
          "putconf": lambda s: s.get("appliedConf") == "[system]\r\nname=row-9\r\n",
          "namecfg": lambda s: s["chain"][0]["name"] == "row-9"}[operation]
rows = json.load(open(report))["pdus"]
assert sorted(r["address"] for r in rows) == sorted(want), "the report misses PDUs"
for r in rows:
    url = f"http://127.0.0.1:8700/devices/{r['address']}/state"
    done = effect(json.load(urllib.request.urlopen(url)))
    assert done == (r["verdict"] == "passed"), f"{r['address']}: {r['verdict']}, done {done}"
passed = sum(r["verdict"] == "passed" for r in rows)
assert (status == 0) == (passed == len(want)), f"exit status {status} with {passed} passed"
causes = collections.Counter(r["failure"][:60] for r in rows if r["verdict"] != "passed")
print(f"passed {passed} of {len(want)}" + "".join(f"; {n} x {c}" for c, n in causes.items()))
PY
}

start_fleet 2
single_sum=0
for run in 1 2; do
    t=$(run_job "single$run" --addr "127.0.1.$run")
    [ "$(cat "single$run.status")" -eq 0 ] || { echo "one PDU alone failed" >&2; exit 1; }
    printf '%s, one PDU alone, run %d: %.2f s\n' "$operation" "$run" "$t"
    single_sum=$(calc "$single_sum + $t")
done
single=$(calc "$single_sum / 2")

printf 'descriptor limit: soft %s, hard %s\n' "$(ulimit -Sn)" "$(ulimit -Hn)"
for n in $workers; do
    start_fleet "$count"
    wall=$(run_job "w$n" --workers "$n" --addr "${list[@]}")
    verdicts=$(check_fleet "w$n")
    rounds=$(( (count + n - 1) / n ))
    python3 - "$n" "$count" "$wall" "$single" "$rounds" "w$n.peaks" "$verdicts" "$(cat "w$n.simcpu")" <<'PY'
import json, sys
n, count, wall, single, rounds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
p = json.load(open(sys.argv[6]))
sim_cpu = float(sys.argv[8])
ideal = single * count / n
print(f"{count} PDUs, {n:3d} workers: wall {wall:6.2f} s, ideal {ideal:6.2f} s "
      f"({rounds} rounds: {single * rounds:6.2f} s), wall/ideal {wall / ideal:4.2f}; "
      f"peak private {p['treePrivateKiB'] / 1024:5.1f} MiB (tool {p['ownPrivateKiB'] / 1024:5.1f}, "
      f"largest worker {p['largestChildPrivateKiB'] / 1024:3.1f}), "
      f"open files tool {p['ownOpenFiles']} (highest number {p['ownHighestFd']}), "
      f"tree {p['treeOpenFiles']}, workers alive {p['children']}, threads {p['threads']}; "
      f"CPU tool and workers {p['cpuSeconds']:.1f} s, simulator {sim_cpu:.1f} s; {sys.argv[7]}")
PY
done
