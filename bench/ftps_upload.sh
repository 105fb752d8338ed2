#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# FTPS upload throughput and memory, whole process against whole process: a SIZE_MIB
# file (default 64) uploaded with our ftpFile (bench/ftps_upload.cpp) and with
# `curl --ssl-reqd -k -T`, to one simulated PDU and to vsftpd (anonymous upload over
# TLS, when vsftpd is installed), RUNS times each (default 3). Prints both rates, their
# ratio and our upload's peak resident memory, next to the peak of a 1 MiB upload
# (memory must not grow with the file). Each file stored on the simulator is checked in
# its state (size and sha256), each one on vsftpd by its sha256. Runs in a private
# network namespace.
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
. "$here/bench/common.sh"

# The bench program links the built client libraries directly.
build_bench_program "$here/bench/ftps_upload.cpp" ftps_upload

address=127.0.0.10
control=127.0.0.1:8700
"$sim" --count 1 --base "$address" --user admin --password bench-pass \
    --control "$control" --keys "$work/keys" >sim.out 2>sim.err &
simpid=$!
wait_for_simulator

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

seconds_of() { # command... -> wall seconds of the whole process
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>>run.err || { echo "an upload failed: $*" >&2; cat run.err >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
peak_of() { # local file, remote name -> peak resident KiB of our upload
    ./ftps_upload "$address" admin bench-pass "$1" "$2" 2>&1 >/dev/null |
        sed -n 's/^seconds=[0-9.]* peak_before_kib=[0-9]* peak_after_kib=\([0-9]*\)$/\1/p'
}
report() { # peer, run, ours seconds, curl seconds
    awk -v m="$size_mib" -v o="$3" -v c="$4" -v i="$2" -v p="$1" 'BEGIN {
        printf "%-9s run %d: %d MiB  ftpFile %.3f s (%.1f MiB/s)  curl %.3f s (%.1f MiB/s)  ratio ftpFile/curl %.2f\n",
            p, i, m, o, m / o, c, m / c, (m / o) / (m / c) }'
}

small_peak=$(peak_of small.bin small.fw)
big_peak=$(peak_of big.bin big.fw)
stored_ok big.fw big.bin
awk -v p="$big_peak" -v q="$small_peak" -v m="$size_mib" \
    'BEGIN { printf "peak RSS of ftpFile: %.1f MiB (%d MiB), %.1f MiB (1 MiB)\n", p / 1024, m, q / 1024 }'
for run in $(seq 1 "$runs"); do
    ours_s=$(seconds_of ./ftps_upload "$address" admin bench-pass big.bin "ours$run.fw")
    stored_ok "ours$run.fw" big.bin
    curl_s=$(seconds_of curl -sS --ssl-reqd -k --disable-epsv -u admin:bench-pass \
        -T big.bin "ftp://$address/curl$run.fw")
    stored_ok "curl$run.fw" big.bin
    report simulator "$run" "$ours_s" "$curl_s"
done

command -v vsftpd >/dev/null || { echo "no vsftpd: its comparison skipped"; exit 0; }
vs=127.0.0.20
mkdir -p vs/anon/up vs/empty
chown ftp vs/anon/up
chmod 755 "$work" vs vs/anon
openssl req -x509 -newkey rsa:2048 -nodes -keyout vs/key.pem -out vs/cert.pem -days 2 \
    -subj "/CN=$vs" 2>/dev/null
cat >vs/vsftpd.conf <<CONF
listen=YES
listen_address=$vs
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_root=$work/vs/anon
no_anon_password=YES
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=NO
rsa_cert_file=$work/vs/cert.pem
rsa_private_key_file=$work/vs/key.pem
secure_chroot_dir=$work/vs/empty
seccomp_sandbox=NO
CONF
vsftpd vs/vsftpd.conf &
vspid=$!
trap 'kill "$simpid" "$vspid" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.3
want=$(sha256sum big.bin | cut -d' ' -f1)
vs_ok() { [ "$(sha256sum "vs/anon/up/$1" | cut -d' ' -f1)" = "$want" ] || {
    echo "vsftpd stored $1 wrong" >&2; exit 1; }; }
for run in $(seq 1 "$runs"); do
    ours_s=$(seconds_of ./ftps_upload "$vs" anonymous none big.bin "ours$run.fw" up)
    vs_ok "ours$run.fw"
    curl_s=$(seconds_of curl -sS --ssl-reqd -k --disable-epsv -u anonymous:none \
        -T big.bin "ftp://$vs/up/curl$run.fw")
    vs_ok "curl$run.fw"
    report vsftpd "$run" "$ours_s" "$curl_s"
done
