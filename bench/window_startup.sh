#!/usr/bin/env bash
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Start-up of window mode under Xvfb, from launch to the first painted frame of the main
# window (OSTREL_FIRST_FRAME_REPORT), and its resident memory at that moment, against
# command-line mode from launch to its first "Command: " prompt. RUNS of each (default 5).
# No PDU is contacted.
#   bench/window_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/release}" && pwd)"
runs="${2:-5}"
tool="$build/bin/ostrel-upgrade-tool"
[ -x "$tool" ] || { echo "build $build first" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$tool" "$runs" <<'PY'
import os, subprocess, sys, time
tool, runs = sys.argv[1], int(sys.argv[2])

def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0

def start_until(args, marker, env):
    began = time.monotonic()
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    seen = b""
    while marker not in seen:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            raise SystemExit(f"{args[1:]} ended before {marker!r}")
        seen += chunk
    took = time.monotonic() - began
    memory = rss_mib(p.pid)
    p.kill()
    p.wait()
    return took, memory

env = dict(os.environ, OSTREL_FIRST_FRAME_REPORT="1")
env.pop("QT_QPA_PLATFORM", None)
for kind, args, marker in (("window", [tool], b"first frame painted"),
                           ("command line", [tool, "--nogui"], b"Command: ")):
    results = [start_until(args, marker, env) for _ in range(runs)]
    times = sorted(t for t, _ in results)
    memory = max(m for _, m in results)
    print(f"{kind:12s}: median {times[len(times) // 2]:.3f} s (min {times[0]:.3f}, "
          f"max {times[-1]:.3f}) to {marker.decode().strip()!r}, RSS {memory:.1f} MiB")
PY
