#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# One SSH session (connect, log in, prompt, "sys ver", close) against one simulated PDU,
# whole process against whole process: the tool's session (bench/ssh_session.cpp, both
# variants) at time scale 1 and `sshpass ssh -tt` typing the same command and "exit".
# RUNS sessions each (default 20); prints the mean of each and the bulk session less its
# prescribed pauses (100 ms after the send, 50 ms before each of the two receives).
#   bench/ssh_session.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
runs="${2:-20}"
sim="$build/bin/ostrel-pdusim"
[ -x "$sim" ] || { echo "no simulator at $sim (build it first)" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$runs"
fi

work="$(mktemp -d)"
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
. "$here/bench/common.sh"
build_bench_program "$here/bench/ssh_session.cpp" ssh_session

address=127.0.0.10
password=bench-pass
"$sim" --count 1 --base "$address" --user admin --password "$password" \
    --keys "$work/keys" >sim.out 2>sim.err &
simpid=$!
wait_for_simulator

export OSTREL_TIME_SCALE=1
ours() { ./ssh_session "$1" "$address" admin "$password" >/dev/null 2>&1; }
openssh() {
    printf 'sys ver\rexit\r' | sshpass -p "$password" ssh -tt -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "admin@$address" >openssh.out 2>&1
    grep -q SUCCESS openssh.out
}
mean() { # command... -> mean wall seconds of RUNS whole-process runs
    local start end
    "$@" || { echo "a session failed: $*" >&2; exit 1; } # first use of the host key
    start=$(date +%s.%N)
    for _ in $(seq 1 "$runs"); do "$@" || { echo "a session failed: $*" >&2; exit 1; }; done
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN { printf "%.3f", (e - s) / n }'
}

bulk=$(mean ours bulk)
logical=$(mean ours logical)
ssh=$(mean openssh)
awk -v b="$bulk" -v l="$logical" -v o="$ssh" -v n="$runs" 'BEGIN {
    printf "%d sessions each, mean whole process:\n", n
    printf "  tool, bulk session      %.3f s (less its 0.200 s of pauses: %.3f s)\n", b, b - 0.2
    printf "  tool, logical session   %.3f s (no pauses)\n", l
    printf "  sshpass ssh -tt         %.3f s\n", o
    printf "  ratio (bulk - pauses) / OpenSSH %.2f, logical / OpenSSH %.2f\n", (b - 0.2) / o, l / o }'
