"""Waits for a key: they sleep on every kind of standard input (terminal,
pipe, file), standard input at its end passes the prompts as Space would
and cancels nothing, and a terminal too small for the screen says what size
it needs until it is resized."""

import os
import re
import subprocess
import time
import unittest

from harness import (E2ETest, CLOSING_BANNER, EXIT_DELAY_S, FINAL_PROMPT, KFETCH, PAGE_PROMPT, SLACK_S,
                     SPACE_PROMPT, message_line, platform_settings, wait_until)

INPUT_ENDED = "kfetch: standard input has ended; waits for a key go on as if Space had been pressed."
SMALL_TERMINAL_NOTE = "smaller than 80 x 25"
MEASURE_S = 3.0
MAX_SHARE = 0.20      # of one core, over MEASURE_S
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process so far, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS   # fields 14 and 15 of the line


def cpu_share(pid, seconds=MEASURE_S):
    """The share of one core that the process used over the next `seconds`."""
    cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu) / (time.monotonic() - start)


def summary_line(sim, received):
    """The line that ends a plain run over the simulator's pty at 9600 bit/s
    with no line error: `received` bytes ("*" and the program)."""
    return r"^kfetch: COM1: 9600 7O1 %s: %d bytes received in \d+\.\d s, line errors: none$" % (
        re.escape(sim.address), received)


def program_bytes(size):
    """A program for the simulator: a first byte below 31, then varied bytes."""
    return bytes([0x05]) + bytes((i * 37 + 11) & 0xFF for i in range(1, size))


class PlainRun:
    """kfetch ARGS in C:\\WORK of ws without a terminal: standard input as
    given (subprocess.PIPE: a pipe the test holds open), output and error
    into files; env: settings on top of the simulator's."""

    def __init__(self, test, ws, *args, stdin, sim=None, env=None):
        self.out_path = ws.path("stdout.txt")
        self.err_path = ws.path("stderr.txt")
        environment = dict(os.environ)
        environment.update(platform_settings(ws, dict(sim.env() if sim else {}, **(env or {}))))
        environment["LC_ALL"] = "C.UTF-8"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([KFETCH, *map(str, args)], cwd=ws.work, env=environment,
                                         stdin=stdin, stdout=out, stderr=err)
        test.addCleanup(self.stop)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def details(self):
        return "\n--- output ---\n%s\n--- errors ---\n%s" % (self.output()[-2000:], self.errors())

    def wait_output(self, needle, timeout=SLACK_S):
        wait_until(lambda: needle in self.output() or self.proc.poll() is not None, timeout,
                   repr(needle), self.details)
        if needle not in self.output():
            raise AssertionError("kfetch ended before showing %r%s" % (needle, self.details()))

    def wait_exit(self, timeout=EXIT_DELAY_S + SLACK_S):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("kfetch did not end within %.0f s%s" % (timeout, self.details()))

    def stop(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class InputWithoutTerminal(E2ETest):

    def test_prompts_sleep_on_an_idle_pipe_and_pass_at_its_end(self):
        cases = [
            ("final prompt of a message", ["OUT.TXT", "COM1:", "9600", "/7"], FINAL_PROMPT, False),
            ("page prompt of the usage text", [], PAGE_PROMPT, False),
            ("space prompt after a transfer", ["OUT.TXT", "COM1:", "9600"], SPACE_PROMPT, True),
        ]
        for name, args, prompt, transfer in cases:
            with self.subTest(name):
                ws = self.workspace()
                program = program_bytes(300)
                sim = None
                if transfer:
                    sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "fast")
                run = PlainRun(self, ws, *args, stdin=subprocess.PIPE, sim=sim)
                run.wait_output(prompt, timeout=SLACK_S + (4 if transfer else 0))

                share = cpu_share(run.proc.pid)
                self.assertLess(share, MAX_SHARE, "%.0f %% of a core at the prompt" % (100 * share))
                self.assertIsNone(run.proc.poll(), "an idle pipe is no key" + run.details())

                run.proc.stdin.close()
                self.assertEqual(run.wait_exit(), 1, run.details())
                errors = run.errors().splitlines()
                self.assertEqual(errors[0], INPUT_ENDED)
                self.assertEqual(len(errors), 2 if transfer else 1, errors)
                if transfer:
                    self.assertRegex(errors[1], summary_line(sim, len(program) + 1))
                self.assertIn(CLOSING_BANNER, run.output())
                if transfer:
                    with open(ws.work_file("OUT.TXT"), "rb") as f:
                        self.assertEqual(f.read(), program)

    def test_dev_null_saves_the_program_and_cancels_nothing(self):
        # Pauses before "*" and inside the program, each far longer than the
        # wait after which the end of input passes a prompt.
        ws = self.workspace()
        program = program_bytes(400)
        sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--star-delay", "1500",
                             "--gap-every", "200", "--gap-ms", "1000")
        with open(os.devnull, "rb") as nothing:
            run = PlainRun(self, ws, "OUT.TXT", "COM1:", "9600", stdin=nothing, sim=sim)
            self.assertEqual(run.wait_exit(timeout=EXIT_DELAY_S + SLACK_S + 5), 1, run.details())
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), program)
        self.assertNotIn(message_line(30), run.output())
        self.assertIn(SPACE_PROMPT, run.output())
        errors = run.errors().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertEqual(errors[0], INPUT_ENDED)
        self.assertRegex(errors[1], summary_line(sim, len(program) + 1))

    def test_keys_in_a_file_come_before_its_end(self):
        # Esc at the usage text's first page prompt: no final prompt, and no
        # wait was left to pass at the end of the file.
        ws = self.workspace()
        keys = ws.write("keys.txt", b"\x1b")
        with open(keys, "rb") as typed:
            run = PlainRun(self, ws, stdin=typed)
            self.assertEqual(run.wait_exit(), 1, run.details())
        self.assertIn(PAGE_PROMPT, run.output())
        self.assertNotIn(FINAL_PROMPT, run.output())
        self.assertEqual(run.errors(), "")


