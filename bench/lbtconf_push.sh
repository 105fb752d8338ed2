#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# One PDU's workbook push, whole process, against what the simulated PDU spent on it:
# the wall time of `--lbtconfig` for a column that sets all ten sections, beside the sum
# of its web requests' service times (the simulator's "webtrace" journal: each request
# from its whole read to its whole answer written), of its SSH sessions (login to close)
# and of the PDU's reboot for the input region, with the number of SNMP requests. The
# rest is the tool's own share: process start, handshakes, the prescribed pauses (3 s
# before the first login's event log is read, 5 s after a harness, 1 s between the
# checks around the reboot; all scaled), and the driver. RUNS pushes (default 5), each
# to a fresh address.
#   bench/lbtconf_push.sh [BUILD_DIR] [RUNS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
runs="${2:-5}"
scale="${3:-1}"
. "$here/bench/common.sh"
need_tool_and_simulator
run_in_private_namespace "$build" "$runs" "$scale"
enter_work_folder
export OSTREL_TIME_SCALE="$scale"

python3 - "$runs" <<'PY'
import json, sys
runs = int(sys.argv[1])
sensors = {"temperature": [{"name": "Temperature 1"}], "humidity": [{"name": "Humidity 1"}],
           "door": [{"name": "Door 1"}], "hid": [{"aisle": 1, "harness": 2}]}
devices = [{"address": f"127.0.3.{i + 1}", "restApi": False, "web": {"traceRequests": True},
            "snmp": {"traceRequests": True},
            "chain": [{"firmware": "3.2.0", "sensors": sensors}, {"firmware": "3.2.0"}]}
           for i in range(runs)]
json.dump({"devices": devices}, open("fleet.json", "w"))
yes = "Checked - Yes"
rows = [
    ("System Management", "System Information", "System Name", "string32", "Rack A01"),
    ("System Management", "System Information", "Contact Name", "string", "Hall 3"),
    ("System Management", "Rack Location", "Rack ID", "integer", "17"),
    ("System Management", "Power Panel PDU 2", "PDU Name", "string", "PP-1B"),
    ("SNMP Management", "SNMP V1/2c Manager 02", "Read Community", "string", "hall3ro"),
    ("SNMP Management", "SNMP V1/2c Trap Receiver 01", "Host", "string", "127.0.0.21"),
    ("EMAIL Setup", "SMTP Account", "Email Server Address", "string", "127.0.0.25"),
    ("EMAIL Setup", "Email Recipents 01", "Email Address", "string", "oncall@example.com"),
    ("Event Notifications", "Smart Rack Access", "Email", "string", "Yes"),
    ("Daisy Chain", "Power Share PDU 2", "Enable", "checkbox", yes),
    ("Power Strip", "Rating", "Region", "string", "EMEA"),
    ("Power Strip", "PDU 1 Outlet 1", "Name", "string", "web-01"),
    ("Power Strip", "PDU 2 Outlet 2", "Name", "string", "db-02"),
    ("Power Strip", "PDU 1 Phase 1 Current Threshold", "Upper Critical Limit", "string", "16"),
    ("Power Strip", "PDU 1 Power Threshold", "Upper Warning Limit", "string", "9000"),
    ("Power Strip", "PDU 1 Energy Threshold", "Upper Critical Limit", "string", "500"),
    ("Sensor", "PDU 1 HANDLE COLD", "HARNESS", "string", "3T+D"),
    ("Sensor", "PDU 1 Temperature Sensor 1", "PDU Instance", "integer", "1"),
    ("Sensor", "PDU 1 Temperature Sensor 1", "Default Name", "string", "Temperature 1"),
    ("Sensor", "PDU 1 Temperature Sensor 1", "Configure Name", "string", "Inlet"),
    ("Sensor", "PDU 1 Door Sensor 1", "PDU Instance", "integer", "1"),
    ("Sensor", "PDU 1 Door Sensor 1", "Default Name", "string", "Door 1"),
    ("Sensor", "PDU 1 Door Sensor 1", "Alarm Enabled", "checkbox", yes),
    ("Sensor", "Temperature", "Scale", "string", "Celsius"),
    ("User Accounts", "Password Policy", "One numeric character", "checkbox", yes),
    ("User Accounts", "User 01", "Name", "string", "ops1"),
    ("User Accounts", "User 01", "Password", "string", "Ops-pass-1"),
    ("Rack Access Control", "Rack Access Settings", "Work Mode", "string", "Keypad"),
    ("Network", "NTP", "Primary Server", "string", "127.0.0.5"),
    ("Network", "NTP", "Region", "string", "UTC-05:00"),
    ("Network", "Syslog", "IP Address", "string", "127.0.0.8"),
    ("Network", "IP Configuration", "Network Mask", "string", "255.255.0.0"),
]
cabinets = [d["address"] for d in devices]
with open("config.csv", "w") as f:
    f.write(",".join(["Cabinet Number", "", "", ""] + cabinets) + "\n")
    f.write("CABINET TYPE,,,\n")
    for row in rows:
        f.write(",".join(list(row[:4]) + [row[4]] * runs) + "\n")
PY

"$sim" --fleet fleet.json --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator

for i in $(seq 1 "$runs"); do
    address="127.0.3.$i"
    start=$(date +%s.%N)
    "$tool" --nogui --lbtconfig config.csv --user admin --pass admin --addr "$address" \
        >>tool.out 2>&1 || { echo "the push failed; see $work/tool.out" >&2; exit 1; }
    end=$(date +%s.%N)
    curl -s "http://127.0.0.1:8700/devices/$address/journal" >journal.json
    python3 - "$start" "$end" "$scale" <<'PY'
import json, sys
wall = float(sys.argv[2]) - float(sys.argv[1])
# The event-log pause of the first login and the pause after the column's one harness.
prescribed = (3 + 5) * float(sys.argv[3])
journal = json.load(open("journal.json"))
web = [e for e in journal if e.get("channel") == "webtrace"]
web_time = sum(e["seconds"] for e in web)
logins = [e["time"] for e in journal if e.get("channel") == "ssh" and e.get("event") == "login"]
closes = [e["time"] for e in journal
          if e.get("channel") == "access" and e.get("event") == "closed" and e.get("service") == "ssh"]
ssh_time = sum(c - l for l, c in zip(sorted(logins), sorted(closes)))
snmp = sum(1 for e in journal if e.get("channel") == "snmptrace")
reboot = sum(e["time"] - d["time"] for d, e in zip(
    [e for e in journal if e.get("channel") == "device" and e.get("event") == "reboot"],
    [e for e in journal if e.get("channel") == "device" and e.get("event") == "up"]))
own = wall - web_time - ssh_time - reboot
print(f"wall {wall:6.3f} s | {len(web):3d} web requests {web_time:6.3f} s | "
      f"{len(logins)} SSH sessions {ssh_time:6.3f} s | {snmp} SNMP requests | "
      f"the reboot (down to up) {reboot:6.3f} s | prescribed pauses {prescribed:5.3f} s | "
      f"the rest {own - prescribed:6.3f} s")
PY
done
