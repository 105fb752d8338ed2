#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# How long an interrupted upgrade takes to end: the time from the first SIGINT (sent once
# five PDUs are in progress) to the tool's exit, and the same when a second SIGINT follows
# the first after GAP seconds (default 0.5), RUNS times each (default 3). Ten PDUs go from
# 3.1.1 to 3.2.0; each run uses fresh addresses.
#   bench/interrupt_stop.sh [BUILD_DIR] [TIME_SCALE] [RUNS] [GAP]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
scale="${2:-0.05}"
runs="${3:-3}"
gap="${4:-0.5}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$scale" "$runs" "$gap"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null
"$sim" --count $((runs * 20)) --base 127.0.2.1 --firmware 3.1.1 --keys "$work/keys" \
    >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

# One interrupted run on addresses FIRST ... FIRST+9; prints the seconds to exit.
interrupted() {
    local first=$1 signals=$2 list=() n start end
    for n in $(seq "$first" $((first + 9))); do list+=("127.0.2.$n"); done
    "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --addr "${list[@]}" \
        >tool.out 2>&1 &
    local pid=$!
    for _ in $(seq 1 2000); do
        # the list is sorted as text, so the fifth handed out is not always the fifth address
        [ "$(grep -c '^Upgrading PDU ' tool.out)" -ge 5 ] && break
        sleep 0.01
    done
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the upgrade ended before five PDUs were in progress:" >&2
        tail -20 tool.out >&2
        exit 1
    fi
    start=$(date +%s.%N)
    kill -INT "$pid"
    if [ "$signals" = 2 ]; then sleep "$gap"; kill -INT "$pid"; fi
    wait "$pid" || true
    end=$(date +%s.%N)
    calc "$end - $start"
}

for signals in 1 2; do
    sum=0
    for run in $(seq 1 "$runs"); do
        first=$(( (signals - 1) * runs * 10 + (run - 1) * 10 + 1 ))
        t=$(interrupted "$first" "$signals")
        printf '%d interrupt(s), run %d: %.2f s to exit\n' "$signals" "$run" "$t"
        sum=$(calc "$sum + $t")
    done
    printf '%d interrupt(s): mean %.2f s from the first SIGINT to exit (5 in flight, scale %s)\n' \
        "$signals" "$(calc "$sum / $runs")" "$scale"
done
