"""kfetch-floor running the real kfetch, target after target, against
kfetch-sim: over the device bus with a switch box and a machine of its own
behind each code (--floor), and on a pseudo-terminal with no box.  Each run
is in a temporary folder with its own drive C, in the sandbox; kfetch-floor
passes its environment (KFETCH_PORTS=bus:... and the port devices) on."""

import csv
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import E2ETest, KFETCH, SLACK_S, message_line, platform_settings, wait_until

FLOOR = os.environ.get("KFETCH_FLOOR") or os.path.join(os.path.dirname(KFETCH), "kfetch-floor")
PROGRAM = b"\x02" + bytes(range(32, 127)) * 4 + b"\r\nEND"   # a byte below 31 opens it
COLUMNS = ["time", "port", "speed", "box", "machine", "outcome", "bytes", "seconds", "file", "detail",
           "name", "change", "before", "difference", "compared"]
# One target's run (transfer, closing wait, switch box) as a bound to wait for:
# loose, as on two cores with the sanitizers and ctest -j one took 38 s.
RUN_BOUND_S = 60.0


class FloorRun:
    """kfetch-floor ARGS started in ws's C:\\WORK with kfetch's safe settings
    and the simulator's on top."""

    def __init__(self, test, ws, *args, sim=None, env=None, cwd=None, prefix=(), **popen):
        if not os.access(FLOOR, os.X_OK):
            test.fail("not built: %s (set KFETCH_FLOOR)" % FLOOR)
        settings = dict(os.environ)
        settings.update(platform_settings(ws, dict(sim.env()) if sim else {}))
        settings.update(env or {})
        self.ws = ws
        self.seconds = None   # from the start to the end, once finished
        self.started = time.monotonic()
        streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        streams.update(popen)
        self.proc = subprocess.Popen([*prefix, FLOOR, "--kfetch", KFETCH, *args], cwd=cwd or ws.work, env=settings,
                                     **streams)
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
        return self.proc.returncode, (out or b"").decode(), (err or b"").decode()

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

    def floor(self, ws, *args, sim=None, env=None, **options):
        self.floor_run = FloorRun(self, ws, *args, sim=sim, env=env, **options)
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

    # Long enough that the machines that answer do so within it on a loaded
    # machine: it counts from kfetch's start, which the sanitizers on two
    # loaded cores stretch to seconds.
    ANSWER_S = 15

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
    """kfetch ended from outside during a transfer: recorded as failed, the
    rest go on."""

    def test_the_rest_go_on(self):
        # (signal, a piece of the detail): SIGTERM ends kfetch in order, with
        # status 1 and its summary line, which is no message.
        for sig, piece in ((signal.SIGKILL, "signal 9"), (signal.SIGTERM, "status 1 and no result")):
            with self.subTest(signal=sig.name):
                ws = self.workspace()
                # About 5 s on the line for each machine (12 pauses of 0.4 s,
                # each well inside the silence), so that the signal comes
                # inside the transfer however late a loaded machine sends it.
                program = self.program_file(ws)
                sim = self.simulator(ws, "--floor", "--program", program, "--gap-every", "30", "--gap-ms", "400",
                                     bus=True, once=False)
                run = self.floor(ws, "--box", "/1", "M1", "M2", sim=sim)
                wait_until(lambda: "sending" in sim.output(), SLACK_S, "the first transfer")
                pid = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
                os.kill(pid, sig)
                status, out, err = run.finish(2 * RUN_BOUND_S + 5)
                self.assertEqual(status, 1, out + err)
                rows = self.rows(ws)
                self.assertEqual((rows[0]["machine"], rows[0]["outcome"]), ("M1", "failed"))
                self.assertIn(piece, rows[0]["detail"])
                self.assertSavedRow(rows[1], "M2", PROGRAM + b"M2")
                self.assertFalse([n for n in os.listdir(ws.work) if n.startswith("M1")])
                self.assertIn("1 of 2 saved", out)

    def test_ended_after_the_file_is_written(self):
        # kfetch killed, or kfetch-floor stopped, once the file is on disk (in
        # the completion tones or at the prompt after them): the complete
        # file stays and is listed, as saved or as kept; never removed.
        # (whom, signal, the outcome when it came before the prompt, a piece of its detail)
        cases = [
            ("kfetch", signal.SIGKILL, "failed", "the file it left is kept, not proven whole"),
            ("kfetch-floor", signal.SIGTERM, "interrupted", "kfetch ended in order and left the file"),
        ]
        for whom, sig, outcome, piece in cases:
            for attempt in range(2):
                with self.subTest(whom=whom, attempt=attempt):
                    ws = self.workspace()
                    sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
                    run = self.floor(ws, "--name", "P.TXT", "-", sim=sim)
                    pid = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
                    path = ws.work_file("P.TXT")
                    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == len(PROGRAM),
                               2 * RUN_BOUND_S, "the program file")
                    try:
                        os.kill(pid if whom == "kfetch" else run.proc.pid, sig)
                    except ProcessLookupError:
                        pass
                    status, out, err = run.finish(RUN_BOUND_S + SLACK_S)
                    row = self.rows(ws)[0]
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), PROGRAM)
                    self.assertEqual((row["file"], row["bytes"]), (path, str(len(PROGRAM))), row)
                    self.assertIn(path, out)
                    if row["outcome"] == "saved" and whom == "kfetch":
                        self.assertEqual(status, 0, out + err)
                    elif row["outcome"] != "saved":
                        self.assertEqual(row["outcome"], outcome, row)
                        self.assertIn(piece, row["detail"])
                        self.assertEqual(status, 1, out + err)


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
                # kfetch waits for the machine once it has sent the wake-up.
                wait_until(lambda: sum(1 for a in sim.log() if a.kind == "out" and a.port == 0x3F8 and a.value == 1) >= 3,
                           SLACK_S, "the wake-up")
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


