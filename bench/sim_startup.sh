#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Start-up of a large simulated fleet: the time from launch to "ready" and the resident
# memory once ready, for N addresses (default 250) of one PDU each, every registered
# service listening. Runs inside a private network namespace.
#   bench/sim_startup.sh [BUILD_DIR] [COUNT] [RUNS]
# Targets: under 2 s to ready and under 200 MiB resident.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-250}"
runs="${3:-3}"
sim="$build/bin/ostrel-pdusim"
[ -x "$sim" ] || { echo "no simulator at $sim (build it first)" >&2; exit 2; }

if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$count" "$runs"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for run in $(seq 1 "$runs"); do
    fifo="$work/out.$run"
    mkfifo "$fifo"
    start=$(date +%s.%N)
    "$sim" --count "$count" --chain 1 --keys "$work/keys" >"$fifo" 2>"$work/err.$run" &
    pid=$!
    read -r line <"$fifo" || true
    ready=$(date +%s.%N)
    if [ "$line" != "ready" ]; then
        echo "run $run: the simulator did not become ready:" >&2
        cat "$work/err.$run" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    rss_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    sockets=$(ls -l "/proc/$pid/fd" | grep -c socket || true)
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v s="$start" -v r="$ready" -v m="$rss_kib" -v n="$count" -v k="$sockets" -v i="$run" \
        'BEGIN { printf "run %d: %d addresses, %d sockets: ready after %.3f s, RSS %.1f MiB\n",
                 i, n, k, r - s, m / 1024 }'
done
