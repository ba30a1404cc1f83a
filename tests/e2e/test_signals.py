"""Signals at each phase of a run over the device bus with machine M3
selected on /1: while kfetch waits for the machine, during the transfer,
at "Press space button....." and while a bus exchange goes unanswered.
Every signal that ends a run ends it at once and in order: status 1, no
run-time error line, the terminal given back, the switch box released
(where the bus still answers) and no unfinished output file.  A signal
the run was started to ignore stays ignored; a file size limit is a
failing write."""

import os
import signal
import time
import unittest

from harness import E2ETest, CLOSING_BANNER, SLACK_S, SPACE_PROMPT, wait_until
from test_faults import GAPS, WAITING, BusProxy, FaultChecks, running

ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXCPU, signal.SIGALRM,
                  signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE]
SELECTOR = ("/1", "M3", "0")
MACHINE_CODE = 5      # M3 on the switch box
PROGRAM = b"\r\n" + bytes(range(32, 127)) * 3 + b"END\x1a"   # a byte below 31 opens it


class SignalPhases(FaultChecks):
    """One run per signal at the phase of the subclass."""

    phase = None

    def start(self, ws):
        """Starts the simulator (behind a proxy for the mute exchange) and
        kfetch, and waits for the phase; returns (sim, proxy, run)."""
        proxy = None
        if self.phase == "transfer":
            sim = self.simulator(ws, *GAPS, bus=True)
        elif self.phase == "space prompt":
            source = ws.write("program.bin", PROGRAM)
            sim = self.simulator(ws, "--program", source, "--pace", "fast", bus=True)
        else:
            sim = self.simulator(ws, "--silent", bus=True)
        if self.phase == "mute exchange":
            proxy = BusProxy(self, ws, sim)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *SELECTOR, env=(proxy or sim).env())
        # The connect text shows only until the machine answers: with one
        # that answers at once a loaded machine may draw and clear it
        # between two looks, so the phase's own event is waited for.
        if self.phase not in ("transfer", "space prompt"):
            run.wait_for(WAITING)
        if self.phase == "transfer":
            self.wait_program_bytes(sim, 20)
        elif self.phase == "space prompt":
            run.wait_for(SPACE_PROMPT)
        else:
            self.wait_logged(sim, " in 03FD ", 100, "the status reads of the wait")
        if proxy:
            proxy.go_wrong("mute")
            wait_until(lambda: proxy.faulted_request, SLACK_S, "a request that stays unanswered")
            time.sleep(0.3)
            self.assertIsNone(run.status(), "kfetch ended before the signal")
        return sim, proxy, run

    def test_each_signal(self):
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=sig.name):
                ws = self.workspace()
                sim, proxy, run = self.start(ws)
                sent = time.monotonic()
                os.kill(run.wait_started(), sig)
                self.assertEqual(run.wait_exit(timeout=SLACK_S), 1)
                self.assertLess(time.monotonic() - sent, SLACK_S)
                shown = run.screen()
                self.assertEqual(self.runtime_errors(run), [], shown.text())
                self.assertNotIn(CLOSING_BANNER, shown)
                self.assertTerminalRestored(run)
                if self.phase == "space prompt":
                    # The file was complete before the signal: it stays.
                    self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
                    with open(ws.work_file("OUT.TXT"), "rb") as f:
                        self.assertEqual(f.read(), PROGRAM)
                else:
                    self.assertEqual(os.listdir(ws.work), [])
                if proxy:
                    # Nothing can be released over a bus that answers no more:
                    # kfetch has closed it instead of waiting on it.
                    self.assertTrue(proxy.closed.wait(SLACK_S), "the mute bus was not closed")
                else:
                    sim.wait_exit()
                    self.assertBoxReleased(sim, MACHINE_CODE)


class SignalsWhileWaitingForTheMachine(SignalPhases, E2ETest):
    phase = "waiting"


class SignalsDuringTheTransfer(SignalPhases, E2ETest):
    phase = "transfer"


class SignalsAtTheSpacePrompt(SignalPhases, E2ETest):
    phase = "space prompt"


class SignalsDuringAMuteBusExchange(SignalPhases, E2ETest):
    phase = "mute exchange"


class SignalsThatDoNotEndTheRun(FaultChecks, E2ETest):
    """A signal the shell set to be ignored (nohup, trap '') and SIGXFSZ
    leave the run going; it still ends in order on SIGTERM afterwards."""

    def test_signal_left_alone(self):
        cases = [
            # signal sent, shell line before kfetch
            (signal.SIGHUP, "trap '' HUP"),
            (signal.SIGTERM, "trap '' TERM"),
            (signal.SIGUSR1, "trap '' USR1"),
            (signal.SIGXFSZ, ""),
        ]
        for sig, prelude in cases:
            with self.subTest(signal=sig.name, prelude=prelude):
                ws = self.workspace()
                sim = self.simulator(ws, "--silent", bus=True)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *SELECTOR, sim=sim, prelude=prelude)
                run.wait_for(WAITING)
                pid = run.wait_started()
                os.kill(pid, sig)
                run.assert_stays(WAITING, 1.0)
                self.assertTrue(running(pid))
                if sig == signal.SIGTERM:
                    run.keys("x")
                    # A key cancels the wait: the run ends through its exit.
                    self.answerMessage(run, 30)
                    self.assertEndsThroughExit(run)
                else:
                    os.kill(pid, signal.SIGTERM)
                    self.assertEqual(run.wait_exit(timeout=SLACK_S), 1)
                    sim.wait_exit()
                    self.assertBoxReleased(sim, MACHINE_CODE)
                self.assertTerminalRestored(run)

    def test_file_size_limit(self):
        # ulimit -f 4: 2048 bytes.  The write fails instead of killing the
        # run: message 19, and the part written is removed.
        ws = self.workspace()
        sim = self.simulator(ws, "--sample-size", "8192", "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim, prelude="ulimit -f 4")
        shown = self.answerMessage(run, 19)
        self.assertNotIn(SPACE_PROMPT, shown)
        self.assertEndsThroughExit(run)
        self.assertTerminalRestored(run)
        self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
