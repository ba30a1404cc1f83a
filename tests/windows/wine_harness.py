"""Runs kfetch.exe under wine (tests/support/wine-run) in a terminal of its
own (a private tmux server, 80 x 25) against the Linux kfetch-sim, each run
in a temporary folder with its own drive C and its own wine prefix, copied
from the build tree's prefix (made once, shared by the whole test run).  The
Linux end-to-end harness (tests/e2e/harness.py) gives the folder, the
simulator, the screen reader and the waits; only the start of the program
differs.

COM1 of a run is the simulator's pseudo-terminal, mapped in the run's own
prefix (a new pseudo-terminal for every run: wine cannot set up one that an
earlier run left configured); COM2..COM4 are unmapped.  Wine writes
megabytes of its own to standard error when a mapped pseudo-terminal
closes: it goes to a file that no test reads whole.

Environment (ctest sets it): KFETCH_EXE (kfetch.exe), KFETCH_SIM (kfetch-sim
built for Linux), KFETCH_FAULT_PROBE (fault_probe.exe), KFETCH_WINE_RUN,
KFETCH_WINE_PREFIX (the prefix to copy), KFETCH_SOURCE."""

import os
import shlex
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

import harness  # noqa: E402  (the Linux end-to-end harness, found above)
from harness import E2ETest, Kfetch, require_sandbox  # noqa: E402

# The message file that the Windows package ships, in every run's drive C.
harness.MESSAGE_FILE = os.path.join(harness.SOURCE, "data", "windows", "Khelp.txt")

EXE = os.environ.get("KFETCH_EXE", "")
WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
FAULT_PROBE = os.environ.get("KFETCH_FAULT_PROBE", "")
SANDBOX_SKIP = 77

# A run's start copies the prefix, maps COM1 and starts wine: a few seconds
# here, more on a busy machine, and the first run of a build tree makes the
# template prefix (about 15 s); on two loaded cores a wine run took minutes.
START_S = 300.0
# kfetch's own 2 s closing wait and the end of its wine process.
EXIT_S = 30.0
# A screen that shows no change for this long has been drawn.
SETTLE_S = 0.2

KFETCH_SETTINGS = ["KFETCH_PORTS", "KFETCH_DRIVE_C"] + harness.PORT_DEVICES


