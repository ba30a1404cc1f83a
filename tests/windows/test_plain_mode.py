"""kfetch.exe under wine (tests/support/wine-run, in the sandbox, a prefix of
its own in a temporary folder) in plain mode: standard input and output are
pipes.  With no parameter it shows the usage text from the message file, or
says that the message file is missing, and ends with status 1.

Environment (ctest sets it): KFETCH_EXE (kfetch.exe), KFETCH_WINE_RUN (the
runner), KFETCH_WINE_PREFIX (the build tree's prefix, copied for each run),
KFETCH_SOURCE (the source tree, for data/Khelp.txt)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

EXE = os.environ.get("KFETCH_EXE", "")
WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
SOURCE = os.environ.get("KFETCH_SOURCE", "")
RUN_S = 120.0       # the first run may make the template prefix (about 15 s)
SANDBOX_SKIP = 77
MISSING_MESSAGE_FILE = "C:\\Korvo\\Khelp.txt not found !"


def usage_lines():
    """The non-empty lines of message 3 (the usage text) of the shipped message file."""
    with open(os.path.join(SOURCE, "data", "Khelp.txt"), "rb") as f:
        lines = f.read().split(b"\x1a", 1)[0].decode("cp437").split("\r\n")
    start = lines.index("[3]") + 1
    end = lines.index("[4]", start)
    return [line.strip() for line in lines[start:end] if line.strip()]


def windows_path(path):
    """The path as the program sees it under wine (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


class PlainMode(unittest.TestCase):
    def setUp(self):
        for path in (EXE, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-plain-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(self.work)

    def tearDown(self):
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_kfetch(self):
        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c))
        for name in ("KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4"):
            env.pop(name, None)
        run = subprocess.run([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE, "--", EXE],
                             cwd=self.work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=RUN_S)
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        return run.returncode, run.stdout.decode("utf-8", errors="replace")

    def test_without_parameters(self):
        # (message file present, lines that must be shown, text that must not be)
        cases = [
            (True, usage_lines(), MISSING_MESSAGE_FILE),
            (False, [MISSING_MESSAGE_FILE], usage_lines()[0]),
        ]
        for present, shown, absent in cases:
            with self.subTest(message_file=present):
                korvo = os.path.join(self.drive_c, "Korvo")
                shutil.rmtree(korvo, ignore_errors=True)
                if present:
                    os.makedirs(korvo)
                    shutil.copy(os.path.join(SOURCE, "data", "Khelp.txt"), os.path.join(korvo, "Khelp.txt"))
                status, out = self.run_kfetch()
                flat = re.sub(r"[ \t]+", " ", out)
                for line in shown:
                    self.assertIn(re.sub(r"[ \t]+", " ", line), flat)
                self.assertNotIn(absent, out)
                self.assertEqual(status, 1, out)
                self.assertEqual(os.listdir(self.work), [])


if __name__ == "__main__":
    unittest.main()
