"""kfetch started with standard input, output or error closed: each one is
/dev/null for the run, the devices it opens never take their numbers, so
only the protocol's bytes reach the machine, and the program is saved as
usual."""

import os
import signal
import unittest

from harness import E2ETest, SLACK_S, wait_until
from test_exit import ExitChecks

PROGRAM = b"\r\n" + bytes(range(32, 127)) + b"END\x1a"
REQUEST = b"\x01\x01\x01W-\r"   # the wake-up and the request, nothing else


class ClosedStandardDescriptors(ExitChecks, E2ETest):

    def test_closed_descriptor(self):
        cases = [
            # redirection, the descriptors it closes
            (">&-", [1]),
            ("2>&-", [2]),
            ("<&-", [0]),
            ("<&- >&- 2>&-", [0, 1, 2]),
        ]
        for redirect, closed in cases:
            with self.subTest(redirect=redirect):
                ws = self.workspace()
                source = ws.write("program.bin", PROGRAM)
                sim = self.simulator(ws, "--program", source, "--pace", "fast")
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim, redirect=redirect)
                saved = ws.work_file("OUT.TXT")

                def complete():
                    if not os.path.exists(saved):
                        return False
                    with open(saved, "rb") as f:
                        return f.read() == PROGRAM
                wait_until(complete, SLACK_S + 3, "the saved program")
                pid = run.wait_started()
                for fd in closed:
                    self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null", "descriptor %d" % fd)
                # Waiting at "Press space button....." (which may have no
                # keyboard now): a signal ends it, the file stays.
                os.kill(pid, signal.SIGTERM)
                self.assertEqual(run.wait_exit(timeout=SLACK_S), 1)
                self.assertTerminalRestored(run)
                sim.stop()
                received = bytes(b.value for b in sim.log() if b.kind == "recv")
                self.assertEqual(received, REQUEST)
                self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])


if __name__ == "__main__":
    unittest.main()
