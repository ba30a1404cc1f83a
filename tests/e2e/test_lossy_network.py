"""Transfers over a loopback that loses packets at random: the test's
process moves into a network namespace of its own (everything it starts,
kfetch-sim and kfetch in tmux, shares it; nothing outside sees it), whose
loopback drops a share of the packets it receives (nftables; this kind of
kernel has no netem).  20 transfers at once, half raw TCP and half RFC 2217:
each one is saved whole, told as cut, or not reported as saved and no
file is left."""

import ctypes
import os
import shutil
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import E2ETest, SPACE_PROMPT, wait_until

CLONE_NEWNET = 0x40000000
TRANSFERS = 20
PROGRAM = bytes([0x02]) + bytes(range(0x20, 0x7F)) + bytes([0xFF, 0xFF, 0x0D, 0x0A]) + b"END"
BURST = 20
# A transfer: the connection (SYN retries at 1 s and 3 s), the program, the
# 10 s silence that ends it on a network line, and stalls on top, which at
# 20 % loss reach a minute now and then (a segment lost 8 times running).
RUN_BOUND_S = 200
# How long a run holds the line at "Press space button....." before the key:
# a tail that a stall held back past the silence arrives then and is told
# (it would take a segment lost about eight times running to come later).
HOLD_S = 20
CUT_WORDS = "more bytes after the line fell silent"


def own_lossy_loopback(percent):
    """Moves this process into a new network namespace whose loopback drops
    `percent` % of the packets; the reason when that cannot be done."""
    if os.geteuid() != 0:
        return "cannot run here: needs root for a network namespace of its own"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return "cannot run here: %s is not installed (scripts/setup-debian installs nftables)" % tool
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return "cannot run here: unshare(CLONE_NEWNET): %s" % os.strerror(ctypes.get_errno())
    commands = [
        ["ip", "link", "set", "lo", "up"],
        # glibc's AI_ADDRCONFIG: with only 127.0.0.1 some programs cannot resolve 127.0.0.1.
        ["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"],
        ["nft", "add", "table", "inet", "lossy"],
        ["nft", "add", "chain", "inet", "lossy", "inp", "{ type filter hook input priority 0; policy accept; }"],
        ["nft", "add", "rule", "inet", "lossy", "inp", "iif", "lo", "numgen", "random", "mod", "100", "<",
         str(percent), "drop"],
    ]
    for command in commands:
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(command), result.stderr.strip()))
    return None


class LossyLoopback:
    PERCENT = 0

    @classmethod
    def setUpClass(cls):
        reason = own_lossy_loopback(cls.PERCENT)
        if reason:
            raise unittest.SkipTest(reason)

    def one_transfer(self, index):
        """(what happened, detail) for one run."""
        net = "tcp" if index % 2 == 0 else "rfc2217"
        ws = self.workspace()
        # In bursts 200 ms apart: a few segments, so that a lost one stalls the
        # program in the middle.
        sim = self.simulator(ws, "--program", ws.write("program.bin", PROGRAM), "--pace", "fast",
                             "--gap-every", str(BURST), "--gap-ms", "200", net=net)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
        wait_until(lambda: SPACE_PROMPT in run.text() or run.status() is not None, RUN_BOUND_S,
                   "the end of transfer %d" % index, lambda: run.text())
        path = ws.work_file("OUT.TXT")
        if SPACE_PROMPT in run.text():
            time.sleep(HOLD_S)
            told = CUT_WORDS in run.text()
            run.keys("Space")
            run.wait_exit()
            with open(path, "rb") as f:
                saved = f.read()
            if saved == PROGRAM:
                return ("saved", net)
            # A cut program is acceptable only when the operator was told so.
            told = told or CUT_WORDS in run.text()
            return ("told cut" if told else "corrupt", "%s: %d bytes" % (net, len(saved)))
        # Not reported as saved: then no file either.
        run.wait_exit()
        return ("left a file", net) if os.path.exists(path) else ("not saved", net + ": " + run.text().strip())

    def test_every_transfer_whole_or_not_saved(self):
        with ThreadPoolExecutor(max_workers=TRANSFERS) as pool:
            outcomes = list(pool.map(self.one_transfer, range(TRANSFERS)))
        bad = [o for o in outcomes if o[0] not in ("saved", "told cut", "not saved")]
        self.assertEqual(bad, [], outcomes)
        # Most get through: loss that stalls every transfer would mean the test is wrong.
        self.assertGreater(sum(1 for o in outcomes if o[0] == "saved"), TRANSFERS // 2, outcomes)


class LossyLoopback5(LossyLoopback, E2ETest):
    """5 % of the packets lost."""
    PERCENT = 5


class LossyLoopback20(LossyLoopback, E2ETest):
    """20 % of the packets lost: retransmission stalls of 3 s and more."""
    PERCENT = 20


if __name__ == "__main__":
    unittest.main()