def windows_path(path):
    """The path as a program under wine sees it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


def wine_command(ws, *args, com1=None):
    """wine-run with the run's own prefix (copied from the template), COM1
    mapped to com1 when given, then kfetch.exe ARGS."""
    command = [WINE_RUN, "--prefix", ws.path("prefix"), "--from", TEMPLATE]
    if com1:
        command += ["--com", "1=" + com1]
    return command + ["--", EXE, *map(str, args)]


def wine_environment(ws, env=None):
    """kfetch's settings for a run in ws: drive C of ws, nothing else unless
    env gives it (a COM port is what the prefix maps, never a host device)."""
    settings = {"KFETCH_DRIVE_C": windows_path(ws.drive_c)}
    settings.update(env or {})
    ports = settings.get("KFETCH_PORTS", "host")
    if ports != "host" and not ports.startswith("bus:tcp:127.0.0.1:"):
        raise ValueError("unsafe KFETCH_PORTS=%s" % ports)
    return settings


def stop_prefix(ws):
    """Ends every program and the server of the run's prefix."""
    subprocess.run([WINE_RUN, "--prefix", ws.path("prefix"), "--stop"], timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class WineKfetch(Kfetch):
    """kfetch.exe ARGS under wine-run, started at once in a new tmux server
    (80 x 25), in C:\\WORK of ws.  After the program ends the pane writes its
    exit status to a file and stays open, so that its last screen can be read."""

    def __init__(self, test, ws, *args, com1=None, env=None, size=(80, 25)):
        require_sandbox()
        self.ws = ws
        self.socket = ws.path("tmux")
        self.status_path = ws.path("status")
        self.pid_path = ws.path("no-pid")
        self.errors_path = ws.path("wine-errors.txt")
        settings = wine_environment(ws, env)
        script = ["cd %s" % shlex.quote(ws.work), "unset ENV", "export LC_ALL=C.UTF-8"]
        script += ["unset %s" % name for name in KFETCH_SETTINGS]
        script += ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(settings.items())]
        script.append("%s 2>%s" % (" ".join(map(shlex.quote, wine_command(ws, *args, com1=com1))),
                                   shlex.quote(self.errors_path)))
        script.append("echo $? > %s.tmp; mv %s.tmp %s" % ((shlex.quote(self.status_path),) * 3))
        script.append("exec sleep 3600")
        script_path = ws.write("run.sh", ("\n".join(script) + "\n").encode())
        test.addCleanup(self.close)
        self._tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", "e2e",
                   "sh %s" % shlex.quote(script_path), ";", "set", "-sg", "escape-time", "10")

    def close(self):
        self._tmux("kill-server", check=False)
        stop_prefix(self.ws)

    def _details(self):
        """The screen, and what wine said on stderr and whether the run ended:
        a screen that stays blank tells nothing by itself."""
        said = "(nothing)"
        if os.path.exists(self.errors_path):
            with open(self.errors_path, "rb") as f:
                said = f.read()[-3000:].decode(errors="replace") or "(nothing)"
        ended = "ended, status file present" if os.path.exists(self.status_path) else "still running"
        return super()._details() + "\n--- wine's stderr ---\n" + said + "\n--- the run: " + ended

    def wait_exit(self, timeout=EXIT_S):
        return super().wait_exit(timeout)

    def wait_screen(self, accept, what, timeout=harness.SLACK_S):
        """Waits until accept(screen) holds on a screen that has settled (the
        same a moment later): wine's console draws a page row by row, so a
        new page may show under the old prompt for a while."""
        def probe():
            shown = self.screen()
            if not accept(shown):
                return None
            time.sleep(SETTLE_S)
            again = self.screen()
            return again if again.text() == shown.text() else None
        return harness.wait_until(probe, timeout, what, self._details)

    def provoke_fault(self):
        """An access violation in the running kfetch.exe (fault_probe.exe)."""
        with open(self.ws.path("fault-probe.txt"), "wb") as out:
            probe = subprocess.run([WINE_RUN, "--prefix", self.ws.path("prefix"), "--", FAULT_PROBE, "kfetch.exe"],
                                   stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
        with open(self.ws.path("fault-probe.txt"), "rb") as f:
            said = f.read().decode(errors="replace")
        if probe.returncode != 0:
            raise AssertionError("fault_probe failed (status %d): %s" % (probe.returncode, said[-2000:]))


class PipedKfetch:
    """kfetch.exe ARGS under wine-run with standard input and output pipes
    (plain mode): its output is gathered as it comes, keys are written to
    its input.  Wine's server may keep the output pipe open after the
    program ends, so the end is the process's, not the pipe's."""

    def __init__(self, test, ws, *args, com1=None, env=None):
        require_sandbox()
        self.ws = ws
        environment = {k: v for k, v in os.environ.items() if k not in KFETCH_SETTINGS}
        environment.update(wine_environment(ws, env))
        self.output = b""
        self.changed = threading.Condition()
        test.addCleanup(self.close)
        with open(ws.path("wine-errors.txt"), "wb") as errors:
            self.proc = subprocess.Popen(wine_command(ws, *args, com1=com1), cwd=ws.work, env=environment,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while chunk := os.read(fd, 65536):
            with self.changed:
                self.output += chunk
                self.changed.notify_all()

    def text(self):
        with self.changed:
            return self.output.decode("utf-8", errors="replace")

    def wait_for(self, needle, timeout=START_S):
        with self.changed:
            if not self.changed.wait_for(lambda: needle.encode() in self.output, timeout):
                raise AssertionError("gave up after %.0f s waiting for %r in:\n%s" % (timeout, needle, self.text()))

    def send(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def wait_exit(self, timeout=EXIT_S):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("kfetch.exe did not end:\n" + self.text())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        stop_prefix(self.ws)


class WineE2ETest(E2ETest):
    """Base of the end-to-end tests under wine: a folder per test, the
    Linux simulator, kfetch.exe in tmux or on pipes."""

    def setUp(self):
        require_sandbox()
        if harness.TMUX is None:
            raise unittest.SkipTest("tmux is not installed")
        for path in (EXE, WINE_RUN, harness.SIM, FAULT_PROBE):
            self.assertTrue(path and os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.assertTrue(TEMPLATE, "KFETCH_WINE_PREFIX is not set")
        # The template is made before the first run, so that no run's
        # waits include it.
        made = subprocess.run([WINE_RUN, "--prefix", TEMPLATE, "--init"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        if made.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + made.stdout.decode(errors="replace").strip())
        self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace"))

    def kfetch(self, ws, *args, sim=None, env=None, size=(80, 25)):
        com1, settings = self.place(sim, env)
        return WineKfetch(self, ws, *args, com1=com1, env=settings, size=size)

    def piped(self, ws, *args, sim=None, env=None):
        com1, settings = self.place(sim, env)
        return PipedKfetch(self, ws, *args, com1=com1, env=settings)

    @staticmethod
    def place(sim, env):
        """(COM1's pseudo-terminal, settings) that put kfetch.exe on sim: its
        line mapped as COM1, its bus over TCP, or its line as a network
        line of COM1 (socket:// or rfc2217://)."""
        settings = dict(env or {})
        if sim is None:
            return None, settings
        if sim.bus or sim.net:
            settings.update(sim.env())
            return None, settings
        return sim.address, settings

    def answerMessage(self, run, n, timeout=START_S):
        return super().answerMessage(run, n, timeout)

    def assertEndsThroughExit(self, run):
        run.wait_for(harness.CLOSING_BANNER, EXIT_S)
        self.assertEqual(run.wait_exit(), 1)
