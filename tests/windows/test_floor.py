"""kfetch-floor.exe driving kfetch.exe under wine (tests/support/wine-run, in
the sandbox, a prefix of its own): COM1 is mapped to a pseudo-terminal made
here, with no switch box, and this side plays the machine on it (the
wake-up answered with "*", the request with the program).  One cheap run:
the program saved byte for byte, its CSV row, status 0.

Environment (ctest sets it): KFETCH_FLOOR_EXE (kfetch-floor.exe, with
kfetch.exe beside it), KFETCH_WINE_RUN, KFETCH_WINE_PREFIX (the build
tree's prefix, copied for the run), KFETCH_SOURCE."""

import csv
import os
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty
import unittest

FLOOR = os.environ.get("KFETCH_FLOOR_EXE", "")
WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
SOURCE = os.environ.get("KFETCH_SOURCE", "")
RUN_S = 150.0       # the first run may make the template prefix (about 15 s)
SANDBOX_SKIP = 77
PROGRAM = b"\x02" + bytes(range(32, 127)) * 2 + b"\r\nEND"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Machine(threading.Thread):
    """The machine's side on the pseudo-terminal's master: "*" after three
    0x01 bytes, the program after "W", "-", CR; what came in is kept."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.received = b""
        self.done = threading.Event()

    def run(self):
        answered = sent = False
        deadline = time.monotonic() + RUN_S
        while not self.done.is_set() and time.monotonic() < deadline:
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                self.received += os.read(self.master, 256)
            except OSError:
                time.sleep(0.1)
                continue
            if not answered and b"\x01\x01\x01" in self.received:
                answered = True
                os.write(self.master, b"*")
            if answered and not sent and b"W-\r" in self.received:
                sent = True
                os.write(self.master, PROGRAM)


class FloorUnderWine(unittest.TestCase):
    def setUp(self):
        for path in (FLOOR, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-floor-wine-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(os.path.join(self.drive_c, "Korvo"))
        os.makedirs(self.work)
        shutil.copy(os.path.join(SOURCE, "data", "Khelp.txt"), os.path.join(self.drive_c, "Korvo", "Khelp.txt"))
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)

    def tearDown(self):
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_one_machine_on_com1_without_a_box(self):
        machine = Machine(self.master)
        machine.start()
        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c))
        for name in ("KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4"):
            env.pop(name, None)
        command = [WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE, "--com", "1=" + os.ttyname(self.slave),
                   "--", FLOOR, "--answer-timeout", "30", "--into", windows_path(self.work), "-"]
        try:
            run = subprocess.run(command, cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=RUN_S)
        finally:
            machine.done.set()
            machine.join()
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        out = run.stdout.decode("utf-8", errors="replace")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode(errors="replace"))
        self.assertTrue(machine.received.startswith(b"\x01\x01\x01"), machine.received)
        with open(os.path.join(self.work, "kfetch-floor.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual((row["port"], row["box"], row["machine"], row["outcome"], row["bytes"]),
                         ("COM1:", "", "-", "saved", str(len(PROGRAM))))
        name = row["file"].replace("\\", "/").rsplit("/", 1)[-1]
        self.assertRegex(name, r"^COM1-\d{8}-\d{6}\.TXT$")
        with open(os.path.join(self.work, name), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)
        self.assertIn("-: saved %d bytes" % len(PROGRAM), out)


if __name__ == "__main__":
    unittest.main()