def words(run):
    """The pane's text with every run of blanks and line ends as one blank."""
    return " ".join(run.text().split())


class TerminalWaits(E2ETest):

    def test_prompt_sleeps_in_a_terminal(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7")
        run.wait_for(FINAL_PROMPT)
        share = cpu_share(run.wait_started())
        self.assertLess(share, MAX_SHARE, "%.0f %% of a core at the prompt" % (100 * share))
        self.assertIsNone(run.status())
        run.keys("x")
        self.assertEqual(run.wait_exit(), 1)

    def test_small_terminal_says_what_it_needs_until_resized(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7", size=(60, 20))
        wait_until(lambda: "this one is 60 x 20" in words(run), SLACK_S, "the size notice", run._details)
        self.assertNotIn(FINAL_PROMPT, run.screen())

        run.resize(100, 30)
        shown = run.wait_for(FINAL_PROMPT)
        self.assertIn(message_line(39), shown)
        self.assertNotIn("80 x 25", shown)

        run.resize(70, 24)   # too few rows only
        wait_until(lambda: "this one is 70 x 24" in words(run), SLACK_S, "the size notice again", run._details)
        run.resize(100, 30)
        run.wait_for(FINAL_PROMPT)
        self.assertIsNone(run.status(), "resizing is no key")

        run.keys("x")
        self.assertEqual(run.wait_exit(), 1)
        self.assertIn(SMALL_TERMINAL_NOTE, run.joined_text())

    def test_resizes_during_a_transfer(self):
        # The screen follows each size; the transfer and the saved file do not notice.
        for bus in (False, True):
            with self.subTest("bus" if bus else "pseudo-terminal"):
                ws = self.workspace()
                program = program_bytes(2500)
                sim = self.simulator(ws, "--program", ws.write("program.bin", program), bus=bus)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
                run.wait_for("Saving")
                for columns, rows in ((60, 20), (100, 30), (79, 40), (100, 30)):
                    run.resize(columns, rows)
                    time.sleep(0.3)
                run.wait_for(SPACE_PROMPT, timeout=SLACK_S + 3)
                self.assertIn("Saving", run.screen())
                run.keys("Space")
                self.assertEqual(run.wait_exit(), 1)
                with open(ws.work_file("OUT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), program)


if __name__ == "__main__":
    unittest.main()
