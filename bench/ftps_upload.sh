#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# FTPS upload throughput and memory: a SIZE_MIB file (default 64) uploaded to one
# simulated PDU with our ftpFile and, in the same run, with `curl --ssl-reqd -k -T`;
# prints both rates, their ratio and our upload's peak resident memory, next to the
# peak of a 1 MiB upload (memory must not grow with the file). Each stored file is
# checked in the simulator's state (size and sha256). Runs in a private network namespace.
#   bench/ftps_upload.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
size_mib="${2:-64}"
runs="${3:-3}"
sim="$build/bin/ostrel-pdusim"
[ -x "$sim" ] || { echo "no simulator at $sim (build it first)" >&2; exit 2; }

if [ -z "${OSTREL_IN_NETNS:-}" ]; then
    exec "$here/scripts/netns-run" "$0" "$build" "$size_mib" "$runs"
fi

work="$(mktemp -d)"
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# The bench program links the built client libraries directly.
g++ -std=c++20 -O2 -I"$here/src" "$here/bench/ftps_upload.cpp" -o ftps_upload \
    "$build/src/libostrel_clients.a" "$build/src/libostrel_common.a" \
    "$build/src/libostrel_timing.a" \
    $(pkg-config --libs libcurl netsnmp libssh openssl) -lspdlog -lfmt -lpthread -ldl

address=127.0.0.10
control=127.0.0.1:8700
"$sim" --count 1 --base "$address" --user admin --password bench-pass \
    --control "$control" --keys "$work/keys" >sim.out 2>sim.err &
simpid=$!
for _ in $(seq 1 200); do grep -qx ready sim.out && break; sleep 0.05; done
grep -qx ready sim.out || { echo "the simulator did not start" >&2; cat sim.err >&2; exit 1; }

head -c $((size_mib * 1024 * 1024)) /dev/urandom >big.bin
head -c $((1024 * 1024)) /dev/urandom >small.bin

stored_ok() { # remote name, local file
    local want size
    want=$(sha256sum "$2" | cut -d' ' -f1)
    size=$(stat -c %s "$2")
    curl -s "http://$control/devices/$address/state" |
        python3 -c "import json,sys; f=json.load(sys.stdin)['files']['$1']; \
sys.exit(0 if f['size']==$size and f['sha256']=='$want' else 1)"
}

ours_run() { # local file, remote name -> "seconds peak_after_kib"
    ./ftps_upload "$address" admin bench-pass "$1" "$2" 2>&1 >/dev/null |
        sed -n 's/^seconds=\([0-9.]*\) peak_before_kib=[0-9]* peak_after_kib=\([0-9]*\)$/\1 \2/p'
}

read -r _ small_peak < <(ours_run small.bin small.fw)
stored_ok small.fw small.bin
for run in $(seq 1 "$runs"); do
    read -r ours_s ours_peak < <(ours_run big.bin "ours$run.fw")
    stored_ok "ours$run.fw" big.bin
    curl_s=$( { /usr/bin/time -f "%e" curl -sS --ssl-reqd -k --disable-epsv -u admin:bench-pass \
        -T big.bin "ftp://$address/curl$run.fw" >/dev/null; } 2>&1 | tail -1)
    stored_ok "curl$run.fw" big.bin
    awk -v m="$size_mib" -v o="$ours_s" -v c="$curl_s" -v p="$ours_peak" -v q="$small_peak" \
        -v i="$run" 'BEGIN {
        printf "run %d: %d MiB  ftpFile %.3f s (%.1f MiB/s)  curl %.3f s (%.1f MiB/s)  ", i, m, o, m / o, c, m / c
        printf "ratio ftpFile/curl %.2f  peak RSS %.1f MiB (1 MiB upload: %.1f MiB)\n", (m / o) / (m / c), p / 1024, q / 1024 }'
done
