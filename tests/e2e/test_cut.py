"""A program that is cut or shifted is never passed off as saved.

A machine that goes on sending after a pause longer than the silence that
ends a transfer (kfetch-sim --gap-every/--gap-ms): the first part is saved,
and kfetch says that it is only the first part, on the screen and in one
line on standard error, over a pseudo-terminal and over the device bus (a
Unix socket and TCP), in a terminal and in plain mode; the file stays.
A bus peer that sends a reply twice (a proxy between kfetch and kfetch-sim
--bus-tcp): run-time error 162, one line naming the bus, nothing saved."""

import os
import re
import socket
import threading
import unittest

from harness import CLOSING_BANNER, E2ETest, SLACK_S, SPACE_PROMPT, wait_until
from test_faults import FaultChecks

# The program: a first byte below 31 (the program starts there), then every
# byte value; a pause before byte PART, longer than the silence that ends a
# transfer (32700 status reads that find no byte, about 2 s, which a loaded
# machine stretches many times over), however long that takes: on the bus
# the simulator counts the reads, and the pause lasts until kfetch has made
# them all and looked at the line a few times more (a look every 20 ms); on
# a serial line it lasts until the test, seeing the prompt that follows the
# transfer, creates the file the simulator waits for (resume()).
PROGRAM = bytes([0x00]) + bytes(range(256)) * 7 + bytes(range(207))
PART = 1000
SILENT_STATUS_READS = 32700
BUS_PAUSE = ("--gap-every", str(PART), "--gap-ms", "0", "--gap-reads", str(SILENT_STATUS_READS + 50))
REST = len(PROGRAM) - PART
# How long a wait for the end of the transfer or for the rest may take.
PHASE_S = 2 * SLACK_S


def serial_pause(ws):
    """kfetch-sim's options for the pause on a serial line."""
    return ("--gap-every", str(PART), "--gap-ms", "0", "--gap-until", ws.path("resume"))


def resume(ws):
    """Ends the pause on a serial line: the machine sends the rest."""
    open(ws.path("resume"), "w").close()

ROWS = ("The machine sent %d more bytes after the line fell silent:" % REST,
        "C:\\WORK\\OUT.TXT holds only the first part of the program.")
LINE = ("kfetch: incomplete: %d more bytes came after the line fell silent; "
        "C:\\WORK\\OUT.TXT holds only the first part of the program" % REST)


class CutChecks(FaultChecks):

    def machine(self, ws, line):
        source = ws.write("program.bin", PROGRAM)
        return self.simulator(ws, "--program", source, *(serial_pause(ws) if line == "pty" else BUS_PAUSE),
                              bus=line == "bus",
                              tcp="127.0.0.1" if line == "bus:tcp" else None)

    def assertKeptFirstPart(self, ws):
        self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM[:PART])

    def assertOneIncompleteLine(self, text):
        lines = [l for l in text.splitlines() if l.startswith("kfetch: incomplete: ")]
        self.assertEqual(lines, [LINE], text)

    def cut_in_a_terminal(self, line):
        ws = self.workspace()
        sim = self.machine(ws, line)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
        run.wait_for(SPACE_PROMPT, PHASE_S)
        resume(ws)
        # The words come under the work window while the prompt waits, and
        # the count grows to the whole rest.
        shown = run.wait_for(ROWS[0], PHASE_S)
        self.assertIn(ROWS[1], shown)
        self.assertIn(SPACE_PROMPT, shown)
        run.keys("Space")
        final = run.wait_for(CLOSING_BANNER)
        self.assertEqual(run.wait_exit(), 1)
        self.assertIn(ROWS[0], final.text() + run.text())
        self.assertOneIncompleteLine(run.joined_text())
        self.assertTerminalRestored(run)
        self.assertKeptFirstPart(ws)


