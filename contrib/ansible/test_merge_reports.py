#!/usr/bin/env python3
# Copyright (c) 2026 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
"""merge_reports.py on two hosts' reports, as the tool writes them."""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "merge_reports.py")


def row(address, verdict="passed", **extra):
    base = {"address": address, "operation": "upgrade", "verdict": verdict,
            "status": 0 if verdict == "passed" else -1, "failureClass": "", "failure": "",
            "firstError": "", "versionsBefore": ["3.1.1"], "versionsAfter": ["3.2.0"],
            "seconds": 1.25, "restored": None, "journal": "ostrel-runs/x.jsonl"}
    base.update(extra)
    return base


class MergeReports(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def report(self, host, rows, form=1):
        path = os.path.join(self.dir.name, host + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"report": form, "tool": "0.1.0", "generated": "2026-12-18T00:00:00Z",
                       "pdus": rows}, f)
        return path

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                              cwd=self.dir.name, check=False)

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def test_two_hosts_merge_into_one_table_json_and_csv(self):
        alpha = self.report("alpha", [row("127.0.3.1"), row("127.0.3.2")])
        beta = self.report("beta", [
            row("127.0.4.1", "failed", failureClass="login_refused",
                failure="=HYPERLINK(\"x\")", versionsAfter=[], restored=True),
            row("127.0.4.2", "not_run", status=0, versionsBefore=[], versionsAfter=[])])
        r = self.run_script(alpha, beta, "--json", "merged.json", "--csv", "merged.csv")
        self.assertEqual(r.returncode, 1, r.stderr)  # one failed, one not run
        for address in ("127.0.3.1", "127.0.3.2", "127.0.4.1", "127.0.4.2"):
            self.assertIn(address, r.stdout)
        self.assertIn("4 PDUs on 2 hosts: 2 passed, 1 failed, 1 not run", r.stdout)

        with open(self.out("merged.json"), encoding="utf-8") as f:
            merged = json.load(f)
        self.assertEqual(merged["report"], 1)
        self.assertEqual(merged["sources"], [alpha, beta])
        self.assertEqual([(p["host"], p["address"], p["verdict"]) for p in merged["pdus"]],
                         [("alpha", "127.0.3.1", "passed"), ("alpha", "127.0.3.2", "passed"),
                          ("beta", "127.0.4.1", "failed"), ("beta", "127.0.4.2", "not_run")])
        self.assertEqual(merged["pdus"][2]["versionsBefore"], ["3.1.1"])

        with open(self.out("merged.csv"), encoding="utf-8", newline="") as f:
            text = f.read()
        self.assertTrue(text.startswith("host,address,operation,verdict,status,failure_class,"
                                        "failure,first_error,versions_before,versions_after,"
                                        "seconds,restored,journal\r\n"))
        cells = list(csv.reader(io.StringIO(text)))
        self.assertEqual(len(cells), 5)
        self.assertEqual(cells[1][:5], ["alpha", "127.0.3.1", "upgrade", "passed", "0"])
        self.assertEqual(cells[1][10:12], ["1.250", ""])
        failed = cells[3]
        self.assertEqual(failed[5], "login_refused")
        self.assertEqual(failed[6], "'=HYPERLINK(\"x\")")  # no formula in a spreadsheet
        self.assertEqual(failed[8:10], ["3.1.1", ""])
        self.assertEqual(failed[11], "yes")

    def test_all_passed_is_status_zero_and_a_repeated_address_is_named(self):
        alpha = self.report("alpha", [row("127.0.3.1")])
        beta = self.report("beta", [row("127.0.3.1")])
        r = self.run_script(alpha, beta)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 PDUs on 2 hosts: 2 passed, 0 failed, 0 not run", r.stdout)
        self.assertIn("In more than one row (the same address in two shares?): 127.0.3.1",
                      r.stdout)

    def test_refused_reports_write_nothing(self):
        good = self.report("alpha", [row("127.0.3.1")])
        broken = os.path.join(self.dir.name, "broken.json")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("{\"report\": 1, \"pdus\": [")
        no_rows = os.path.join(self.dir.name, "norows.json")
        with open(no_rows, "w", encoding="utf-8") as f:
            json.dump({"report": 1, "pdus": {"address": "127.0.3.9"}}, f)
        cases = [(self.report("beta", [row("127.0.4.1")], form=2), "report form 2"),
                 (self.report("gamma", [row("127.0.5.1")], form=True), "report form True"),
                 (self.report("delta", [row("127.0.6.1")], form="1"), "report form '1'"),
                 (broken, "cannot be read"),
                 (no_rows, "\"pdus\" is not a list of rows"),
                 (os.path.join(self.dir.name, "missing.json"), "cannot be read")]
        for path, why in cases:
            with self.subTest(why=why):
                r = self.run_script(good, path, "--json", "merged.json", "--csv", "merged.csv")
                self.assertEqual(r.returncode, 2)
                self.assertIn(os.path.basename(path), r.stderr)
                self.assertIn(why, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(self.out("merged.json")))
                self.assertFalse(os.path.exists(self.out("merged.csv")))


if __name__ == "__main__":
    unittest.main()
