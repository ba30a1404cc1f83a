"""kfetch-floor running the real kfetch, target after target, against
kfetch-sim: over the device bus with a switch box and a machine of its own
behind each code (--floor), and on a pseudo-terminal with no box.  Each run
is in a temporary folder with its own drive C, in the sandbox; kfetch-floor
passes its environment (KFETCH_PORTS=bus:... and the port devices) on."""

import csv
import os
import signal
import subprocess
import time
import unittest

from harness import E2ETest, KFETCH, SLACK_S, message_line, platform_settings, wait_until

FLOOR = os.environ.get("KFETCH_FLOOR") or os.path.join(os.path.dirname(KFETCH), "kfetch-floor")
PROGRAM = b"\x02" + bytes(range(32, 127)) * 4 + b"\r\nEND"   # a byte below 31 opens it
COLUMNS = ["time", "port", "speed", "box", "machine", "outcome", "bytes", "seconds", "file", "detail"]
# One target's run (transfer, closing wait, switch box) as a bound to wait for:
# loose, as on two cores with the sanitizers and ctest -j one took 38 s.
RUN_BOUND_S = 60.0


class FloorRun:
    """kfetch-floor ARGS started in ws's C:\\WORK with kfetch's safe settings
    and the simulator's on top."""

    def __init__(self, test, ws, *args, sim=None, env=None):
        if not os.access(FLOOR, os.X_OK):
            test.fail("not built: %s (set KFETCH_FLOOR)" % FLOOR)
        settings = dict(os.environ)
        settings.update(platform_settings(ws, dict(sim.env()) if sim else {}))
        settings.update(env or {})
        self.ws = ws
        self.seconds = None   # from the start to the end, once finished
        self.started = time.monotonic()
        self.proc = subprocess.Popen([FLOOR, "--kfetch", KFETCH, *args], cwd=ws.work, env=settings,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.stop)

    def finish(self, timeout):
        """Waits for the end; returns (status, stdout, stderr)."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("kfetch-floor did not end in %.0f s:\n%s%s" % (timeout, out.decode(), err.decode()))
        self.seconds = time.monotonic() - self.started
        return self.proc.returncode, out.decode(), err.decode()

    def kfetch_pid(self):
        """The pid of the kfetch that kfetch-floor runs now, or None."""
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                children = [int(p) for p in f.read().split()]
        except OSError:
            return None
        return children[0] if children else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class FloorChecks(unittest.TestCase):
    """Helpers of the classes below (each also an E2ETest)."""

    def floor(self, ws, *args, sim=None, env=None):
        self.floor_run = FloorRun(self, ws, *args, sim=sim, env=env)
        return self.floor_run

    def rows(self, ws, path=None):
        """The report's rows as dicts; checks the header."""
        with open(path or ws.work_file("kfetch-floor.csv"), newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], COLUMNS)
        return [dict(zip(COLUMNS, row)) for row in rows[1:]]

    def assertSavedRow(self, row, machine, data, box="/1"):
        self.assertEqual((row["port"], row["speed"], row["box"], row["machine"], row["outcome"], row["detail"]),
                         ("COM1:", "9600", box, machine, "saved", ""))
        self.assertEqual(int(row["bytes"]), len(data))
        # A time of this run: within the whole of kfetch-floor's (the row
        # has one decimal), however long a loaded machine made it.
        self.assertTrue(0 < float(row["seconds"]) <= self.floor_run.seconds + 0.05, (row, self.floor_run.seconds))
        self.assertRegex(row["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        with open(row["file"], "rb") as f:
            self.assertEqual(f.read(), data)

    def program_file(self, ws):
        return ws.write("program.bin", PROGRAM)

    def sim_output_lines(self, sim, marker):
        return [line for line in sim.output().splitlines() if marker in line]


class FloorOfEight(FloorChecks, E2ETest):
    """A switch box with eight machines: every program saved byte for byte."""

    def test_all_eight_saved(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--floor", "--program", self.program_file(ws), "--pace", "fast", bus=True, once=False)
        status, out, err = self.floor(ws, "--box", "/1", "--settle", "50", "m1-M8", sim=sim).finish(8 * RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        rows = self.rows(ws)
        self.assertEqual([r["machine"] for r in rows], ["M%d" % n for n in range(1, 9)])
        for n, row in enumerate(rows, 1):
            with self.subTest(machine=n):
                self.assertSavedRow(row, "M%d" % n, PROGRAM + b"M%d" % n)
                name = os.path.basename(row["file"])
                self.assertRegex(name, r"^M%d-\d{8}-\d{6}\.TXT$" % n)
                self.assertEqual(os.path.dirname(row["file"]), ws.work)
                self.assertIn("M%d: saved %d bytes in " % (n, len(PROGRAM) + 2), out)
        self.assertEqual(sorted(os.listdir(ws.work)),
                         sorted([os.path.basename(r["file"]) for r in rows] + ["kfetch-floor.csv"]))
        self.assertIn("8 of 8 saved", out)
        # Each machine was selected once and the box released after it.
        self.assertEqual(len(self.sim_output_lines(sim, "selected (code")), 8)
        self.assertEqual(len(self.sim_output_lines(sim, "LPT1: released")), 8)
        self.assertEqual(err, "")


class FloorSilentMachine(FloorChecks, E2ETest):
    """A machine that never answers is cancelled after the timeout; the next
    one is still fetched; the report is appended to, under its header."""

    # Long enough that the machines that answer do so within it on a loaded machine.
    ANSWER_S = 5

    def test_cancelled_after_the_timeout(self):
        ws = self.workspace()
        report = ws.path("floor.csv")
        with open(report, "w") as f:
            f.write(",".join(COLUMNS) + "\n")
        sim = self.simulator(ws, "--floor", "--silent-machines", "M2", "--program", self.program_file(ws),
                             "--pace", "fast", bus=True, once=False)
        started = time.monotonic()
        status, out, err = self.floor(ws, "--box", "/1", "--answer-timeout", str(self.ANSWER_S), "--report", report,
                                      "M1-M3", sim=sim).finish(3 * RUN_BOUND_S + self.ANSWER_S)
        self.assertEqual(status, 1, out + err)
        rows = self.rows(ws, report)
        self.assertEqual([r["machine"] for r in rows], ["M1", "M2", "M3"])
        self.assertSavedRow(rows[0], "M1", PROGRAM + b"M1")
        self.assertSavedRow(rows[2], "M3", PROGRAM + b"M3")
        self.assertEqual((rows[1]["outcome"], rows[1]["bytes"], rows[1]["file"]), ("no-answer", "", ""))
        self.assertIn("%d s" % self.ANSWER_S, rows[1]["detail"])
        # Not before the timeout, and not long after it (the cancel and kfetch's end).
        self.assertTrue(self.ANSWER_S <= float(rows[1]["seconds"]) < self.ANSWER_S + RUN_BOUND_S, rows[1])
        self.assertLessEqual(float(rows[1]["seconds"]), self.floor_run.seconds + 0.05)
        self.assertIn("M2: no answer", out)
        self.assertIn("2 of 3 saved", out)
        self.assertLess(time.monotonic() - started, 3 * RUN_BOUND_S)
        # M2 was selected and released again; no file of it.
        self.assertIn("LPT1: machine M2 selected (code 6)", sim.output())
        self.assertEqual(len(self.sim_output_lines(sim, "LPT1: released")), 3)
        self.assertFalse([n for n in os.listdir(ws.work) if n.startswith("M2")])


class FloorSwitchBoxFails(FloorChecks, E2ETest):
    """A box that does not answer the selection: kfetch's message is recorded."""

    def test_message_recorded(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--box", "absent", "--pace", "fast", bus=True, once=False)
        status, out, err = self.floor(ws, "--box", "/2", "M4", "M5", sim=sim).finish(2 * RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        rows = self.rows(ws)
        self.assertEqual([(r["machine"], r["box"], r["outcome"]) for r in rows],
                         [("M4", "/2", "message"), ("M5", "/2", "message")])
        for row in rows:
            self.assertEqual(row["detail"], message_line(37))
            self.assertEqual((row["bytes"], row["file"]), ("", ""))
        self.assertIn("M4: message: " + message_line(37), out)
        self.assertEqual(os.listdir(ws.work), ["kfetch-floor.csv"])


class FloorKfetchKilled(FloorChecks, E2ETest):
    """kfetch killed from outside during a transfer: recorded as failed, the
    rest go on."""

    def test_the_rest_go_on(self):
        ws = self.workspace()
        # About 3 s on the line for each machine (6 pauses of 0.4 s), so that
        # the kill comes well inside the transfer.
        program = self.program_file(ws)
        sim = self.simulator(ws, "--floor", "--program", program, "--gap-every", "60", "--gap-ms", "400",
                             bus=True, once=False)
        run = self.floor(ws, "--box", "/1", "M1", "M2", sim=sim)
        wait_until(lambda: "sending" in sim.output(), SLACK_S, "the first transfer")
        pid = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
        os.kill(pid, signal.SIGKILL)
        status, out, err = run.finish(2 * RUN_BOUND_S + 5)
        self.assertEqual(status, 1, out + err)
        rows = self.rows(ws)
        self.assertEqual((rows[0]["machine"], rows[0]["outcome"]), ("M1", "failed"))
        self.assertIn("signal 9", rows[0]["detail"])
        self.assertSavedRow(rows[1], "M2", PROGRAM + b"M2")
        self.assertFalse([n for n in os.listdir(ws.work) if n.startswith("M1")])
        self.assertIn("1 of 2 saved", out)


class FloorStopped(FloorChecks, E2ETest):
    """SIGTERM or SIGINT to kfetch-floor: the kfetch that runs is ended in
    order (box released, no file), the report holds what ran, status 1."""

    def test_orderly_end(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                ws = self.workspace()
                sim = self.simulator(ws, "--floor", "--silent-machines", "M1,M2,M3", bus=True, once=False)
                run = self.floor(ws, "--box", "/1", "M1-M3", sim=sim)
                wait_until(lambda: "machine M1 selected" in sim.output(), SLACK_S, "M1's selection")
                kfetch = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
                time.sleep(0.3)
                sent = time.monotonic()
                run.proc.send_signal(sig)
                status, out, err = run.finish(SLACK_S + 5)
                self.assertLess(time.monotonic() - sent, SLACK_S)
                self.assertEqual(status, 1, out + err)
                rows = self.rows(ws)
                self.assertEqual([(r["machine"], r["outcome"]) for r in rows], [("M1", "interrupted")])
                self.assertIn("Stopped before 2 target(s) were fetched", out)
                self.assertEqual(os.listdir(ws.work), ["kfetch-floor.csv"])
                self.assertFalse(os.path.exists("/proc/%d/cmdline" % kfetch) and _running(kfetch))
                wait_until(lambda: "LPT1: released" in sim.output(), SLACK_S, "the switch box's release")
                self.assertNotIn("machine M2 selected", sim.output())


def _running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class FloorUsage(FloorChecks, E2ETest):
    """A usage error: status 2 with a clear line, nothing run, no report."""

    def test_usage_errors(self):
        # (arguments, a piece of the line on standard error)
        cases = [
            ([], "no target given"),
            (["M1"], "need --box"),
            (["--box", "/1", "M9"], "bad target 'M9'"),
            (["--port", "COM5:", "-"], "bad --port"),
            (["--speed", "19200", "-"], "bad --speed"),
            (["--answer-timeout", "soon", "-"], "bad --answer-timeout"),
            (["--name", "a/b", "-"], "bad --name"),
            (["--into", "/nonexistent/floor", "-"], "no such folder"),
            (["--report", "/nonexistent/r.csv", "-"], "cannot open the report"),
            (["--frobnicate", "-"], "unknown option"),
        ]
        ws = self.workspace()
        sim = self.simulator(ws, "--pace", "fast", bus=True, once=False)
        for args, piece in cases:
            with self.subTest(args=args):
                status, out, err = self.floor(ws, *args, sim=sim).finish(SLACK_S)
                self.assertEqual(status, 2, out + err)
                self.assertTrue(err.startswith("kfetch-floor: "), err)
                self.assertIn(piece, err.splitlines()[0])
                self.assertIn("Try 'kfetch-floor --help'.", err)
                self.assertEqual(out, "")
                self.assertEqual(os.listdir(ws.work), [])
        self.assertNotIn("client connected", sim.output())

    def test_help_and_version(self):
        ws = self.workspace()
        status, out, _ = self.floor(ws, "--help").finish(SLACK_S)
        self.assertEqual(status, 0)
        self.assertIn("Usage: kfetch-floor [OPTION]... TARGET...", out)
        status, out, _ = self.floor(ws, "--version").finish(SLACK_S)
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^kfetch-floor \d+\.\d+\.\d+\n$")


class FloorLineWithoutBox(FloorChecks, E2ETest):
    """A machine on a pseudo-terminal with no switch box; a missing kfetch."""

    def test_saved_from_the_pty(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        status, out, err = self.floor(ws, "--name", "{port}-{date}.bin", "-", sim=sim).finish(RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        rows = self.rows(ws)
        self.assertEqual(len(rows), 1)
        self.assertSavedRow(rows[0], "-", PROGRAM, box="")
        self.assertRegex(os.path.basename(rows[0]["file"]), r"^COM1-\d{8}\.bin$")

    def test_taken_name_gets_a_number(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        with open(ws.work_file("prog.txt"), "wb") as f:
            f.write(b"old")
        status, out, err = self.floor(ws, "--name", "PROG.TXT", "-", sim=sim).finish(RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(os.path.basename(self.rows(ws)[0]["file"]), "PROG-2.TXT")
        with open(ws.work_file("prog.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_kfetch_missing_or_not_startable(self):
        ws = self.workspace()
        not_executable = ws.write("kfetch-text", b"not a program\n")
        # (the kfetch given, outcome, the start of its line)
        cases = [
            (ws.path("no-kfetch"), "missing", "-: kfetch missing: "),
            (not_executable, "not-startable", "-: kfetch not startable: "),
            (ws.work, "not-startable", "-: kfetch not startable: "),
        ]
        for n, (kfetch, outcome, line) in enumerate(cases):
            with self.subTest(kfetch=kfetch):
                report = ws.path("report-%d.csv" % n)
                status, out, err = self.floor(ws, "--kfetch", kfetch, "--report", report, "-").finish(SLACK_S)
                self.assertEqual(status, 1, out + err)
                rows = self.rows(ws, report)
                self.assertEqual([(r["machine"], r["outcome"]) for r in rows], [("-", outcome)])
                self.assertIn(kfetch, rows[0]["detail"])
                self.assertIn(line + kfetch, out)
                self.assertEqual(os.listdir(ws.work), [])

    def test_runtime_error_recorded(self):
        # A bus that no one serves: kfetch ends by run-time error 162 after
        # a line on standard error, which goes into the detail.
        ws = self.workspace()
        bus = ws.path("nobus")
        status, out, err = self.floor(ws, "-", env={"KFETCH_PORTS": "bus:" + bus}).finish(RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        row = self.rows(ws)[0]
        self.assertEqual((row["machine"], row["outcome"], row["bytes"]), ("-", "runtime-error", ""))
        self.assertTrue(row["detail"].startswith("run-time error 162 (Hardware failure): bus " + bus), row)
        self.assertIn("-: run-time error: run-time error 162", out)
