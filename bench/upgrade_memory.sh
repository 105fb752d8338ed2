#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Peak memory of the tool while five firmware upgrades run at once: five simulated PDUs
# at 3.1.1, one SIZE_MIB image of 3.2.0 (default 64), the dashed --fwversion upgrade of
# the real program. Reports the program's own peak (VmHWM, and /usr/bin/time's maximum
# resident set size), the largest private memory of one worker child and the peak of the
# summed private memory (Private_Dirty + Private_Clean of smaps_rollup) of the program
# and its workers, sampled every 20 ms; summed RSS would count the shared library pages
# once per process. Checks that every PDU ended at 3.2.0. Runs in a
# private network namespace.
#   bench/upgrade_memory.sh [BUILD_DIR] [SIZE_MIB] [TIME_SCALE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
size_mib="${2:-64}"
scale="${3:-0.05}"
sim="$build/bin/ostrel-pdusim"
tool="$build/bin/ostrel-upgrade-tool"
[ -x "$sim" ] && [ -x "$tool" ] || { echo "build $build first" >&2; exit 2; }

if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$size_mib" "$scale"
fi

work="$(mktemp -d)"
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
. "$here/bench/common.sh"
export OSTREL_TIME_SCALE="$scale"

control=127.0.0.1:8700
"$sim" --count 5 --base 127.0.0.10 --firmware 3.1.1 --password bench-pass \
    --control "$control" --keys "$work/keys" >sim.out 2>sim.err &
simpid=$!
wait_for_simulator

mkdir -p pduReleases/3.2.0
"$sim" make-image 3.2.0 $((size_mib * 1024 * 1024)) pduReleases/3.2.0/QUORVEX.FW

# Resident memory (KiB) of a process and all its descendants.
# Pages of a process that no other process shares: shared library pages are counted
# once per machine, not once per worker.
private_kib() {
    awk '/^Private_(Dirty|Clean):/ { n += $2 } END { print n + 0 }' \
        "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
tree_pss() { # pid -> proportional set size of it and its descendants: the whole footprint
    local total child
    total=$(pss_kib "$1")
    for child in $(pgrep -P "$1"); do total=$((total + $(tree_pss "$child"))); done
    echo "${total:-0}"
}
peak_worker=0
tree_private() { # pid -> private KiB of it and its descendants; notes the largest worker
    local pid=$1 total child own
    total=$(private_kib "$pid")
    for child in $(pgrep -P "$pid"); do
        own=$(private_kib "$child")
        [ "${own:-0}" -gt "$peak_worker" ] && peak_worker=$own
        total=$((total + $(tree_private "$child")))
    done
    echo "${total:-0}"
}

/usr/bin/time -v -o time.txt "$tool" --nogui \
    --addr 127.0.0.10 127.0.0.11 127.0.0.12 127.0.0.13 127.0.0.14 \
    --fwversion 3.2.0 --user admin --pass bench-pass >tool.out 2>&1 &
timepid=$!
toolpid=
for _ in $(seq 1 100); do toolpid=$(pgrep -P "$timepid") && break; sleep 0.01; done
peak_tree=0 peak_own=0 peak_pss=0
start=$(date +%s.%N)
while kill -0 "$toolpid" 2>/dev/null; do
    tree_private "$toolpid" >tree.kib # not in a subshell: peak_worker must survive
    now=$(cat tree.kib)
    pss=$(tree_pss "$toolpid")
    [ "${pss:-0}" -gt "$peak_pss" ] && peak_pss=$pss
    own=$(awk '/^VmHWM:/ {print $2}' "/proc/$toolpid/status" 2>/dev/null || echo 0)
    [ "${now:-0}" -gt "$peak_tree" ] && peak_tree=$now
    [ "${own:-0}" -gt "$peak_own" ] && peak_own=$own
    sleep 0.02
done
status=0
wait "$timepid" || status=$?
end=$(date +%s.%N)

for a in 10 11 12 13 14; do
    fw=$(curl -s "http://$control/devices/127.0.0.$a/state" |
        python3 -c "import json,sys; print(json.load(sys.stdin)['chain'][0]['firmware'])")
    [ "$fw" = 3.2.0 ] || { echo "127.0.0.$a runs $fw" >&2; tail -50 tool.out >&2; exit 1; }
done
[ "$status" -eq 0 ] || { echo "the upgrade ended with $status" >&2; exit 1; }
maxrss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' time.txt)
awk -v s="$size_mib" -v own="$peak_own" -v t="$peak_tree" -v m="$maxrss" -v a="$start" -v b="$end" \
    -v w="$peak_worker" -v pss="$peak_pss" \
    'BEGIN { printf "5 upgrades, %d MiB image: %.1f s; tool peak %.1f MiB (VmHWM), %.1f MiB (time -v); largest worker %.1f MiB private; tool and workers together peak %.1f MiB private, %.1f MiB Pss\n", s, b - a, own / 1024, m / 1024, w / 1024, t / 1024, pss / 1024 }'
