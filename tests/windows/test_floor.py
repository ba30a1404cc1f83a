"""kfetch-floor.exe driving kfetch.exe under wine (tests/support/wine-run, in
the sandbox, a prefix of its own): COM1 is mapped to a pseudo-terminal made
here, with no switch box, and this side plays the machine on it (the
wake-up answered with "*", the request with the program).  One cheap run:
the program saved byte for byte, its CSV row, status 0; and a floor file
read and printed (--check) as the Windows host reads it.

Environment (ctest sets it): KFETCH_FLOOR_EXE (kfetch-floor.exe, with
kfetch.exe beside it), and those of pty_machine."""

import csv
import os
import select
import signal
import subprocess
import time
import unittest

from pty_machine import MachineOnCom1, RUN_S, SANDBOX_SKIP, TEMPLATE, WINE_RUN, windows_path

FLOOR = os.environ.get("KFETCH_FLOOR_EXE", "")
PROGRAM = b"\x02" + bytes(range(32, 127)) * 2 + b"\r\nEND"


class FloorUnderWine(MachineOnCom1):
    required = (FLOOR,)

    def test_one_machine_on_com1_without_a_box(self):
        run, machine = self.run_with_machine(
            PROGRAM, [FLOOR, "--answer-timeout", "30", "--into", windows_path(self.work), "-"])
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

    def test_floor_file_check(self):
        # As Notepad writes it: a byte order mark and CR LF.
        with open(os.path.join(self.work, "hall.floor"), "wb") as f:
            f.write("\ufeff# hall B\r\nline COM1 box /1 settle 200\r\nmachine M1 \"Gr\u00f6\u00dfe 7\"\r\n"
                    "line COM7 device rfc2217://knit-box:2001\r\nmachine - \"Rib 2\" timeout 90\r\n"
                    .encode("utf-8"))
        with open(os.path.join(self.work, "bad.floor"), "wb") as f:
            f.write(b"line COM1\r\nmachine M1 x\r\n")
        run, _ = self.run_with_machine(b"", [FLOOR, "--floor", "hall.floor", "--check"])
        out = run.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode(errors="replace"))
        self.assertIn("line COM1 speed 9600 box /1 settle 200", out)
        self.assertIn('machine M1 "Gr\u00f6\u00dfe 7"  # Grosse_7.TXT\n', out)
        self.assertIn("line COM7 device rfc2217://knit-box:2001 speed 9600  # kfetch's COM1\n", out)
        self.assertIn('machine - "Rib 2" timeout 90  # Rib_2.TXT\n', out)
        run, _ = self.run_with_machine(b"", [FLOOR, "--floor", "bad.floor", "--check"])
        err = run.stderr.decode(errors="replace")
        self.assertEqual(run.returncode, 2, err)
        self.assertIn("kfetch-floor: bad.floor:2: position M1 needs a switch box", err)
        self.assertEqual(run.stdout, b"")


    def test_killed_floor_takes_its_kfetch_along(self):
        # kfetch-floor.exe killed outright while kfetch.exe waits for a machine
        # that never answers: the job object ends kfetch.exe too, so nothing
        # is left holding COM1.
        run = subprocess.Popen([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE,
                                "--com", "1=" + os.ttyname(self.slave), "--", FLOOR, "--answer-timeout", "300",
                                "--into", windows_path(self.work), "-"],
                               cwd=self.work, env=dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c)),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            received = b""
            deadline = time.monotonic() + RUN_S
            while b"\x01\x01\x01" not in received:
                self.assertIsNone(run.poll(), "kfetch-floor.exe ended early")
                self.assertLess(time.monotonic(), deadline, "no wake-up on COM1")
                if select.select([self.master], [], [], 0.2)[0]:
                    received += os.read(self.master, 256)
            floor = self.windows_processes("kfetch-floor.exe")
            self.assertEqual(len(floor), 1, floor)
            self.assertEqual(len(self.windows_processes("kfetch.exe")), 1)
            os.kill(floor[0], signal.SIGKILL)
            deadline = time.monotonic() + RUN_S
            while self.windows_processes("kfetch.exe"):
                self.assertLess(time.monotonic(), deadline, "kfetch.exe outlived kfetch-floor.exe")
                time.sleep(0.2)
        finally:
            if run.poll() is None:
                run.kill()
            out, err = run.communicate()
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + err.decode(errors="replace").strip())

    def windows_processes(self, name):
        """The process ids of this test's wine processes running `name` (its
        prefix in their environment)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            program = words[0].replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower() if words else b""
            if program == name.encode() and b"WINEPREFIX=" + self.prefix.encode() in environment:
                found.append(int(pid))
        return found


if __name__ == "__main__":
    unittest.main()
