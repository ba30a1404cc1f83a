"""kfetch.exe under wine (tests/support/wine-run, in the sandbox, a prefix of
its own) fetching a program from a machine played here on a pseudo-terminal
that the prefix maps to COM1, with standard input and output pipes: the run
ends with the summary line on standard error, and KFETCH_TRACE writes the
port trace.

Environment (ctest sets it): KFETCH_EXE, KFETCH_WINE_RUN, KFETCH_WINE_PREFIX,
KFETCH_SOURCE (as for test_plain_mode; see pty_machine)."""

import os
import re
import unittest

from pty_machine import MachineOnCom1, windows_path
from test_plain_mode import EXE

PROGRAM = bytes([0x05]) + bytes((i * 37 + 11) & 0x7F for i in range(1, 300))


class LineWatchUnderWine(MachineOnCom1):
    required = (EXE,)

    def test_summary_line_and_trace_of_a_transfer(self):
        trace = os.path.join(self.folder, "trace.txt")
        run, _ = self.run_with_machine(PROGRAM, [EXE, "OUT.TXT", "COM1:", "9600"], KFETCH_TRACE=windows_path(trace))
        errors = run.stderr.decode("utf-8", errors="replace").splitlines()
        self.assertEqual(run.returncode, 1, "\n".join(errors))
        with open(os.path.join(self.work, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)
        summary = [line for line in errors if line.startswith("kfetch: COM1: ")]
        self.assertEqual(len(summary), 1, errors)
        self.assertRegex(summary[0], r"^kfetch: COM1: 9600 7O1 \S+: %d bytes received in \d+\.\d s, "
                                     r"line errors: none$" % (len(PROGRAM) + 1))
        with open(trace) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("0.000000 host trace started "), lines[:3])
        self.assertTrue(lines[-1].endswith(" host run ends, exit status 1"), lines[-3:])
        text = "\n".join(line.split(" ", 1)[1] for line in lines)
        for expected in ["host COM1 opened ", ": line set to 9600 bit/s, 7 data bits, odd parity, 1 stop bit",
                         "out 03F8 01 COM1.THR x3", "in 03FD 60 COM1.LSR x32700"]:
            self.assertIn(expected, text)
        received = [int(m.group(1), 16) for m in re.finditer(r"^in 03FD 61 COM1.LSR\nin 03F8 ([0-9A-F]{2}) COM1.RBR$",
                                                              text, re.M)]
        self.assertEqual(bytes(received), b"*" + PROGRAM)


if __name__ == "__main__":
    unittest.main()
