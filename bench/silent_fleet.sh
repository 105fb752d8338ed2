#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The time to fail a fleet of COUNT (default 20) silent addresses (127.0.3.1 onwards; an
# nftables rule of the benchmark's own network namespace drops every packet to them, as a
# PDU that is off or cut from the network does) with the dashed conf.ini push, without
# and with --connect-timeout SECONDS (default 5), at time scale TIME_SCALE (default 0.1,
# which shrinks every limit; the figures are also given at scale 1). Every PDU must come
# out failed; with the option, as unreachable.
#   bench/silent_fleet.sh [BUILD_DIR] [COUNT] [SECONDS] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-20}"
seconds="${3:-5}"
scale="${4:-0.1}"
tool="$build/bin/ostrel-upgrade-tool"
[ -x "$tool" ] || { echo "build $build first" >&2; exit 2; }
[ "$count" -le 250 ] || { echo "COUNT is at most 250" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$count" "$seconds" "$scale"
fi
command -v nft >/dev/null || { echo "nft is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export OSTREL_TIME_SCALE="$scale"
printf '[system]\nname=rack\n' >conf.ini
list=()
for n in $(seq 1 "$count"); do list+=("127.0.3.$n"); done
nft add table ip bench
nft add chain ip bench out '{ type filter hook output priority 0 ; policy accept ; }'
nft add rule ip bench out ip daddr 127.0.3.0/24 drop

calc() { awk "BEGIN { printf \"%.1f\", $1 }"; }

# run NAME [OPTION...]: the wall time in seconds; checks the report
run() {
    local name=$1 start end
    shift
    start=$(date +%s.%N)
    "$tool" --nogui --conffile conf.ini --user admin --pass admin --report "$name.json" "$@" \
        --addr "${list[@]}" >"$name.out" 2>&1 || true
    end=$(date +%s.%N)
    python3 - "$name.json" "$count" "$name" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["pdus"]
assert len(rows) == int(sys.argv[2]), "the report lacks PDUs"
assert all(r["verdict"] == "failed" for r in rows), "a silent PDU passed"
classes = sorted({r.get("failureClass", "") for r in rows})
if sys.argv[3] == "bounded":
    assert classes == ["unreachable"], classes
print(f"  failure classes: {', '.join(classes)}", file=sys.stderr)
PY
    calc "$end - $start"
}

echo "$count silent addresses, conf.ini push, 5 at a time, time scale $scale:"
without=$(run plain)
echo "  without --connect-timeout      $without s (at scale 1: $(calc "$without / $scale") s)"
with=$(run bounded --connect-timeout "$seconds")
echo "  with --connect-timeout $seconds       $with s (at scale 1: $(calc "$with / $scale") s)"
echo "  ratio $(calc "$without / $with")"
