# Copyright (c) 2027 The Ostrel Upgrade Tool developers.
# SPDX-License-Identifier: MIT
"""scripts/check-layers on small trees: each include judged by the file it lands on."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def run_check(root):
    return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)],
                          capture_output=True, text=True, check=False)


class CheckLayers(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        return root

    # The headers every case can include.
    BASE = {
        "src/ostrel/common/timing.h": "",
        "src/ostrel/common/result.h": "",
        "src/ostrel/clients/sshClient.h": "",
        "src/cli/cliOptions.h": "",
        "sim/pduState.h": "",
    }

    def test_cases(self):
        cases = [
            # (including file, include, refused)
            ("src/ostrel/clients/a.cpp", "ostrel/common/result.h", False),
            ("src/ostrel/clients/a.cpp", "../common/result.h", False),
            ("src/ostrel/common/a.cpp", "ostrel/clients/sshClient.h", True),
            ("src/ostrel/common/a.cpp", "../../cli/cliOptions.h", True),
            ("src/ostrel/common/a.cpp", "../clients/sshClient.h", True),
            ("src/cli/a.cpp", "../ostrel/clients/sshClient.h", False),
            ("src/ostrel/common/a.cpp", "cliOptions.h", False),  # no such file beside it
            ("sim/a.cpp", "pduState.h", False),
            ("sim/a.cpp", "ostrel/common/timing.h", False),
            ("sim/a.cpp", "../src/ostrel/common/timing.h", False),
            ("sim/a.cpp", "../src/ostrel/common/result.h", True),
            ("sim/a.cpp", "ostrel/common/result.h", True),
        ]
        for source, included, refused in cases:
            with self.subTest(source=source, included=included):
                files = dict(self.BASE)
                files[source] = f'#include "{included}"\n'
                result = run_check(self.tree(files))
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout)
                if refused:
                    self.assertIn(f"{source}: ", result.stdout)
                    self.assertIn(included, result.stdout)

    def test_the_project_itself_passes(self):
        result = run_check(SCRIPT.parents[1])
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