class CutOverPty(CutChecks, E2ETest):
    """The machine on a pseudo-terminal."""

    def test_in_a_terminal(self):
        self.cut_in_a_terminal("pty")

    def test_in_plain_mode(self):
        ws = self.workspace()
        sim = self.machine(ws, "pty")
        out, err = ws.path("plain.txt"), ws.path("err.txt")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim, redirect="> %s 2> %s" % (out, err))

        def plain():
            if not os.path.exists(out):   # the shell has not started kfetch yet
                return ""
            with open(out, "rb") as f:
                return f.read().decode(errors="replace")

        # The prompt waits for Space from the terminal; pressed once the
        # machine has sent every byte.
        wait_until(lambda: SPACE_PROMPT in plain(), PHASE_S, "the prompt", plain)
        resume(ws)
        wait_until(lambda: sum(1 for b in sim.log() if b.kind == "sent") >= len(PROGRAM) + 1,
                   PHASE_S, "the machine to send every byte")
        run.keys("Space")
        self.assertEqual(run.wait_exit(), 1)
        text = plain()
        self.assertIn("\n".join(ROWS) + "\n", text)
        self.assertLess(text.index(SPACE_PROMPT), text.index(ROWS[0]))
        with open(err) as f:
            errors = f.read()
        self.assertOneIncompleteLine(errors)
        self.assertKeptFirstPart(ws)


class CutOverBus(CutChecks, E2ETest):
    """The machine behind the device bus on a Unix socket."""

    def test_in_a_terminal(self):
        self.cut_in_a_terminal("bus")


class CutOverBusTcp(CutChecks, E2ETest):
    """The machine behind the device bus over TCP."""

    def test_in_a_terminal(self):
        self.cut_in_a_terminal("bus:tcp")


class StrayReplyProxy:
    """Between kfetch and kfetch-sim --bus-tcp on the loopback: passes every
    line on, and sends the reply to the `twice`-th read of COM1's receive
    register ("in 03F8") two times."""

    def __init__(self, test, upstream, twice):
        host, port = upstream.rsplit(":", 1)
        self.upstream = (host, int(port))
        self.twice = twice
        self.requests = []          # the requests passed on, not yet answered
        self.lock = threading.Lock()
        self.sockets = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(self.upstream, timeout=SLACK_S)
        server.settimeout(None)
        self.sockets += [client, server]
        threading.Thread(target=self._requests, args=(client, server), daemon=True).start()
        self._replies(server, client)

    def _lines(self, source):
        pending = b""
        while True:
            try:
                chunk = source.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                yield line + b"\n"

    def _requests(self, client, server):
        for line in self._lines(client):
            with self.lock:
                self.requests.append(line.strip())
            try:
                server.sendall(line)
            except OSError:
                return
        self._shut(server)

    def _replies(self, server, client):
        reads = 0
        for line in self._lines(server):
            with self.lock:
                request = self.requests.pop(0) if self.requests else b""
            copies = 1
            if request == b"in 03F8":
                reads += 1
                copies = 2 if reads == self.twice else 1
            try:
                client.sendall(line * copies)
            except OSError:
                return
        self._shut(client)

    @staticmethod
    def _shut(s):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        for s in [self.listener] + self.sockets:
            self._shut(s)
            s.close()


class StrayBusReply(FaultChecks, E2ETest):
    """A reply sent twice in mid-program: 162, one line, no file."""

    def test_reply_sent_twice(self):
        ws = self.workspace()
        source = ws.write("program.bin", PROGRAM)
        sim = self.simulator(ws, "--program", source, "--pace", "fast", tcp="127.0.0.1")
        proxy = StrayReplyProxy(self, sim.address[len("tcp:"):], twice=20)
        bus = "tcp:127.0.0.1:%d" % proxy.port
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", env={"KFETCH_PORTS": "bus:" + bus})
        self.assertRuntimeError(run, 162, "Hardware failure")
        pattern = '^kfetch: bus %s: stray reply "[0-9A-Fa-f]{2}\\\\n" at "[^"]+": the bus is out of step$' % re.escape(bus)
        self.assertShowsLine(run, pattern)
        self.assertEqual(len([l for l in run.joined_text().splitlines() if l.startswith("kfetch: bus ")]), 1,
                         run.joined_text())
        self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
