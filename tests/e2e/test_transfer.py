"""Whole transfers from the simulated machine to the saved file, over a
pseudo-terminal (host ports) and over the device bus."""

import os
import unittest

from harness import E2ETest, HEADER_300, SLACK_S, SPACE_PROMPT, TOO_LONG_LINE

# Values a text-mode writer would be tempted to change: NUL, LF, CR, Ctrl-Z, 0xFF.
AWKWARD = bytes([0x00, 0x0A, 0x0D, 0x1A, 0xFF, 0x0A, 0x0D, 0x0A, 0x1A, 0x00])
PROGRAM = AWKWARD + bytes(range(256)) + b"END\x1a"
PROGRAM_100 = AWKWARD + bytes(range(0, 256, 3))[:86] + b"END\x1a"


class TransferCases:
    """A run from the command line to the saved file and the closing banner."""

    def transfer(self, program, speed, pace):
        ws = self.workspace()
        source = ws.write("program.bin", program)
        sim_args = ["--program", source, "--pace", pace, *self.server]
        if not self.bus:
            sim_args += ["--speed", speed]
        sim = self.simulator(ws, *sim_args, bus=self.bus)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", speed, sim=sim)

        wire_time = len(program) * 10 / int(speed) if pace == "line" else 0
        # The wire time and the silence after it, both stretched on a loaded machine.
        shown = run.wait_for(SPACE_PROMPT, 2 * wire_time + SLACK_S)
        self.assertIn("Saving...", shown)
        for cell in shown.attrs_of("..."):
            self.assertTrue(cell.blink and cell.bright and cell.fg == 7, cell)
        self.assertFalse(any(cell.blink for cell in shown.attrs_of("Saving")))
        self.assertEqual(shown.find(SPACE_PROMPT)[0], shown.find("Saving")[0] + 3)

        # Only Space ends the prompt.
        run.keys("a", "Enter", "Escape")
        run.assert_stays(SPACE_PROMPT, 0.5)
        self.assertIsNone(run.status())
        run.keys("Space")
        self.assertEndsThroughExit(run)

        with open(ws.work_file("OUT.TXT"), "rb") as f:
            saved = f.read()
        expected = (HEADER_300 if speed == "300" else b"") + program
        self.assertEqual(saved, expected)
        self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
        return sim

    def test_9600_fast(self):
        sim = self.transfer(PROGRAM, "9600", "fast")
        self.check_exchange(sim)

    def test_300_at_line_speed(self):
        self.transfer(PROGRAM_100, "300", "line")


class TransferOverPty(TransferCases, E2ETest):
    bus = False
    server = []

    def check_exchange(self, sim):
        exchange = [(b.kind, b.value) for b in sim.log()]
        self.assertEqual(exchange[:7], [("recv", 1)] * 3 + [("sent", 0x2A)] +
                         [("recv", 0x57), ("recv", 0x2D), ("recv", 0x0D)])
        self.assertEqual(bytes(v for kind, v in exchange[7:] if kind == "sent"), PROGRAM)


class TransferOverBus(TransferCases, E2ETest):
    bus = True
    server = []

    def check_exchange(self, sim):
        sent = [a.value for a in sim.log() if a.kind == "out" and a.port == 0x3F8]
        # The divisor's low byte, the wake-up, the request.
        self.assertEqual(sent, [0x0C, 1, 1, 1, 0x57, 0x2D, 0x0D])


class TransferOverBusWithInAndOutOnly(TransferOverBus, E2ETest):
    """A bus server made before hello and reads: it answers them err, and
    every status read is one `in` again; the file is the same."""
    server = ["--plain-requests"]

    def check_exchange(self, sim):
        super().check_exchange(sim)
        self.assertIn("bad request: 'hello'", sim.output())
        self.assertNotIn("reads", sim.output())


class SavingFaults(E2ETest):
    """Programs that must not be saved as if they were complete."""

    def test_longer_than_the_pool(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--sample-size", "120500", "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
        shown = run.wait_for(TOO_LONG_LINE, 2 * SLACK_S)   # 120000 bytes and more
        self.assertNotIn(SPACE_PROMPT, shown)
        run.keys("x")
        self.assertEndsThroughExit(run)
        self.assertEqual(os.listdir(ws.work), [])

    def test_write_fails(self):
        # A file size limit of 512 bytes makes the writes fail part way.
        ws = self.workspace()
        sim = self.simulator(ws, "--sample-size", "5000", "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim, prelude="ulimit -f 1; trap '' XFSZ")
        shown = self.answerMessage(run, 19)
        self.assertNotIn(SPACE_PROMPT, shown)
        self.assertEndsThroughExit(run)
        self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
