#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The operator's console in figures. First the lines on standard output of the demo's
# upgrade (scripts/demo-fleet.json, twelve PDUs) without and with --concise. Then what the
# progress line costs: the wall time of the dashed upgrade of COUNT simulated PDUs (default
# 250, 3.1.1 to 3.2.0, 25 at a time) with the progress line drawn on a terminal (standard
# error on the pseudo-terminal of script(1)) and with --no-progress under the same
# terminal, RUNS times each (default 2), alternating after one warm-up run, each run on
# fresh addresses.
#   bench/console_cost.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-250}"
scale="${3:-0.01}"
runs="${4:-2}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$count" "$scale" "$runs"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/2.3.27 pduReleases/3.2.0
"$sim" make-image 2.3.27 200000 pduReleases/2.3.27/QUORVEX.FW >/dev/null
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null

# The demo's fleet, twice: one run as it is, one with --concise.
demo_lines() {
    "$sim" --fleet "$here/scripts/demo-fleet.json" --keys "$work/demo-keys" >sim.out 2>&1 &
    sim_pid=$!
    wait_for_simulator
    local addresses
    addresses=$(python3 -c 'import json,sys; print(" ".join(d["address"] for d in json.load(open(sys.argv[1]))["devices"]))' "$here/scripts/demo-fleet.json")
    # shellcheck disable=SC2086
    "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --no-progress "$@" \
        --addr $addresses 2>/dev/null | wc -l || true
    kill $sim_pid; wait $sim_pid 2>/dev/null || true
}
printf 'demo upgrade, lines on standard output: default %d, --concise %d\n' \
    "$(demo_lines)" "$(demo_lines --concise)"

"$sim" --count $((count * (runs * 2 + 1))) --base 127.4.0.1 --firmware 3.1.1 --keys "$work/keys" \
    >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

address() { echo "127.4.$(( ($1 + 1) / 256 )).$(( ($1 + 1) % 256 ))"; }
next=0
upgrade() {
    local list="" n start end
    for n in $(seq 1 "$count"); do list="$list $(address "$next")"; next=$((next + 1)); done
    start=$(date +%s.%N)
    TERM=xterm script -qec "'$tool' --nogui --fwversion 3.2.0 --user admin --pass admin \
        --workers 25 $* --addr $list >>tool.out" /dev/null >>tool.err ||
        { echo "an upgrade failed; see $work/tool.out" >&2; exit 1; }
    end=$(date +%s.%N)
    calc "$end - $start"
}

warm=$(upgrade --no-progress)
printf 'warm-up run: %.2f s\n' "$warm"
with=0
without=0
for run in $(seq 1 "$runs"); do
    a=$(upgrade)
    b=$(upgrade --no-progress)
    printf 'run %d: with the progress line %.2f s, without %.2f s\n' "$run" "$a" "$b"
    with=$(calc "$with + $a")
    without=$(calc "$without + $b")
done
printf '%d upgrades: with the progress line %.2f s, without %.2f s (mean of %d), ratio %.3f\n' \
    "$count" "$(calc "$with / $runs")" "$(calc "$without / $runs")" "$runs" \
    "$(calc "$with / $without")"
printf 'status lines drawn: %d\n' "$(grep -o $'\e\\[K' tool.err | wc -l)"
