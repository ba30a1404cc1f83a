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
import threading
import time
import tty
import unittest

from pty_machine import Machine, MachineOnCom1, PLATFORM_SETTINGS, RUN_S, SANDBOX_SKIP, TEMPLATE, WINE_RUN, windows_path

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

    def run_floor_of_two_lines(self, programs, extra=()):
        """kfetch-floor.exe --floor with two lines, on the pseudo-terminals
        of COM1 and COM2, a machine with no box on each.  Each machine answers
        the wake-up only once both have been woken: the lines run side by
        side, or neither answers (and the runs end as no-answer).  Returns
        the finished process and the machines."""
        with open(os.path.join(self.work, "hall.floor"), "w") as f:
            # The second line's kfetch gets the device of its COM3 as its own
            # setting (KFETCH_COM3=COM2), which the first line's does not.
            f.write('line COM1\nmachine - "Rib 1" timeout %d\nline COM3 device COM2\nmachine - "Rib 2" timeout %d\n'
                    % (2 * RUN_S, 2 * RUN_S))
        master2, slave2 = os.openpty()
        tty.setraw(slave2)
        self.addCleanup(os.close, master2)
        self.addCleanup(os.close, slave2)
        # wine may take minutes to start the second kfetch.exe on a loaded machine.
        both_woken = threading.Barrier(2, timeout=2 * RUN_S)
        machines = [GatedMachine(self.master, programs[0], both_woken),
                    GatedMachine(master2, programs[1], both_woken)]
        for m in machines:
            m.start()
        env = {k: v for k, v in os.environ.items() if k not in PLATFORM_SETTINGS}
        env.update(KFETCH_DRIVE_C=windows_path(self.drive_c))
        try:
            run = subprocess.run([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE,
                                  "--com", "1=" + os.ttyname(self.slave), "--com", "2=" + os.ttyname(slave2), "--",
                                  FLOOR, "--floor", "hall.floor", *extra],
                                 cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=4 * RUN_S)
        finally:
            both_woken.abort()
            for m in machines:
                m.done.set()
                m.join()
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        return run, machines

    def test_a_floor_of_two_lines_side_by_side(self):
        programs = [PROGRAM + b"rib 1", PROGRAM + b"rib 2"]
        run, machines = self.run_floor_of_two_lines(programs, ["--jobs", "2"])
        out = run.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        self.assertEqual(run.returncode, 0, out + run.stderr.decode(errors="replace"))
        self.assertTrue(all(m.woken for m in machines), out)
        with open(os.path.join(self.work, "kfetch-floor.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([(r["name"], r["port"], r["outcome"]) for r in rows],
                         [("Rib 1", "COM1:", "saved"), ("Rib 2", "COM3:", "saved")])
        for row, data, stem in zip(rows, programs, ("Rib_1", "Rib_2")):
            name = row["file"].replace("\\", "/").rsplit("/", 1)[-1]
            self.assertRegex(name, r"^%s-\d{8}-\d{6}\.TXT$" % stem)
            with open(os.path.join(self.work, name), "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertIn("2 of 2 saved\n", out)

    def test_the_archive_needs_git(self):
        # The archive runs Git for Windows, which this wine prefix has not
        # (and cannot run here): the floor's --archive is refused in one
        # line before any machine is woken.  The archive itself is tested
        # against Debian's git (tests/floor/git, tests/e2e).
        run, machines = self.run_floor_of_two_lines([PROGRAM, PROGRAM], ["--archive", "archive"])
        err = run.stderr.decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(run.returncode, 2, err)
        self.assertRegex(err, r"^kfetch-floor: the archive .*\\archive needs the git program, and git is not on PATH")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertFalse(any(m.received for m in machines))
        self.assertFalse(os.path.exists(os.path.join(self.work, "archive")))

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


class GatedMachine(Machine):
    """A machine that answers its wake-up only once the other machine of the
    barrier has been woken too."""

    def __init__(self, master, program, barrier):
        super().__init__(master, program)
        self.barrier = barrier
        self.woken = False

    def run(self):
        answered = sent = False
        deadline = time.monotonic() + 4 * RUN_S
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
                self.woken = True
                try:
                    self.barrier.wait()
                except threading.BrokenBarrierError:
                    return
                os.write(self.master, b"*")
            if answered and not sent and b"W-\r" in self.received:
                sent = True
                os.write(self.master, self.program)


if __name__ == "__main__":
    unittest.main()
