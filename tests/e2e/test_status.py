"""The platform's watch on the line: the status row at row 27 of a terminal
large enough (and the terminal's title), none on a smaller one or with
KFETCH_STATUS=off, the summary line of a plain run, and the port trace of
KFETCH_TRACE: of a good transfer, of a switch box that does not answer, and
one that cannot be written."""

import os
import re
import signal
import subprocess
import time
import unittest

from harness import E2ETest, CONNECT_TEXT, EXIT_DELAY_S, FINAL_PROMPT, SLACK_S, SPACE_PROMPT, wait_until
from test_exit import ExitChecks
from test_waits import INPUT_ENDED, PlainRun, program_bytes, summary_line

WAITING = CONNECT_TEXT + ">>>>"
ROW = 26            # row 27, counted from 0
COUNTED_WAIT = re.compile(r"waiting for the machine ([2-9]|[1-9]\d+) s")
CYAN, BLACK = 6, 0
TRACE_LINE = re.compile(r"^(\d+\.\d{6}) (?:(in|out) ([0-9A-F]{4}) ([0-9A-F]{2})(?: ([A-Z0-9]+\.[A-Z]+))?(?: x(\d+))?"
                        r"|host (.*))$")


def pane_title(run):
    return run._tmux("display-message", "-p", "-t", "e2e", "#{pane_title}").strip()


def read_trace(path):
    """(seconds, kind, address, value, name, count) of each access line and
    (seconds, "host", text) of each event, checked line by line."""
    entries = []
    with open(path) as f:
        for line in f.read().splitlines():
            m = TRACE_LINE.match(line)
            if not m:
                raise AssertionError("not a trace line: %r" % line)
            if m.group(7) is not None:
                entries.append((float(m.group(1)), "host", m.group(7)))
            else:
                entries.append((float(m.group(1)), m.group(2), int(m.group(3), 16), int(m.group(4), 16),
                                m.group(5), int(m.group(6) or 1)))
    return entries


class StatusRow(ExitChecks, E2ETest):
    """Row 27 while the machine is waited for: only on a terminal of 27 rows
    and 80 columns or more, and not with KFETCH_STATUS=off."""

    def test_row_only_where_there_is_room(self):
        cases = [((100, 30), {}, True), ((80, 27), {}, True), ((100, 26), {}, False), ((100, 25), {}, False),
                 ((100, 30), {"KFETCH_STATUS": "off"}, False)]
        for size, env, shown in cases:
            with self.subTest(size=size, env=env):
                ws = self.workspace()
                sim = self.simulator(ws, "--silent")
                settings = dict(sim.env(), **env)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", env=settings, size=size)
                run.wait_for(WAITING)
                if shown:
                    # Any count from 2 s on: a loaded machine may look only later.
                    screen = run.wait_screen(lambda s: COUNTED_WAIT.search(s.rows[ROW]),
                                             "the row to count the wait", SLACK_S)
                    row = screen.rows[ROW]
                    self.assertTrue(row.startswith("COM1: 9600 7O1 %s | waiting for the machine " % sim.address),
                                    row)
                    if size[0] > 80:   # (tmux leaves out the blanks at the pane's right edge)
                        self.assertEqual(len(row), 80)   # a full row of its colour
                    for cell in screen.attrs[ROW][:80]:
                        self.assertEqual((cell.bg, cell.fg), (CYAN, BLACK), cell)
                    self.assertEqual(screen.rows[ROW - 1].strip(), "")
                    self.assertTrue(all(not r.strip() for r in screen.rows[ROW + 1:]))
                    self.assertTrue(pane_title(run).startswith("kfetch COM1: 9600 7O1 "), pane_title(run))
                    # The screen above it is the program's alone.
                    self.assertNotIn("COM1:", "\n".join(screen.rows[:25]))
                else:
                    time.sleep(1.5)
                    screen = run.screen()
                    self.assertNotIn("waiting for the machine", screen.text())
                    self.assertNotIn("kfetch", pane_title(run))
                run.keys("Escape")
                run.wait_for(FINAL_PROMPT)
                run.keys("x")
                self.assertEndsThroughExit(run)
                self.assertTerminalRestored(run)

    def test_transfer_shows_bytes_and_leaves_the_totals(self):
        ws = self.workspace()
        # About 5 s on the wire: time for a loaded machine to look at the row.
        program = program_bytes(4800)
        sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "line")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
        during = run.wait_screen(lambda s: "| receiving " in s.rows[ROW], "the row to show the bytes", SLACK_S)
        self.assertRegex(during.rows[ROW], r"\| receiving \d+ bytes?(, \d+ B/s)?, \d+\.\d s")
        run.wait_for(SPACE_PROMPT)
        run.keys("Space")
        self.assertEqual(run.wait_exit(), 1)
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), program)
        # Left under the final screen, with the totals: every byte that came
        # off the line ("*" and the program), said so, in one row of at most
        # 80 columns (the times where they fit).
        totals = re.compile(r"^COM1: 9600 7O1 %s \| end: %d bytes from the line( in \d+\.\d s \(\d+ B/s\))?"
                            r"(, run \d+\.\d s)? \| line errors: none$" % (re.escape(sim.address), len(program) + 1))
        rows = [line for line in run.text().splitlines() if totals.match(line)]
        self.assertEqual(len(rows), 1, run.text())
        self.assertLessEqual(len(rows[0]), 80, rows[0])