def _runs_kfetch(pid):
    """pid runs kfetch (has exec'd it), or is gone."""
    try:
        return os.readlink("/proc/%d/exe" % pid) == os.path.realpath(KFETCH)
    except OSError:
        return True


def _kfetch_gone(pid):
    return not _running(pid)


class FloorKilled(FloorChecks, E2ETest):
    """kfetch-floor killed outright (SIGKILL: the OOM killer, a timeout) at
    each phase: its kfetch ends too, releases the switch box, and the next
    run into the same folder saves every program."""

    def test_no_kfetch_left(self):
        # (phase, simulator options, the event to kill at); receiving lasts
        # about 5 s, so that the kill comes inside it however late.
        program_gaps = ["--gap-every", "30", "--gap-ms", "400"]
        cases = [
            ("waiting for the machine", ["--silent-machines", "M1"], "machine M1 selected"),
            ("receiving", program_gaps, "sending"),
        ]
        for phase, options, event in cases:
            with self.subTest(phase=phase):
                ws = self.workspace()
                program = self.program_file(ws)
                sim = self.simulator(ws, "--floor", "--program", program, *options, bus=True, once=False)
                run = self.floor(ws, "--box", "/1", "M1", "M2", sim=sim)
                wait_until(lambda: event in sim.output(), SLACK_S, event)
                kfetch = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
                run.proc.kill()
                run.proc.communicate()
                wait_until(lambda: _kfetch_gone(kfetch), SLACK_S, "kfetch's end")
                wait_until(lambda: "LPT1: released" in sim.output(), SLACK_S, "the switch box's release")
                self.assertFalse([n for n in os.listdir(ws.work) if n.startswith("M1")])
                status, out, err = self.floor(ws, "--box", "/1", "M2", sim=sim).finish(RUN_BOUND_S + SLACK_S)
                self.assertEqual(status, 0, out + err)
                self.assertSavedRow(self.rows(ws)[-1], "M2", PROGRAM + b"M2")


