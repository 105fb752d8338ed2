#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Reading a generated workbook of PDUS columns (default 500) and ROWS data rows (default
# 400): what the logical-build job reads per PDU (the cabinet number row, then one column
# converted: bench/workbook_read.cpp on BUILD_DIR's libraries) against the plain CSV read
# of the same file (our reader alone, and Python's csv module as an outside yardstick).
# RUNS reads each (default 20), in one process each; prints the mean per read and the
# peak resident memory of each process. LAYOUT "spread" (default) spreads the rows over
# ten sections of four subsections; "flat" puts every row, each a value in every column,
# into one subsection, which is where a conversion that looks names up by walking them
# costs most.
#   bench/workbook_read.sh [BUILD_DIR] [PDUS] [ROWS] [RUNS] [LAYOUT]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
pdus="${2:-500}"
rows="${3:-400}"
runs="${4:-20}"
layout="${5:-spread}"
case "$layout" in spread|flat) ;; *) echo "LAYOUT is spread or flat, not $layout" >&2; exit 2;; esac
[ -f "$build/src/libostrel_logical_build.a" ] || { echo "no libraries in $build (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$here/bench/common.sh"
g++ -std=c++20 -O2 -I"$here/src" "$here/bench/workbook_read.cpp" -o workbook_read \
    "$build/src/libostrel_logical_build.a" "$build/src/libostrel_common.a" \
    "$build/src/libostrel_timing.a" -lspdlog -lfmt -lpthread

# Spread: ten sections of four subsections of ten attributes; every fifth cell empty.
# Flat: one subsection of ROWS attributes, no cell empty. Both: every seventh cell quoted
# with a comma inside, types alternating between limited and free text.
python3 - "$pdus" "$rows" "$layout" >config.csv <<'PY'
import csv, sys
pdus, rows, flat = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "flat"
out = csv.writer(sys.stdout, lineterminator="\n")
out.writerow(["Generated workbook"] + [""] * (pdus + 3))
out.writerow(["Cabinet Number", "", "", ""] + [f"10.{c // 250}.{c % 250}.1" for c in range(pdus)])
out.writerow(["CABINET TYPE", "", "", ""] + ["PDU"] * pdus)
for r in range(rows):
    section, sub, attr = (0, 0, r) if flat else (r // 40, (r // 10) % 4, r % 10)
    cells = []
    for c in range(pdus):
        if (r + c) % 5 == 0 and not flat:
            cells.append("")
        elif (r + c) % 7 == 0:
            cells.append(f"value {r}, pdu {c}")
        else:
            cells.append(f"value-{r}-{c}")
    out.writerow([f"Section {section}", f"Subsection {section}.{sub}", f"Attribute {attr}",
                  "string(64)" if r % 2 else "string"] + cells)
PY
size=$(stat -c %s config.csv)
column=$((4 + pdus / 2))

measure() { # label command... -> "label: mean s per read, peak RSS"
    local label="$1"; shift
    read -r seconds peak _ < <("$@")
    awk -v l="$label" -v s="$seconds" -v p="$peak" \
        'BEGIN { printf "  %-34s %8.4f s per read   peak RSS %6.1f MiB\n", l, s, p / 1024 }'
    echo "$seconds" >"$label.time"
}
python_read() {
    python3 -c '
import csv, resource, sys, time
path, runs = sys.argv[1], int(sys.argv[2])
start = time.perf_counter()
for _ in range(runs):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
elapsed = (time.perf_counter() - start) / runs
print(f"{elapsed:.4f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss} {len(rows)}")
' config.csv "$runs"
}

echo "workbook: $pdus PDU columns, $rows data rows ($layout), $((size / 1024)) KiB; $runs reads each"
measure job ./workbook_read job config.csv "$column" "$runs"
measure numbers ./workbook_read numbers config.csv "$column" "$runs"
measure convert ./workbook_read convert config.csv "$column" "$runs"
measure csv ./workbook_read csv config.csv "$column" "$runs"
measure python python_read
awk -v j="$(cat job.time)" -v n="$(cat numbers.time)" -v v="$(cat convert.time)" \
    -v c="$(cat csv.time)" -v p="$(cat python.time)" 'BEGIN {
    printf "  per call / our CSV read: cabinet numbers %.2f, conversion %.2f\n", n / c, v / c
    printf "  job (two reads) / our CSV read %.2f, job / Python csv %.2f\n", j / c, j / p }'
