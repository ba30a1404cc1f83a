"""kfetch.exe under wine (tests/support/wine-run, in the sandbox, a prefix of
its own) fetching a program from a machine played here on a pseudo-terminal
that the prefix maps to COM1, with standard input and output pipes: the run
ends with the summary line on standard error, and KFETCH_TRACE writes the
port trace.

Environment (ctest sets it): KFETCH_EXE, KFETCH_WINE_RUN, KFETCH_WINE_PREFIX,
KFETCH_SOURCE (as for test_plain_mode)."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty
import unittest

from test_plain_mode import EXE, SANDBOX_SKIP, SOURCE, TEMPLATE, WINE_RUN, windows_path

RUN_S = 120.0
PROGRAM = bytes([0x05]) + bytes((i * 37 + 11) & 0x7F for i in range(1, 300))


def play_machine(fd, program, done):
    """The machine's side: three 0x01, "*", then "W", "-", CR, then the
    program, then silence."""
    seen = b""
    deadline = time.monotonic() + RUN_S
    def read_until(wanted):
        nonlocal seen
        while wanted not in seen and time.monotonic() < deadline and not done.is_set():
            if select.select([fd], [], [], 0.2)[0]:
                try:
                    seen += os.read(fd, 64)
                except OSError:
                    return False
        return wanted in seen
    if read_until(b"\x01\x01\x01"):
        os.write(fd, b"*")
        if read_until(b"W-\r"):
            os.write(fd, program)


class LineWatchUnderWine(unittest.TestCase):
    def setUp(self):
        for path in (EXE, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-watch-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(os.path.join(self.drive_c, "Korvo"))
        os.makedirs(self.work)
        shutil.copy(os.path.join(SOURCE, "data", "Khelp.txt"), os.path.join(self.drive_c, "Korvo", "Khelp.txt"))
        # A raw pseudo-terminal of this test's own (see test_com_port).
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)

    def tearDown(self):
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_summary_line_and_trace_of_a_transfer(self):
        trace = os.path.join(self.folder, "trace.txt")
        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c), KFETCH_TRACE=windows_path(trace))
        for name in ("KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4", "KFETCH_STATUS"):
            env.pop(name, None)
        done = threading.Event()
        machine = threading.Thread(target=play_machine, args=(self.master, PROGRAM, done), daemon=True)
        machine.start()
        try:
            run = subprocess.run([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE,
                                  "--com", "1=" + os.ttyname(self.slave), "--", EXE, "OUT.TXT", "COM1:", "9600"],
                                 cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=RUN_S)
        finally:
            done.set()
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        errors = run.stderr.decode("utf-8", errors="replace").splitlines()
        self.assertEqual(run.returncode, 1, "\n".join(errors))
        with open(os.path.join(self.work, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)
        summary = [line for line in errors if line.startswith("kfetch: COM1: ")]
        self.assertEqual(len(summary), 1, errors)
        self.assertRegex(summary[0], r"^kfetch: COM1: 9600 7O1 \S+: %d bytes received in \d+\.\d s, "
                                     r"line errors: none$" % (len(PROGRAM) + 1))
        with open(trace) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("0.000000 host trace started "), lines[:3])
        self.assertTrue(lines[-1].endswith(" host run ends, exit status 1"), lines[-3:])
        text = "\n".join(line.split(" ", 1)[1] for line in lines)
        for expected in ["host COM1 opened ", ": line set to 9600 bit/s, 7 data bits, odd parity, 1 stop bit",
                         "out 03F8 01 COM1.THR x3", "in 03FD 60 COM1.LSR x32700"]:
            self.assertIn(expected, text)
        received = [int(m.group(1), 16) for m in re.finditer(r"^in 03FD 61 COM1.LSR\nin 03F8 ([0-9A-F]{2}) COM1.RBR$",
                                                              text, re.M)]
        self.assertEqual(bytes(received), b"*" + PROGRAM)


if __name__ == "__main__":
    unittest.main()
