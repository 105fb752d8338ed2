#!/usr/bin/env python3
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
"""Merges the JSON run reports of several control hosts into one table.

Each report is the file `ostrel-upgrade-tool --report HOST.json` wrote on one control
host; the host is the file name without ".json". Prints one line per PDU (host, address,
operation, verdict, status, failure) and the totals, and writes the merged rows as JSON
(the tool's report form with a "host" member added to each row and "sources" listing the
reports) and, when asked, as CSV (the tool's columns after "host").

    merge_reports.py [--json merged.json] [--csv merged.csv] REPORT.json...

Exit status: 0 when every PDU passed, 1 when one failed or did not run, 2 when a report
cannot be read or is not of form 1 (nothing is written then).
"""

import argparse
import csv
import datetime
import io
import json
import os
import sys

REPORT_FORM = 1
COLUMNS = ["address", "operation", "verdict", "status", "failureClass", "failure",
           "firstError", "versionsBefore", "versionsAfter", "seconds", "restored", "journal"]
# The tool's CSV header names of the same columns.
CSV_HEADER = ["host", "address", "operation", "verdict", "status", "failure_class", "failure",
              "first_error", "versions_before", "versions_after", "seconds", "restored",
              "journal"]


class ReportError(Exception):
    pass


def read_report(path):
    """The rows of one report, each with its host; ReportError when it is unusable."""
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ReportError(f"{path}: cannot be read: {e}") from e
    if not isinstance(report, dict) or "report" not in report:
        raise ReportError(f"{path}: not a run report (no \"report\" member)")
    if report["report"] != REPORT_FORM or isinstance(report["report"], bool):
        raise ReportError(f"{path}: report form {report['report']!r}, this script reads "
                          f"form {REPORT_FORM} only")
    rows = report.get("pdus")
    if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
        raise ReportError(f"{path}: \"pdus\" is not a list of rows")
    host = os.path.basename(path)
    host = host[:-len(".json")] if host.endswith(".json") else host
    return [dict({"host": host}, **row) for row in rows]


def merge(paths):
    rows = []
    for path in paths:
        rows.extend(read_report(path))
    return rows


def cell(key, value):
    """A CSV cell as the tool writes it: lists joined with ';', seconds with three
    decimals, restored as yes/no/empty, and text a spreadsheet would take for a formula
    behind an apostrophe."""
    if key == "restored":
        return "" if value is None else "yes" if value else "no"
    if key == "seconds":
        return f"{float(value or 0):.3f}"
    if key == "status":
        return str(value if value is not None else "")
    if isinstance(value, list):
        value = ";".join(str(v) for v in value)
    text = "" if value is None else str(value)
    if text[:1] in ("=", "+", "-", "@", "\t", "\r"):
        text = "'" + text
    return text


def csv_text(rows):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(CSV_HEADER)
    for row in rows:
        writer.writerow([cell(key, row.get(key)) for key in ["host"] + COLUMNS])
    return out.getvalue()


def json_text(rows, sources):
    generated = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    merged = {"report": REPORT_FORM, "generated": generated, "sources": sources, "pdus": rows}
    return json.dumps(merged, indent=2) + "\n"


def table_text(rows):
    headers = ["host", "address", "operation", "verdict", "status", "failure"]
    lines = [[str(row.get(h, "")) for h in headers[:-1]] + [str(row.get("failure", ""))[:60]]
             for row in rows]
    widths = [max([len(h)] + [len(line[i]) for line in lines]) for i, h in enumerate(headers)]
    text = ""
    for line in [headers] + lines:
        text += "  ".join(v.ljust(w) for v, w in zip(line, widths)).rstrip() + "\n"
    counts = {v: sum(1 for r in rows if r.get("verdict") == v)
              for v in ("passed", "failed", "not_run")}
    hosts = len({r["host"] for r in rows})
    text += (f"{len(rows)} PDUs on {hosts} hosts: {counts['passed']} passed, "
             f"{counts['failed']} failed, {counts['not_run']} not run\n")
    addresses = [r.get("address") for r in rows]
    twice = sorted({a for a in addresses if addresses.count(a) > 1})
    if twice:
        text += "In more than one row (the same address in two shares?): " + ", ".join(twice) + "\n"
    return text


def write(path, text):
    # Written whole, then moved into place: a reader never sees half a table.
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(temp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Merges the JSON run reports of several "
                                                 "control hosts into one table.")
    parser.add_argument("reports", nargs="+", help="the hosts' reports, HOST.json")
    parser.add_argument("--json", help="write the merged rows as JSON to this file")
    parser.add_argument("--csv", help="write the merged rows as CSV to this file")
    args = parser.parse_args(argv)
    try:
        rows = merge(args.reports)
    except ReportError as e:
        print(f"merge_reports: {e}", file=sys.stderr)
        return 2
    sys.stdout.write(table_text(rows))
    if args.json:
        write(args.json, json_text(rows, args.reports))
    if args.csv:
        write(args.csv, csv_text(rows))
    return 0 if all(r.get("verdict") == "passed" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