class PlainSummary(E2ETest):
    """A plain run ends with one line on standard error: port, bytes, seconds, line errors."""

    def test_summary_line_unless_off(self):
        for status, summary in [("on", True), ("off", False)]:
            with self.subTest(status=status):
                ws = self.workspace()
                program = program_bytes(500)
                sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "fast")
                run = PlainRun(self, ws, "OUT.TXT", "COM1:", "9600", stdin=subprocess.DEVNULL, sim=sim,
                               env={"KFETCH_STATUS": status})
                self.assertEqual(run.wait_exit(timeout=EXIT_DELAY_S + SLACK_S), 1, run.details())
                errors = run.errors().splitlines()
                self.assertEqual(errors[0], INPUT_ENDED)
                if summary:
                    self.assertEqual(len(errors), 2, errors)
                    self.assertRegex(errors[1], summary_line(sim, len(program) + 1))
                else:
                    self.assertEqual(errors, [INPUT_ENDED])


class PortTrace(E2ETest):
    """KFETCH_TRACE=FILE: every access and the host's events, identical ones collapsed."""

    def plain_run(self, ws, sim, *args, trace):
        run = PlainRun(self, ws, *args, stdin=subprocess.DEVNULL, sim=sim, env={"KFETCH_TRACE": trace})
        self.assertEqual(run.wait_exit(timeout=EXIT_DELAY_S + SLACK_S), 1, run.details())
        return run

    def test_good_transfer(self):
        ws = self.workspace()
        program = program_bytes(700) + b"\x00\x00\x00\xff\xff"
        sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "fast")
        trace = ws.path("trace.txt")
        self.plain_run(ws, sim, "OUT.TXT", "COM1:", "9600", trace=trace)
        entries = read_trace(trace)
        times = [e[0] for e in entries]
        self.assertEqual(times, sorted(times))
        self.assertTrue(entries[0][2].startswith("trace started "), entries[0])
        self.assertEqual(entries[-1][1:], ("host", "run ends, exit status 1"))
        events = [e[2] for e in entries if e[1] == "host"]
        self.assertIn("COM1 opened %s" % sim.address, events)
        self.assertIn("%s: line set to 9600 bit/s, 7 data bits, odd parity, 1 stop bit" % sim.address, events)
        accesses = [e[1:] for e in entries if e[1] != "host"]
        setup = [("out", 0x3FB, 0x80, "COM1.LCR", 1), ("out", 0x3F8, 0x0C, "COM1.DLL", 1),
                 ("out", 0x3F9, 0x00, "COM1.DLM", 1), ("out", 0x3FB, 0x0A, "COM1.LCR", 1)]
        first = accesses.index(setup[0])
        self.assertEqual(accesses[first:first + 4], setup)
        self.assertIn(("out", 0x3F8, 0x01, "COM1.THR", 3), accesses)   # the wake-up, collapsed
        # A byte is a data register read right after a status that shows one.
        taken = [i for i in range(1, len(accesses)) if accesses[i][3] == "COM1.RBR" and
                 accesses[i - 1][3] == "COM1.LSR" and accesses[i - 1][2] & 0x01]
        self.assertEqual(bytes(accesses[i][2] for i in taken), b"*" + program)
        silence = [a for a in accesses[taken[-1]:] if a[3] == "COM1.LSR"]
        self.assertEqual([(a[2], a[4]) for a in silence], [(0x60, 32700)])
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), program)

    def test_box_that_does_not_answer(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--box", "absent", "--silent", bus=True)
        trace = ws.path("trace.txt")
        self.plain_run(ws, sim, "OUT.TXT", "COM1:", "9600", "/1", "M3", "0", trace=trace)
        entries = read_trace(trace)
        self.assertIn(("host", "bus %s connected" % sim.address), [e[1:] for e in entries if e[1] == "host"])
        accesses = [e[1:] for e in entries if e[1] != "host"]
        select = accesses.index(("out", 0x378, 0x05, "LPT1.DATA", 1))
        strobe = accesses.index(("out", 0x37A, 0x0D, "LPT1.CTRL", 1), select)
        answer = accesses[strobe + 1]
        self.assertEqual(answer[:2] + answer[3:], ("in", 0x379, "LPT1.STATUS", 1))
        self.assertTrue(answer[2] & 0x40, "acknowledge went low: %r" % (answer,))
        self.assertIn(("out", 0x378, 0x10, "LPT1.DATA", 1), accesses[strobe:])
        self.assertFalse(any(a[3] == "COM1.LSR" for a in accesses), "the line was read")

    def test_termination_signal_ends_the_trace(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--silent")
        trace = ws.path("trace.txt")
        run = PlainRun(self, ws, "OUT.TXT", "COM1:", "9600", stdin=subprocess.PIPE, sim=sim,
                       env={"KFETCH_TRACE": trace})
        # Written each second while the run goes on.
        wait_until(lambda: os.path.exists(trace) and "out 03F8 01 COM1.THR x3" in open(trace).read(), SLACK_S,
                   "the wake-up in the trace")
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait_exit(), 1, run.details())
        entries = read_trace(trace)
        self.assertEqual([e[1:] for e in entries[-2:]], [("host", "termination requested: the run ends"),
                                                          ("host", "run ends, exit status 1")])
        wait = entries[-3]
        self.assertEqual(wait[1:5], ("in", 0x3FD, 0x60, "COM1.LSR"))
        self.assertGreater(wait[5], 1000)
        self.assertEqual(os.listdir(ws.work), [])

    def test_trace_that_cannot_be_written(self):
        for where in ["no-such-folder/trace.txt", "/dev/full"]:
            with self.subTest(where=where):
                ws = self.workspace()
                program = program_bytes(300)
                sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "fast")
                trace = where if where.startswith("/") else ws.path(where)
                run = self.plain_run(ws, sim, "OUT.TXT", "COM1:", "9600", trace=trace)
                with open(ws.work_file("OUT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), program)
                errors = run.errors().splitlines()
                self.assertRegex(errors[-1], r"^kfetch: trace %s could not be written \(.+\); "
                                             r"the run went on without it$" % re.escape(trace))
                self.assertEqual(len(errors), 3, errors)   # input ended, summary, trace


if __name__ == "__main__":
    unittest.main()
