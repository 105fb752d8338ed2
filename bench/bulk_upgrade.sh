#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Wall time of the dashed upgrade of COUNT simulated PDUs (default 50) against the ideal
# of five at a time: the sum of the per-device times divided by five. The per-device
# time is measured by upgrading one PDU alone, RUNS times (default 3), and taking the
# mean. Every PDU starts at 3.1.1 and goes to 3.2.0 (one installation pass).
#   bench/bulk_upgrade.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-50}"
scale="${3:-0.01}"
runs="${4:-3}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$count" "$scale" "$runs"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null

# Addresses 127.0.1.1 ... : the single-PDU runs use their own addresses at the end.
total=$((count + runs))
"$sim" --count "$total" --base 127.0.1.1 --firmware 3.1.1 --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

address() { echo "127.0.1.$(( $1 + 1 ))"; }   # COUNT + RUNS stays below 255
upgrade() {
    local start end
    start=$(date +%s.%N)
    "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --addr "$@" >>tool.out 2>&1 || {
        echo "an upgrade failed; see $work/tool.out" >&2; exit 1; }
    end=$(date +%s.%N)
    calc "$end - $start"
}

single_sum=0
for run in $(seq 1 "$runs"); do
    t=$(upgrade "$(address $((count + run - 1)))")
    printf 'one PDU alone, run %d: %.2f s\n' "$run" "$t"
    single_sum=$(calc "$single_sum + $t")
done
single=$(calc "$single_sum / $runs")

list=()
for n in $(seq 0 $((count - 1))); do list+=("$(address "$n")"); done
wall=$(upgrade "${list[@]}")
ideal=$(calc "$single * $count / 5")
printf '%d PDUs: wall %.2f s, ideal %.2f s (%.2f s per PDU x %d / 5), overhead %.1f %%\n' \
    "$count" "$wall" "$ideal" "$single" "$count" "$(calc "($wall / $ideal - 1) * 100")"
