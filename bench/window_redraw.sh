#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Click-to-redraw of the main window during an upgrade of COUNT simulated PDUs (default
# 250, 3.1.1 to 3.2.0, five at a time) with each PDU's state shown beside its line, under
# Xvfb: the real window and its actions (bench/window_redraw.cpp, built here against
# BUILD_DIR's libraries) post a mouse click on a visible device line every CLICK_MS
# (default 50) while the run goes, and time each to the next paint of the list; median and
# max. Then the window process's resident memory after the run (VmRSS, and its peak
# VmHWM). TIME_SCALE (default 0.01) applies to the program and the simulator. The PDUs the
# run passed must be the ones at 3.2.0.
#   bench/window_redraw.sh [BUILD_DIR] [COUNT] [TIME_SCALE] [CLICK_MS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
count="${2:-250}"
scale="${3:-0.01}"
click="${4:-50}"
tool="$build/bin/ostrel-upgrade-tool"
sim="$build/bin/ostrel-pdusim"
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build $build first" >&2; exit 2; }
[ "$count" -le 250 ] || { echo "COUNT is at most 250" >&2; exit 2; }
if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$count" "$scale" "$click"
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$build" "$count" "$scale" "$click"
fi

work="$(mktemp -d)"
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
. "$here/bench/common.sh"
g++ -std=c++20 -O2 -fPIC -I"$here/src" $(pkg-config --cflags Qt6Widgets) \
    "$here/bench/window_redraw.cpp" -o window_redraw \
    "$build"/src/libostrel_{window,cli,operations,logical_build,interface,clients,common,timing}.a \
    $(pkg-config --libs Qt6Widgets libcurl netsnmp libssh openssl libedit) \
    -lspdlog -lfmt -lpthread -ldl

export OSTREL_TIME_SCALE="$scale" QT_QPA_PLATFORM=xcb
mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 1000000 pduReleases/3.2.0/QUORVEX.FW >/dev/null
"$sim" --count "$count" --base 127.0.1.1 --firmware 3.1.1 --keys "$work/keys" >sim.out 2>&1 &
sim_pid=$!
wait_for_simulator 120

list=()
for n in $(seq 1 "$count"); do list+=("127.0.1.$n"); done
./window_redraw "$tool" admin "$click" "${list[@]}" >window.out 2>window.err
grep -E '^(run|counts|after the run)' window.out
python3 - "$count" "$(grep '^counts' window.out)" <<'PY'
import json, re, sys, urllib.request
count, counts = int(sys.argv[1]), sys.argv[2]
done, failed = map(int, re.search(r"(\d+) done, .* (\d+) failed", counts).groups())
at = sum(json.load(urllib.request.urlopen(
    f"http://127.0.0.1:8700/devices/127.0.1.{n}/state"))["chain"][0]["firmware"] == "3.2.0"
    for n in range(1, count + 1))
assert done == count and at == done - failed, f"{at} PDUs at 3.2.0, counts {counts}"
print(f"{at} of {count} PDUs at 3.2.0, as the window counted")
PY
