"""How a run ends: the closing banner and the final screen, the terminal
given back to the shell, the release at the exit, and a processor fault."""

import os
import re
import signal
import unittest

from harness import (E2ETest, CLOSING_BANNER, FINAL_PROMPT, PAGE_PROMPT, SPACE_PROMPT,
                     message_line)

FAULT_LINE = re.compile(r"^Dremo runtime error 216 \(General Protection fault\) at [0-9A-F]{4}:[0-9A-F]{4}\.$")


class ExitChecks:

    def shell_echo(self, run):
        """Has the shell in the pane run echo; returns the screen with its output."""
        run.type('echo ab""cd\r')
        # Typed ahead of the shell's prompt, the output may share a line with it.
        return run.wait_screen(
            lambda s: any(line.removeprefix("$ ") == "abcd" for line in s.text().splitlines()),
            "the shell's echo")

    def assertTerminalRestored(self, run):
        """Canonical input and echo are back: the shell in the pane echoes
        what is typed, on the normal screen, with the cursor shown."""
        modes = run.stty().split()
        self.assertIn("icanon", modes)
        self.assertIn("echo", modes)
        self.assertIn('echo ab""cd', self.shell_echo(run))
        self.assertEqual(run.pane_modes(), (False, True), "(alternate screen, cursor visible)")


class NormalEnd(ExitChecks, E2ETest):

    def test_final_screen_after_exit(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7")
        self.answerMessage(run, 39)
        self.assertEqual(run.wait_exit(), 1)
        final = run.screen()
        rows = final.text().splitlines()
        # The full screen cleared, two empty lines, the banner.
        self.assertEqual(rows[:3], ["", "", CLOSING_BANNER])
        self.assertNotIn(message_line(39), final)
        self.assertTerminalRestored(run)

    def test_keys_at_a_prompt_do_not_reach_the_shell(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7")
        run.wait_for(FINAL_PROMPT)
        # The first key ends the wait, the others are read and dropped.
        run.type("echo LEAKED\r")
        self.assertEqual(run.wait_exit(), 1)
        self.assertNotIn("LEAKED", self.shell_echo(run))

    def test_release_tried_once(self):
        # The box never confirms the release: message 38 once, then the banner.
        ws = self.workspace()
        with open(ws.work_file("OUT.TXT"), "wb") as f:
            f.write(b"x")
        sim = self.simulator(ws, "--box", "no-release", bus=True)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/1", "M1", "0", sim=sim)
        self.answerMessage(run, 10)
        self.answerMessage(run, 38)
        self.assertEndsThroughExit(run)
        sim.wait_exit()
        releases = [a for a in sim.log() if a.kind == "out" and a.port == 0x378 and a.value == 0x10]
        self.assertEqual(len(releases), 1)


class ProcessorFault(ExitChecks, E2ETest):
    """SIGSEGV while kfetch waits at a prompt ends the run as run-time error 216."""

    def test_fault_at_a_prompt(self):
        cases = [
            ("page prompt of the usage text", PAGE_PROMPT, False),
            ("space prompt after a transfer", SPACE_PROMPT, True),
        ]
        for name, prompt, transfer in cases:
            with self.subTest(name):
                ws = self.workspace()
                if transfer:
                    sim = self.simulator(ws, "--sample-size", "100", "--pace", "fast")
                    run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                else:
                    run = self.kfetch(ws)
                run.wait_for(prompt)
                os.kill(run.wait_started(), signal.SIGSEGV)
                self.assertEqual(run.wait_exit(), 216)
                shown = run.screen()
                self.assertTrue(any(FAULT_LINE.match(line) for line in shown.text().splitlines()),
                                shown.text())
                self.assertNotIn(CLOSING_BANNER, shown)
                self.assertTerminalRestored(run)


if __name__ == "__main__":
    unittest.main()
