#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The simulator's memory over a soak run: dashed conf.ini pushes (--conffile) over
# ADDRESSES simulated PDUs (default 64) with WORKERS at a time (default 64), run after run
# until JOBS jobs are done (default 20000), at TIME_SCALE (default 0.01) for the program
# and the simulator. After each run it prints, at every further thousand jobs, the
# simulator's resident memory (VmRSS) and the journal entries it keeps and has recorded
# (journal/counts of every address). Extra simulator options go in SIM_OPTIONS (for
# example "--journal-entries 1000000" for the journal without its bound).
#   bench/sim_soak.sh [BUILD_DIR] [JOBS] [ADDRESSES] [WORKERS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
jobs="${2:-20000}"
addresses="${3:-64}"
workers="${4:-64}"
scale="${5:-0.01}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$jobs" "$addresses" "$workers" "$scale"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
# A conf.ini of the size an operator pushes: a few hundred settings.
for n in $(seq 1 300); do echo "setting_$n=value_$n"; done >conf.ini
# shellcheck disable=SC2086
"$sim" --count "$addresses" --base 127.0.6.1 --firmware 3.2.0 --keys "$work/keys" \
    ${SIM_OPTIONS:-} >sim.out 2>sim.err &
sim_pid=$!
wait_for_simulator
list=()
for n in $(seq 0 $((addresses - 1))); do list+=("127.0.$((6 + (n + 1) / 256)).$(((n + 1) % 256))"); done

rss_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$sim_pid/status"; }
journal_entries() { # kept and recorded, summed over the addresses
    python3 - "${list[@]}" <<'PY'
import json, sys, urllib.request
counts = [json.load(urllib.request.urlopen(f"http://127.0.0.1:8700/devices/{a}/journal/counts"))
          for a in sys.argv[1:]]
print(sum(c["kept"] for c in counts), sum(c["recorded"] for c in counts))
PY
}

done_jobs=0
failed=0
next_report=1000
printf 'start: simulator %s MiB\n' "$(rss_mib)"
while [ "$done_jobs" -lt "$jobs" ]; do
    "$tool" --nogui --conffile conf.ini --user admin --pass admin --workers "$workers" \
        --addr "${list[@]}" >tool.out 2>&1 || true
    failed=$((failed + $(grep -c ' : Failed' tool.out || true)))
    done_jobs=$((done_jobs + addresses))
    if [ "$done_jobs" -ge "$next_report" ] || [ "$done_jobs" -ge "$jobs" ]; then
        read -r kept recorded < <(journal_entries)
        printf '%6d jobs (%d failed): simulator %6s MiB, journal entries kept %d of %d recorded\n' \
            "$done_jobs" "$failed" "$(rss_mib)" "$kept" "$recorded"
        next_report=$(( (done_jobs / 1000 + 1) * 1000 ))
    fi
done
