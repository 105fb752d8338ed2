#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Start-up with many addresses: the time from the launch of a dashed upgrade with
# `--addr` over COUNT addresses (default "1000 8000") to the runner's first dispatch line
# ("Upgrading PDU ..."), RUNS times each (default 1). The first address is a simulated PDU,
# the others lead nowhere (nothing listens on them); the run is ended once the first PDU
# has started. Also prints how many lines the program wrote up to then.
#   bench/startup_addresses.sh [BUILD_DIR] [COUNTS] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
counts="${2:-1000 8000}"
runs="${3:-1}"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$counts" "$runs"
fi

calc() { awk "BEGIN { print $1 }"; }
work="$(mktemp -d)"
sim_pid=
tool_pid=
trap '[ -n "$tool_pid" ] && kill -KILL -- "-$tool_pid" 2>/dev/null
      [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
. "$here/bench/common.sh"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 4096 pduReleases/3.2.0/QUORVEX.FW >/dev/null
"$sim" --count 1 --base 127.5.0.1 --firmware 3.1.1 --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

# COUNT addresses: 127.5.0.1 (the simulated PDU), then 127.6.0.1 ... across the third byte.
addresses() {
    echo 127.5.0.1
    local n
    for ((n = 1; n < $1; n++)); do echo "127.6.$((n / 250)).$((n % 250 + 1))"; done
}

# Seconds from the launch to the first dispatch line; the tool runs in a process group of
# its own, which is ended afterwards.
first_dispatch() {
    local list start end lines
    mapfile -t list < <(addresses "$1")
    rm -f ip.txt out.fifo ostrel-upgrade-tool-log.txt
    rm -rf ostrel-runs
    mkfifo out.fifo
    start=$(date +%s.%N)
    setsid "$tool" --nogui --fwversion 3.2.0 --user admin --pass admin --addr "${list[@]}" \
        >out.fifo 2>tool.err &
    tool_pid=$!
    lines=$(awk '/Upgrading PDU/ { print NR; exit }' <out.fifo)
    end=$(date +%s.%N)
    kill -KILL -- "-$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
    tool_pid=
    [ -n "$lines" ] || { echo "no dispatch line; see $work/tool.err" >&2; exit 1; }
    printf '%5d addresses: first PDU started after %7.2f s (%d lines before it)\n' \
        "$1" "$(calc "$end - $start")" "$lines"
}

for count in $counts; do
    for _ in $(seq 1 "$runs"); do first_dispatch "$count"; done
done
