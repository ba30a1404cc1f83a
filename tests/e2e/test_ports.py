"""The exact port accesses of a run, from the log of the simulated device bus."""

import unittest

from harness import E2ETest, MISSING_MESSAGE_FILE

RESET = [(0x37A, 0xFE), (0x27A, 0xFE), (0x3BE, 0xFE), (0x37A, 0xDF), (0x27A, 0xDF), (0x3BE, 0xDF)]
PRINTER_PORTS = {0x378, 0x379, 0x37A, 0x278, 0x279, 0x27A, 0x3BC, 0x3BD, 0x3BE}
ACK = 0x40
DELAY_SLACK_MS = 2000   # loose: a loaded machine delays the read after the wait


def accesses(log):
    return [(a.kind, a.port) for a in log]


class PortChecks:
    """Runs over the bus and checks on their logs."""

    def bus_run(self, *args, message=None, output_exists=False, message_file=True):
        """A run over the bus that ends at a message; the log once the run is over."""
        ws = self.workspace() if message_file else self.workspace(message_file=None)
        if output_exists:
            with open(ws.work_file("OUT.TXT"), "wb") as f:
                f.write(b"x")
        sim = self.simulator(ws, bus=True)
        run = self.kfetch(ws, *args, sim=sim)
        if message is None:
            run.wait_for(MISSING_MESSAGE_FILE)
            self.assertEqual(run.wait_exit(), 1)
        else:
            self.answerMessage(run, message)
            self.assertEndsThroughExit(run)
        sim.wait_exit()
        return sim.log()

    def assertReadModifyWrite(self, read, write, port, mask=None, bits=None):
        self.assertEqual((read.kind, read.port, write.kind, write.port), ("in", port, "out", port))
        expected = read.value & mask if mask is not None else read.value | bits
        self.assertEqual(write.value, expected, "port %04X" % port)


class StartUpReset(PortChecks, E2ETest):
    """Strobe released, then data lines driven, on all three printer ports, first of all."""

    def test_reset_first_at_every_start(self):
        cases = [
            ("no parameter", (), 3, True),
            ("message file missing", ("OUT.TXT", "COM1:", "9600", "/1", "M1"), None, False),
        ]
        for name, args, message, message_file in cases:
            with self.subTest(name):
                log = self.bus_run(*args, message=message, message_file=message_file)
                for i, (port, mask) in enumerate(RESET):
                    self.assertReadModifyWrite(log[2 * i], log[2 * i + 1], port, mask=mask)
                # Nothing else: no UART set-up and no switch box.
                self.assertEqual(log[12:], [])


class UartSetUp(PortChecks, E2ETest):
    """Divisor latch, divisor low and high, 7 data bits odd parity 1 stop bit."""

    CASES = [
        ("COM1:", "9600", 0x3F8, 0x0C, 0x00),
        ("com2:", "300", 0x2F8, 0x80, 0x01),
        ("COM3:", "1200", 0x3E8, 0x60, 0x00),
        ("COM4:", "4800", 0x2E8, 0x18, 0x00),
    ]

    def test_four_writes(self):
        for port, speed, base, low, high in self.CASES:
            with self.subTest(port=port, speed=speed):
                # An existing output file ends the run before any byte is sent.
                log = self.bus_run("OUT.TXT", port, speed, message=10, output_exists=True)
                uart = [(a.kind, a.port, a.value) for a in log if base <= a.port < base + 8]
                self.assertEqual(uart, [("out", base + 3, 0x80), ("out", base, low),
                                        ("out", base + 1, high), ("out", base + 3, 0x0A)])
                self.assertEqual(accesses(log[12:16]), [("out", base + 3), ("out", base),
                                                        ("out", base + 1), ("out", base + 3)])
                self.assertEqual(log[16:], [])


class Selector(PortChecks, E2ETest):
    """Select before the transfer and release at the exit, with the settling time kept."""

    CASES = [
        # option, machine, settling parameter, delay in ms, data port, code
        ("/2", "M3", "300", 300, 0x278, 5),
        ("/3", "m8", "$C8", 200, 0x3BC, 0),
        ("/1", "M1", "0", 0, 0x378, 7),
    ]

    def test_select_and_release(self):
        for option, machine, settle, delay, data, code in self.CASES:
            with self.subTest(option=option, machine=machine, settle=settle):
                log = self.bus_run("OUT.TXT", "COM1:", "9600", option, machine, settle,
                                   message=10, output_exists=True)
                status, control = data + 1, data + 2
                box = [a for a in log[16:] if a.port in PRINTER_PORTS]
                self.assertEqual(box, log[16:], "only the switch box after the UART set-up")
                self.assertEqual(accesses(box), [
                    ("in", control), ("out", control), ("in", status), ("out", data),
                    ("in", control), ("out", control), ("in", status),
                    ("out", data), ("in", control), ("out", control), ("in", status)])

                # Select: strobe released, ready, the code, strobe asserted, acknowledged.
                self.assertReadModifyWrite(box[0], box[1], control, mask=0xFE)
                self.assertTrue(box[2].value & ACK)
                self.assertEqual(box[3].value, code)
                self.assertReadModifyWrite(box[4], box[5], control, bits=0x01)
                self.assertFalse(box[6].value & ACK)
                # Release: idle code, strobe released, confirmed.
                self.assertEqual(box[7].value, 0x10)
                self.assertReadModifyWrite(box[8], box[9], control, mask=0xFE)
                self.assertTrue(box[10].value & ACK)

                for write, sample in [(box[1], box[2]), (box[5], box[6]), (box[9], box[10])]:
                    waited = sample.ms - write.ms
                    self.assertGreaterEqual(waited, delay)
                    self.assertLess(waited, delay + DELAY_SLACK_MS)


if __name__ == "__main__":
    unittest.main()
