#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The wall time of a preflight (--preflight --fwversion 3.2.0) of COUNT simulated PDUs
# (default 100: 3.1.1, REST API on, so every PDU gets the SSH reads and the web login and
# reads) at time scale TIME_SCALE (default 1: the real pauses of the sessions), RUNS times
# (default 3). Checks that every PDU was planned and that the trust files stay unwritten.
# Then the same reads by standard tools, 20 PDUs at a time (the preflight's default), RUNS
# times: the SSH banner, `sshpass ssh -tt` typing the three CLI reads, `curl` for the web
# server's answer and the web login, reads and logout, `snmpget` of the PDU count with the
# community the PDU grants, and `openssl s_client -starttls ftp` for the FTPS greeting and
# its TLS handshake.
#   bench/preflight_fleet.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-100}"
scale="${3:-1}"
runs="${4:-3}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$count" "$scale" "$runs"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null

# The n-th simulated address (from 0), in 127.5.0.1 ... counting across the third byte.
address() { echo "127.5.$(( ($1 + 1) / 256 )).$(( ($1 + 1) % 256 ))"; }
list=()
devices=""
for n in $(seq 0 $((count - 1))); do
    list+=("$(address "$n")")
    devices+="${devices:+,}{\"address\": \"$(address "$n")\"}"
done
echo "{\"defaults\": {\"restApi\": true, \"chain\": [{\"firmware\": \"3.1.1\"}]}," \
    "\"devices\": [$devices]}" >fleet.json
"$sim" --fleet fleet.json --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

total=0
for run in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    "$tool" --nogui --preflight --fwversion 3.2.0 --user admin --pass admin \
        --report "run$run.csv" --addr "${list[@]}" >"tool$run.out" 2>&1 ||
        { echo "the preflight failed; see $work/tool$run.out" >&2; tail -5 "tool$run.out" >&2; exit 1; }
    end=$(date +%s.%N)
    planned=$(grep -c ',upgrade,planned,' "run$run.csv" || true)
    [ "$planned" -eq "$count" ] || { echo "only $planned of $count planned" >&2; exit 1; }
    [ ! -e ostrel_known_hosts ] && [ ! -e ostrel_known_certs ] ||
        { echo "the preflight wrote a trust file" >&2; exit 1; }
    took=$(calc "$end - $start")
    printf 'run %d: %d PDUs planned in %.2f s\n' "$run" "$count" "$took"
    total=$(calc "$total + $took")
done
tool_mean=$(calc "$total / $runs")
printf 'preflight of %d PDUs at time scale %s: %.2f s (mean of %d runs), %.3f s per PDU\n' \
    "$count" "$scale" "$tool_mean" "$runs" "$(calc "$tool_mean / $count")"

# The probe's reads of one PDU by standard tools; fails when one of them got no answer.
standard_reads() {
    local a=$1 web="http://$1" cookie
    timeout 10 bash -c "exec 3<>/dev/tcp/$a/22 && IFS= read -r line <&3 && echo \"\$line\"" |
        grep -q '^SSH-' || return 1
    printf 'sys ver\rnet https\rnet redfish\rexit\r' |
        sshpass -p admin ssh -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
            -o LogLevel=ERROR "admin@$a" 2>&1 | grep -q 'Status: ON' || return 1
    post() { curl -s -H 'Content-Type: application/json' --data "$2" "$web/$1"; }
    post "" '{}' >/dev/null || return 1
    cookie=$(post xhrlogin.jsp '{"cookie":0, "username": "admin", "password": "admin"}' |
        sed -n 's/.*"cookie": *\(-\?[0-9][0-9]*\).*/\1/p')
    [ -n "$cookie" ] || return 1
    post outlet_control_enable_get "{\"cookie\":$cookie}" | grep -q enable || return 1
    post xhrsnmpget.jsp "{\"cookie\":$cookie, \"req_type\":\"main\"}" | grep -q v12 || return 1
    post xhrsnmpget.jsp "{\"cookie\":$cookie, \"req_type\":\"v1_user\"}" | grep -q v1_users ||
        return 1
    post xhrlogout.jsp "{\"cookie\":$cookie, \"timeout\":0}" >/dev/null || return 1
    snmpget -v2c -c public -Oqv "$a" 1.3.6.1.4.1.713705.10.1.1.1.0 | grep -qx 1 || return 1
    openssl s_client -starttls ftp -connect "$a:21" </dev/null 2>&1 |
        grep -q 'BEGIN CERTIFICATE' || return 1
}
export -f standard_reads

standard_total=0
for run in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    printf '%s\n' "${list[@]}" | xargs -P 20 -I{} bash -c 'standard_reads {}' ||
        { echo "a standard tool got no answer" >&2; exit 1; }
    end=$(date +%s.%N)
    took=$(calc "$end - $start")
    printf 'run %d: the same reads of %d PDUs by standard tools in %.2f s\n' "$run" "$count" "$took"
    standard_total=$(calc "$standard_total + $took")
done
standard_mean=$(calc "$standard_total / $runs")
printf 'standard tools, 20 at a time: %.2f s (mean of %d runs); preflight / standard tools %.2f\n' \
    "$standard_mean" "$runs" "$(calc "$tool_mean / $standard_mean")"
