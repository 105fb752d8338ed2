#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Wall time of `scan` over 254 addresses (127.0.2.1 to 127.0.2.254) of which PDUS
# (default 10) are simulated PDUs, twice: once with the other addresses answering ping
# (all of 127/8 is loopback) but no SNMP, so that each waits out the SNMP time limits,
# and once with them silent (nftables drops what is sent to them). Each run is set side
# by side with the standard tools over the same range: `fping -a -q -g`, then snmpget of
# sysObjectID on every answering address at once, with the tool's limits (5 s, 5 resends).
# With SEQUENTIAL=1 the tool scans one address after the other (the test rig's setting).
#   bench/scan_range.sh [BUILD_DIR] [PDUS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
pdus="${2:-10}"
scale="${3:-1}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$pdus" "$scale"
now() { date +%s.%N; }
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
[ "${SEQUENTIAL:-}" = 1 ] && export OSTREL_SCAN_SEQUENTIAL=1
"$sim" --count "$pdus" --base 127.0.2.100 --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

standardTools() {
    command -v fping >/dev/null && command -v snmpget >/dev/null || { echo "no fping/snmpget"; return; }
    local start end alive found
    start=$(now)
    fping -a -q -g 127.0.2.1 127.0.2.254 >alive.txt 2>/dev/null || true
    # -Ln: no log output, -On: numeric; one snmpget per answering address, all at once
    xargs -a alive.txt -P 256 -I{} snmpget -v2c -c public -t 5 -r 5 -Ln -On {} \
        1.3.6.1.2.1.1.2.0 >snmpget.txt 2>/dev/null || true
    end=$(now)
    alive=$(wc -l <alive.txt)
    found=$(grep -c '1.3.6.1.4.1.713705.10.1$' snmpget.txt || true)
    printf '  fping + snmpget: %.1f s, %d answered ping, %d PDUs\n' \
        "$(calc "$end - $start")" "$alive" "$found"
}

scanOnce() {
    local start end
    start=$(now)
    "$tool" --nogui scan 127.0.2.1 127.0.2.254 public >scan.out 2>&1 || true
    end=$(now)
    printf '  ostrel scan:     %.1f s, %d found\n' "$(calc "$end - $start")" "$(wc -l <ip.txt)"
}

echo "254 addresses, $pdus PDUs, the others answer ping but not SNMP (time scale $scale):"
scanOnce
standardTools

if command -v nft >/dev/null; then
    last=$((100 + pdus - 1))
    nft add table ip scanbench
    nft add chain ip scanbench out '{ type filter hook output priority 0 ; policy accept ; }'
    nft add rule ip scanbench out ip daddr "127.0.2.100-127.0.2.$last" accept
    nft add rule ip scanbench out ip daddr 127.0.2.0/24 drop
    echo "254 addresses, $pdus PDUs, the others silent (time scale $scale):"
    scanOnce
    standardTools
else
    echo "no nft: the silent range is left out"
fi
