#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Wall time of `scan` over 254 addresses (127.0.2.1 to 127.0.2.254) of which PDUS
# (default 10) are simulated PDUs; the rest answer ping (all of 127/8 is loopback) but
# no SNMP, so each waits out the SNMP time limits. Recorded for later work on the scan.
#   bench/scan_range.sh [BUILD_DIR] [PDUS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
pdus="${2:-10}"
scale="${3:-1}"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$pdus" "$scale"
fi

calc() { awk "BEGIN { print $1 }"; }
work="$(mktemp -d)"
trap 'kill $sim_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export OSTREL_TIME_SCALE="$scale"
"$sim" --count "$pdus" --base 127.0.2.100 --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 200); do grep -qx ready sim.out && break; sleep 0.05; done
grep -qx ready sim.out || { cat sim.out >&2; exit 1; }

start=$(date +%s.%N)
"$tool" --nogui scan 127.0.2.1 127.0.2.254 public >scan.out 2>&1 || true
end=$(date +%s.%N)
found=$(wc -l <ip.txt)
printf 'scan of 254 addresses holding %d PDUs (time scale %s): %.1f s, %d found\n' \
    "$pdus" "$scale" "$(calc "$end - $start")" "$found"