class FloorTwoIntoOneFolder(FloorChecks, E2ETest):
    """Two kfetch-floor runs into one folder at once, with names that would
    be the same: each program is saved whole under a name of its own."""

    def test_names_never_shared(self):
        # One report too, which both open new: one header, a whole row each.
        ws = self.workspace()
        runs = []
        for n in (1, 2):
            line_ws = self.workspace()   # each machine on a pty of its own
            data = PROGRAM + b"line %d" % n
            sim = self.simulator(line_ws, "--program", line_ws.write("program.bin", data), "--pace", "fast")
            runs.append((data, self.floor(ws, "--name", "PROG.TXT", "-", sim=sim)))
        for data, run in runs:
            status, out, err = run.finish(2 * RUN_BOUND_S)
            self.assertEqual(status, 0, out + err)
        rows = self.rows(ws)
        self.assertEqual([r["outcome"] for r in rows], ["saved", "saved"], rows)
        contents = set()
        for row in rows:
            with open(row["file"], "rb") as f:
                contents.add(f.read())
        self.assertEqual(contents, {data for data, _ in runs})
        self.assertEqual(sorted(os.path.basename(r["file"]) for r in rows), ["PROG-2.TXT", "PROG.TXT"])
        self.assertEqual(sorted(os.listdir(ws.work)), ["PROG-2.TXT", "PROG.TXT", "kfetch-floor.csv"])


    def test_a_claim_left_by_a_killed_run_is_taken_over(self):
        ws = self.workspace()
        stale = ws.work_file(".prog.txt.kfetch-floor-claim")   # no run holds its lock
        other = ws.work_file(".m5-20261224-020304.txt.kfetch-floor-claim")
        for path in (stale, other):
            open(path, "w").close()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        status, out, err = self.floor(ws, "--name", "PROG.TXT", "-", sim=sim).finish(RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(os.path.basename(self.rows(ws)[0]["file"]), "PROG.TXT")
        self.assertEqual(sorted(os.listdir(ws.work)), ["PROG.TXT", "kfetch-floor.csv"])


class FloorStreamsAndSettings(FloorChecks, E2ETest):
    """Standard output closed, relative settings, line errors, a vanished
    --into, and a report that needs a line end first or has no room."""

    def test_standard_output_closed(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        run = self.floor(ws, "--name", "P.TXT", "-", sim=sim, prefix=["sh", "-c", 'exec "$@" >&-', "sh"],
                         stdout=None)
        report = ws.work_file("kfetch-floor.csv")
        pid = wait_until(run.kfetch_pid, SLACK_S, "kfetch's pid")
        # The report is no descriptor of kfetch's, once kfetch runs (until
        # the exec the child holds it, to be closed there).
        wait_until(lambda: _runs_kfetch(pid), SLACK_S, "kfetch's start")
        try:
            links = [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)]
        except OSError:
            links = []
        self.assertNotIn(report, links)
        status, _, err = run.finish(RUN_BOUND_S + SLACK_S)
        self.assertEqual(status, 0, err)
        with open(report) as f:
            text = f.read()
        self.assertEqual(text.splitlines()[0], ",".join(COLUMNS))
        self.assertEqual(len(text.splitlines()), 2, text)
        self.assertNotIn("saved", text.splitlines()[1].split(",")[0])
        self.assertEqual(self.rows(ws)[0]["outcome"], "saved")

    def test_relative_settings(self):
        # Given relative to the operator's folder (ws.root), kfetch running in
        # --into: bus, drive C and the trace as the operator meant them.
        ws = self.workspace()
        sim = self.simulator(ws, "--floor", "--program", self.program_file(ws), "--pace", "fast", bus=True,
                             once=False)
        env = {"KFETCH_PORTS": "bus:bus", "KFETCH_DRIVE_C": "drive_c", "KFETCH_TRACE": "trace.txt"}
        status, out, err = self.floor(ws, "--box", "/1", "--into", "drive_c/WORK", "M1", "M2", sim=sim, env=env,
                                      cwd=ws.root).finish(2 * RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        rows = self.rows(ws)
        for row, machine in zip(rows, ("M1", "M2")):
            self.assertSavedRow(row, machine, PROGRAM + machine.encode())
            self.assertGreater(os.path.getsize(row["file"] + ".trace"), 0)
        self.assertFalse(os.path.exists(ws.path("trace.txt")) or os.path.exists(ws.work_file("trace.txt")))

    def test_line_errors_flag_the_saved_row(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--floor", "--line-errors", "--program", self.program_file(ws), "--pace", "fast",
                             bus=True, once=False)
        status, out, err = self.floor(ws, "--box", "/1", "M1", sim=sim).finish(RUN_BOUND_S + SLACK_S)
        self.assertEqual(status, 1, out + err)
        row = self.rows(ws)[0]
        self.assertEqual(row["outcome"], "saved")
        self.assertRegex(row["detail"], r"^line errors: .*parity.*; the program may hold a wrong byte$")
        self.assertTrue(os.path.exists(row["file"]))

    def test_into_vanished(self):
        ws = self.workspace()
        into = ws.path("night")
        os.mkdir(into)
        report = ws.path("report.csv")
        sim = self.simulator(ws, "--floor", "--silent-machines", "M1", bus=True, once=False)
        run = self.floor(ws, "--box", "/1", "--answer-timeout", "2", "--into", into, "--report", report, "M1", "M2",
                         sim=sim)
        wait_until(lambda: "machine M1 selected" in sim.output(), SLACK_S, "M1's selection")
        shutil.rmtree(into)   # with the claim of M1's name
        status, out, err = run.finish(2 * RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        rows = self.rows(ws, report)
        self.assertEqual([(r["machine"], r["outcome"]) for r in rows][1:], [("M2", "failed")])
        self.assertIn("is gone; kfetch was not started", rows[1]["detail"])
        # M1 went without an answer, or found its folder gone before it woke the machine.
        self.assertIn(rows[0]["outcome"], ("no-answer", "failed"), rows[0])
        if rows[0]["outcome"] == "failed":
            self.assertIn("the folder of --into is gone", rows[0]["detail"])
        self.assertFalse(os.path.exists(into))

    def test_report_rows_stand_whole(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        # A last line without its line end: the next row starts a line.
        report = ws.path("torn.csv")
        with open(report, "w") as f:
            f.write(",".join(COLUMNS) + "\n2026-12-24T02:00:00,COM1:,9600,,-,saved")
        status, out, err = self.floor(ws, "--report", report, "--name", "A.TXT", "-", sim=sim).finish(RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        with open(report) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[1], "2026-12-24T02:00:00,COM1:,9600,,-,saved")
        self.assertEqual(lines[2].split(",")[5], "saved")
        self.assertEqual(lines[3:], [""])

    def test_report_without_room(self):
        # No room for the row (a file size limit standing in for a full
        # disk): the report is left as it was, not with a torn row.
        ws = self.workspace()
        sim = self.simulator(ws, "--program", self.program_file(ws), "--pace", "fast")
        report = ws.path("full.csv")
        before = (",".join(COLUMNS) + "\n") * 30
        with open(report, "w") as f:
            f.write(before)
        limit = len(before) + 20

        def limited():
            import resource
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        status, out, err = self.floor(ws, "--report", report, "--name", "B.TXT", "-", sim=sim,
                                      preexec_fn=limited).finish(RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        self.assertIn("could not be written", err)
        self.assertIn("-: saved", out)
        with open(report) as f:
            self.assertEqual(f.read(), before)
