#!/usr/bin/env python3
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
#
# Samples a process and its descendants every INTERVAL seconds until it ends and prints
# one JSON line of peaks: the summed private memory (Private_Dirty + Private_Clean of
# smaps_rollup, KiB) of the process and its descendants, the largest of one descendant,
# the process's own, its open descriptors and the highest number among them, those of
# the whole tree, the most workers alive at once, the process's threads, and its CPU
# seconds with those of its ended children at the last sample (cpuSeconds). Shared
# library pages are not private, so the workers (the same executable) add only what they
# own.
#   proc_sampler.py PID [INTERVAL]
import json
import os
import sys
import time


def children_of():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def descendants(pid, kids):
    found, todo = [], list(kids.get(pid, []))
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(kids.get(p, []))
    return found


def is_worker(pid):
    # A child between its clone and its exec still shares the program's memory, and
    # would count it twice; only a started worker carries its marker argument.
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--ostrel-worker" in f.read()
    except OSError:
        return False


def private_kib(pid):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Dirty:", "Private_Clean:")):
                    total += int(line.split()[1])
    except OSError:
        return 0
    return total


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def highest_fd(pid):
    try:
        return max((int(fd) for fd in os.listdir(f"/proc/{pid}/fd")), default=0)
    except (OSError, ValueError):
        return 0


def threads(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    # utime, stime, cutime and cstime: fields 14 to 17 of stat, 11 to 14 after the name.
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(t) for t in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    pid = int(sys.argv[1])
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 0.05
    peak = {"treePrivateKiB": 0, "ownPrivateKiB": 0, "largestChildPrivateKiB": 0,
            "ownOpenFiles": 0, "ownHighestFd": 0, "treeOpenFiles": 0, "children": 0,
            "threads": 0}
    while running(pid):
        kids = [k for k in descendants(pid, children_of()) if is_worker(k)]
        own = private_kib(pid)
        child = [private_kib(k) for k in kids]
        now = {"treePrivateKiB": own + sum(child), "ownPrivateKiB": own,
               "largestChildPrivateKiB": max(child, default=0),
               "ownOpenFiles": open_files(pid), "ownHighestFd": highest_fd(pid),
               "treeOpenFiles": open_files(pid) + sum(open_files(k) for k in kids),
               "children": len(kids), "threads": threads(pid)}
        for key, value in now.items():
            peak[key] = max(peak[key], value)
        peak["cpuSeconds"] = max(peak.get("cpuSeconds", 0.0), cpu_seconds(pid))
        time.sleep(interval)
    print(json.dumps(peak))


if __name__ == "__main__":
    main()
