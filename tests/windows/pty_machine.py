"""A machine played by the test on a raw pseudo-terminal that a wine prefix
of the test's own maps to COM1, for runs of kfetch.exe (or a program that
starts it) under tests/support/wine-run with standard input and output
pipes and no simulator.

Environment (ctest sets it): KFETCH_WINE_RUN, KFETCH_WINE_PREFIX (the build
tree's prefix, copied for each run), KFETCH_SOURCE."""

import os
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty
import unittest

WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
SOURCE = os.environ.get("KFETCH_SOURCE", "")
SANDBOX_SKIP = 77
# The first run may make the template prefix (about 15 s); wine on a loaded
# machine takes minutes.
RUN_S = 300.0
# Platform settings of the caller's that must not reach the run.
PLATFORM_SETTINGS = ("KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4", "KFETCH_STATUS",
                     "KFETCH_TRACE")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Machine(threading.Thread):
    """The machine's side on the pseudo-terminal's master: "*" after three
    0x01 bytes, `program` after "W", "-", CR, then silence; what came in is
    kept in `received`."""

    def __init__(self, master, program):
        super().__init__(daemon=True)
        self.master = master
        self.program = program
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
                os.write(self.master, self.program)


class MachineOnCom1(unittest.TestCase):
    """A folder with its own drive C (the message file in it) and wine
    prefix, and the pseudo-terminal that becomes COM1."""

    required = ()   # the programs the test runs, checked first

    def setUp(self):
        for path in (*self.required, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-wine-com1-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(os.path.join(self.drive_c, "Korvo"))
        os.makedirs(self.work)
        shutil.copy(os.path.join(SOURCE, "data", "windows", "Khelp.txt"), os.path.join(self.drive_c, "Korvo", "Khelp.txt"))
        # Raw, so that the line passes every byte (see test_com_port).
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)

    def tearDown(self):
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_with_machine(self, program, command, **settings):
        """Runs `command` under wine with COM1 on the pseudo-terminal while
        the machine sends `program`; the finished process and the machine.
        Skips the test where the sandbox cannot be made."""
        env = {k: v for k, v in os.environ.items() if k not in PLATFORM_SETTINGS}
        env.update(KFETCH_DRIVE_C=windows_path(self.drive_c), **settings)
        machine = Machine(self.master, program)
        machine.start()
        try:
            run = subprocess.run([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE,
                                  "--com", "1=" + os.ttyname(self.slave), "--", *command],
                                 cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=RUN_S)
        finally:
            machine.done.set()
            machine.join()
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        return run, machine
