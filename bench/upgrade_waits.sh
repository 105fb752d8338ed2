#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# One dashed upgrade (3.1.1 to 3.2.0, the web API off, so it is switched on and back) at
# time scale TIME_SCALE (default 1), RUNS times (default 3), each of a fresh simulated
# PDU, its wall time set beside the waits the job is prescribed: the 60 s after the
# install command, 5 s before each web login of the enabling and the restore (counted by
# their "Logging into the PDU" lines), 3 s before each event-log read (counted in the
# simulator's trace of web requests) and the bulk SSH sessions' pauses, 0.1 s after each
# typed line and 0.05 s before each receive (counted by the sessions' progress lines,
# those of the worker processes included).
#   bench/upgrade_waits.sh [BUILD_DIR] [RUNS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
runs="${2:-3}"
scale="${3:-1}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$runs" "$scale"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null
echo '{"defaults": {"chain": [{"firmware": "3.1.1"}], "web": {"traceRequests": true}},' \
    "\"devices\": [$(for i in $(seq 1 "$runs"); do
        printf '%s{"address": "127.0.4.%d"}' "$([ "$i" -gt 1 ] && echo ,)" "$i"; done)]}" \
    >fleet.json
"$sim" --fleet fleet.json --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

for i in $(seq 1 "$runs"); do
    address="127.0.4.$i"
    start=$(date +%s.%N)
    "$tool" --nogui --debug --fwversion 3.2.0 --user admin --pass admin --addr "$address" \
        >"tool$i.out" 2>&1 || { echo "the upgrade failed; see $work/tool$i.out" >&2; exit 1; }
    end=$(date +%s.%N)
    curl -s "http://127.0.0.1:8700/devices/$address/journal/counts" >"counts$i.json"
    python3 - "$start" "$end" "$scale" "tool$i.out" "counts$i.json" <<'PY'
import json, sys
start, end, scale = (float(v) for v in sys.argv[1:4])
out = open(sys.argv[4], errors="replace").read().splitlines()
counts = json.load(open(sys.argv[5]))["counts"]
def lines(text):
    return sum(1 for line in out if text in line)
sessions = lines("Server IDstring: ")
reads = lines("ssh settimeout(")           # each clear_buffer and each reading sendCmd
typed = reads - sessions + lines("ssh: switch to non-blocking")
receives = lines("Waiting for prompt: ")
ssh = 0.1 * typed + 0.05 * receives
logins = lines("Logging into the PDU. Try ")
event_logs = counts.get("webtrace", {}).get("latestetlog.txt", 0)
fixed = 60 + 5 * logins + 3 * event_logs
prescribed = (fixed + ssh) * scale
wall = end - start
print(f"wall {wall:7.3f} s | prescribed {prescribed:7.3f} s: 60 s reboot pause, {logins} x 5 s "
      f"before a web login, {event_logs} x 3 s event log, {sessions} SSH sessions with "
      f"{ssh * scale:.2f} s of pauses ({typed} lines typed, {receives} receives) | "
      f"wall / prescribed {wall / prescribed:.4f}")
PY
done
