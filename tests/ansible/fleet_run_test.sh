#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# contrib/ansible/fleet_run.yml for real: two "control hosts" on this machine
# (ansible_connection=local), each a working folder of its own with a simulated fleet of
# its own, push a conf.ini to their share; the merged table must hold every PDU, passed,
# and every simulated PDU must have applied the file. One host takes an address list of
# its own, the other splits the group's fleet (alone, so it takes all of it). Runs inside
# scripts/netns-run; exits 77 (skipped) when ansible-playbook is not installed.
#   tests/ansible/fleet_run_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
playbook="$source/contrib/ansible/fleet_run.yml"
if ! command -v ansible-playbook >/dev/null; then
    echo "SKIP: ansible-playbook is not installed (scripts/install-deps installs ansible-core)"
    exit 77
fi
[ -n "${OSTREL_IN_NETNS:-}" ] || { echo "run inside scripts/netns-run" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

export ANSIBLE_HOME="$work/ansible-home" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp"
export ANSIBLE_REMOTE_TEMP="$work/ansible-tmp" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_COLLECTIONS_PATH="$work/ansible-home/collections"

ansible-playbook -i "$source/contrib/ansible/inventory.example.yml" --syntax-check "$playbook" \
    >syntax.out 2>&1 || { cat syntax.out; fail "syntax check"; }

password="fleet-pw-71"
conf=$'[system]\r\nname=row-4\r\n'
export OSTREL_TIME_SCALE=0.05
start_fleet() { # NAME BASE PORT
    mkdir -p "$1"
    printf '%s' "$conf" >"$1/conf.ini"
    "$sim" --count 4 --base "$2" --password "$password" --control "127.0.0.1:$3" \
        --keys "$work/$1-keys" >"$1-sim.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 200); do grep -qx ready "$1-sim.out" && return 0; sleep 0.05; done
    cat "$1-sim.out"
    fail "the simulator of $1 did not start"
}
start_fleet alpha 127.0.3.1 8701
start_fleet beta 127.0.4.1 8702

program="$tool"

python=$(command -v /usr/bin/python3 || command -v python3)
cat >inventory.yml <<INV
all:
  children:
    ostrel_control:
      hosts:
        alpha:
          ostrel_workdir: $work/alpha
          ostrel_addresses: [127.0.3.1, 127.0.3.2, 127.0.3.3, 127.0.3.4]
        beta:
          ostrel_workdir: $work/beta
      vars:
        ansible_connection: local
        ansible_python_interpreter: $python
        ostrel_fleet: [127.0.4.1, 127.0.4.2, 127.0.4.3, 127.0.4.4]
INV
cat >vars.json <<VARS
{"ostrel_operation": ["--conffile", "conf.ini"], "ostrel_user": "admin",
 "ostrel_password": "$password", "ostrel_tool": "$program", "ostrel_workers": 2,
 "ostrel_reports_dir": "$work/reports",
 "ostrel_environment": {"OSTREL_TIME_SCALE": "0.05"}}
VARS
ansible-playbook -i inventory.yml -e @vars.json "$playbook" >playbook.out 2>&1 ||
    { cat playbook.out; fail "the playbook ended with an error"; }

! grep -q -- "$password" playbook.out || fail "the password is in the playbook's output"
for host in alpha beta; do
    [ ! -e "$host/.ostrel-pass" ] || fail "the password file of $host was left behind"
    [ -f "reports/$host.json" ] || fail "no report fetched from $host"
done
python3 - "$work/reports/merged.json" "$work/reports/merged.csv" "$work/playbook.out" "$conf" <<'PY'
import csv, json, sys, urllib.request
merged, table, output, conf = sys.argv[1:5]
rows = json.load(open(merged))["pdus"]
want = {("alpha", f"127.0.3.{n}") for n in range(1, 5)} | {("beta", f"127.0.4.{n}") for n in range(1, 5)}
got = {(r["host"], r["address"]) for r in rows}
assert got == want and len(rows) == 8, f"merged rows {sorted(got)}"
assert all(r["verdict"] == "passed" and r["operation"] == "putconf" for r in rows), rows
assert len(list(csv.reader(open(table, newline="")))) == 9, "the CSV misses rows"
text = open(output).read()
assert "8 PDUs on 2 hosts: 8 passed, 0 failed, 0 not run" in text, "no merged table shown"
for host, address in want:
    assert address in text, f"{address} is not in the table shown"
    port = 8701 if host == "alpha" else 8702
    state = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/devices/{address}/state"))
    assert state["appliedConf"] == conf, f"{address} applied {state['appliedConf']!r}"
PY
echo "fleet run test passed"
