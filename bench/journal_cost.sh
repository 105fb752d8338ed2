#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# What the run journal costs: the wall time of the dashed upgrade of COUNT simulated PDUs
# (default 50, 3.1.1 to 3.2.0) with the journal and with OSTREL_RUN_JOURNAL=off, RUNS
# times each (default 2), alternating after one warm-up run, each run on fresh addresses.
#   bench/journal_cost.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-50}"
scale="${3:-0.01}"
runs="${4:-2}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$count" "$scale" "$runs"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null
"$sim" --count $((count * (runs * 2 + 1))) --base 127.4.0.1 --firmware 3.1.1 --keys "$work/keys" \
    >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

# The n-th simulated address (from 0), in 127.4.0.1 ... counting across the third byte.
address() { echo "127.4.$(( ($1 + 1) / 256 )).$(( ($1 + 1) % 256 ))"; }
next=0
upgrade() {
    local list=() n start end
    for n in $(seq 1 "$count"); do list+=("$(address "$next")"); next=$((next + 1)); done
    start=$(date +%s.%N)
    env "$@" "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --addr "${list[@]}" \
        >>tool.out 2>&1 || { echo "an upgrade failed; see $work/tool.out" >&2; exit 1; }
    end=$(date +%s.%N)
    calc "$end - $start"
}

# The first run of a fresh simulator is slower whatever it does (its key files are
# made then); it warms up and is not counted.
warm=$(upgrade OSTREL_RUN_JOURNAL=off)
printf 'warm-up run: %.2f s\n' "$warm"
with=0
without=0
for run in $(seq 1 "$runs"); do
    a=$(upgrade OSTREL_RUN_JOURNAL=on)
    b=$(upgrade OSTREL_RUN_JOURNAL=off)
    printf 'run %d: with the journal %.2f s, without %.2f s\n' "$run" "$a" "$b"
    with=$(calc "$with + $a")
    without=$(calc "$without + $b")
done
printf '%d upgrades: with the journal %.2f s, without %.2f s (mean of %d), difference %.1f %%\n' \
    "$count" "$(calc "$with / $runs")" "$(calc "$without / $runs")" "$runs" \
    "$(calc "($with / $without - 1) * 100")"
ls ostrel-runs | head -3
