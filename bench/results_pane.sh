#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# The results pane with LINES lines (default 100000): the real window (bench/results_pane.cpp
# on BUILD_DIR's libraries, Qt's offscreen platform), its resident memory before and after
# the lines reach the pane, the time they take to arrive, and the filter switches over them.
# Beside it, in processes of their own, the record alone and a bare QPlainTextEdit with the
# same lines (what the pane held before it kept a record). No PDU is contacted.
#   bench/results_pane.sh [BUILD_DIR] [LINES]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
lines="${2:-100000}"
[ -f "$build/src/libostrel_window.a" ] || { echo "no libraries in $build (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
layers=""
for layer in window cli operations logical_build interface clients common timing; do
    layers="$layers $build/src/libostrel_$layer.a"
done
g++ -std=c++20 -O2 -fPIC -I"$here/src" $(pkg-config --cflags Qt6Widgets) \
    "$here/bench/results_pane.cpp" -o results_pane $layers \
    $(pkg-config --libs Qt6Widgets xcb libcurl netsnmp libssh openssl libedit) \
    -lspdlog -lfmt -lpthread -ldl
for mode in window record plain; do
    QT_QPA_PLATFORM=offscreen ./results_pane "$mode" "$lines" 2>/dev/null
done
