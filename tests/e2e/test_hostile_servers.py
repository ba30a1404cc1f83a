"""Serial device servers that misbehave, played by the test on the loopback
address: each run for real, the file checked byte for byte or absent, and
the line shown.  The machine behind the server answers the wake-up with "*"
and the request with the program, as kfetch-sim does."""

import os
import re
import signal
import socket
import threading
import time
import unittest

from harness import E2ETest, LINGER_MS, SLACK_S, wait_until
from test_faults import FaultChecks, WAITING
from test_network import PROGRAM, Transfers

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, SGA, COM_PORT = 0, 3, 44
AGREE = bytes([IAC, DO, COM_PORT, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA])
# COM port control, but BINARY refused both ways.
TEXT_ONLY = bytes([IAC, DO, COM_PORT, IAC, WONT, BINARY, IAC, DONT, BINARY, IAC, WILL, SGA])


def escaped(data):
    return data.replace(b"\xff", b"\xff\xff")


def half(program):
    return program[:len(program) // 2], program[len(program) // 2:]


class HostileServer:
    """One connection on 127.0.0.1, served in a thread.  `telnet` speaks RFC
    2217 (agreement `greeting`, the settings answered as asked); the program
    goes out through `send_program(server, program)` once the request came;
    afterwards the connection stays open for `linger` seconds (as long as
    kfetch-sim's lines in the tests: past the 10 s silence, however long a
    loaded machine takes for it) or until the test ends."""

    def __init__(self, test, program, send_program, telnet=False, greeting=AGREE, linger=LINGER_MS / 1000):
        self.program, self.send_program, self.telnet, self.greeting = program, send_program, telnet, greeting
        self.linger = linger
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.data = b""          # what the client sent, Telnet taken out
        self.requested = threading.Event()
        self.sent = 0            # program bytes handed to the kernel
        self.stop = threading.Event()
        self.conn = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def url(self):
        return "%s://127.0.0.1:%d" % ("rfc2217" if self.telnet else "socket", self.port)

    def close(self):
        self.stop.set()
        for s in (self.conn, self.listener):
            if s is not None:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
        self.thread.join(SLACK_S)

    def send(self, data):
        self.conn.sendall(escaped(data) if self.telnet else data)

    def _take(self, chunk, state):
        """Client bytes: data to self.data; SET-* commands answered as asked."""
        for b in chunk:
            if state["sub"] is not None:
                if state["iac"]:
                    state["iac"] = False
                    if b == SE:
                        sub, state["sub"] = state["sub"], None
                        if len(sub) >= 2 and sub[0] == COM_PORT and 1 <= sub[1] <= 4:
                            self.conn.sendall(bytes([IAC, SB, COM_PORT, sub[1] + 100]) + escaped(bytes(sub[2:]))
                                              + bytes([IAC, SE]))
                        continue
                    state["sub"].append(b)
                elif b == IAC:
                    state["iac"] = True
                else:
                    state["sub"].append(b)
            elif state["verb"]:
                state["verb"] = False
            elif state["iac"]:
                state["iac"] = False
                if b == IAC:
                    self.data += b"\xff"
                elif b == SB:
                    state["sub"] = []
                elif b >= WILL:
                    state["verb"] = True
            elif b == IAC and self.telnet:
                state["iac"] = True
            else:
                self.data += bytes([b])

    def _serve(self):
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return
        state = {"iac": False, "sub": None, "verb": False}
        try:
            if self.telnet:
                self.conn.sendall(self.greeting)
            answered = False
            while not self.stop.is_set() and not self.requested.is_set():
                chunk = self.conn.recv(4096)
                if not chunk:
                    return
                self._take(chunk, state)
                if not answered and self.data.count(b"\x01") >= 3:
                    answered = True
                    self.send(b"*")
                if answered and b"W-\r" in self.data:
                    self.requested.set()
            self.send_program(self, self.program)
            self.stop.wait(self.linger)
        except OSError:
            pass


def whole(server, program):
    server.send(program)


def stall_3s(server, program):
    first, rest = half(program)
    server.send(first)
    time.sleep(3)
    server.send(rest)


def close_after_last(server, program):
    server.send(program)
    server.conn.shutdown(socket.SHUT_WR)


def unending_sub(server, program):
    first, rest = half(program)
    server.send(first)
    server.conn.sendall(bytes([IAC, SB, COM_PORT, 106, 0]) + escaped(rest))


def unescaped_ff(server, program):
    first, rest = half(program)
    server.send(first)
    server.conn.sendall(bytes([IAC, SB, COM_PORT, 106, 0xFF, IAC, SE]) + escaped(rest))


def cr_nul(server, program):
    # A server without BINARY: a bare CR goes out as CR NUL.
    server.conn.sendall(program.replace(b"\r", b"\r\x00"))


def flood(server, program):
    chunk = b"\x02" + bytes(range(0x20, 0x7F)) * 64
    while not server.stop.is_set():
        server.conn.sendall(chunk)
        server.sent += len(chunk)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class HostileServers(FaultChecks, Transfers, E2ETest):
    """A server that breaks the line: one line naming it, run-time error 162,
    no file; a server that pauses or hangs up: the program whole or no file."""

    def run_against(self, server, env=None):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", env=dict(env or {}, KFETCH_COM1=server.url()))
        return ws, run

    def test_faults_end_the_run_naming_the_server(self):
        cases = [
            ("refused BINARY, CR NUL", dict(telnet=True, greeting=TEXT_ONLY, send_program=cr_nul),
             "the server refuses binary transmission \\(Telnet BINARY\\) both ways", False),
            ("unending subnegotiation", dict(telnet=True, send_program=unending_sub),
             "the server sent a Telnet (subnegotiation that does not end|command or subnegotiation that "
             "did not end within 5 s)", True),
            ("NOTIFY-LINESTATE with an unescaped 0xFF", dict(telnet=True, send_program=unescaped_ff),
             "the server sent a Telnet subnegotiation that does not end", True),
            ("closed right after the last byte", dict(send_program=close_after_last),
             "the server closed the connection", True),
        ]
        program = PROGRAM + b"\r\r" + bytes(range(0x20, 0x7F)) * 4
        for what, kinds, line, requested in cases:
            with self.subTest(case=what):
                server = HostileServer(self, program, **kinds)
                ws, run = self.run_against(server)
                self.assertRuntimeError(run, 162, "Hardware failure")
                self.assertShowsLine(run, "^kfetch: %s: %s" % (re.escape(server.url()), line))
                self.assertEqual(os.listdir(ws.work), [])
                # Refused at the set-up: the machine was never asked.
                self.assertEqual(server.requested.is_set(), requested)

    def test_a_stall_mid_program_is_survived(self):
        for telnet in (False, True):
            with self.subTest(telnet=telnet):
                server = HostileServer(self, PROGRAM, stall_3s, telnet=telnet)
                ws = self.workspace()
                started = time.monotonic()
                self.transfer(ws, server.url(), PROGRAM, "9600")
                self.assertGreater(time.monotonic() - started, 3)

    def test_a_flood_keeps_memory_flat(self):
        server = HostileServer(self, b"", flood)
        # AddressSanitizer holds freed memory back for a while (up to 256 MB),
        # which would grow with the bytes taken as an unbounded queue does.
        env = {}
        if "ASAN_OPTIONS" in os.environ:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0"
        ws, run = self.run_against(server, env)
        pid = run.wait_started()
        wait_until(server.requested.is_set, SLACK_S * 4, "the request")
        wait_until(lambda: server.sent > 1 << 20, SLACK_S * 6, "1 MB flooded")
        first = rss_kb(pid)
        # Another 2 MB through kfetch, however long a loaded machine takes for it.
        wait_until(lambda: server.sent > (3 << 20), SLACK_S * 6, "3 MB flooded")
        later = rss_kb(pid)
        flooded = server.sent
        self.assertLess(later, 64 * 1024, "kfetch holds %d kB after %d bytes" % (later, flooded))
        self.assertLess(later - first, 16 * 1024, "grew from %d kB to %d kB" % (first, later))
        os.kill(pid, signal.SIGTERM)
        run.wait_exit()
        self.assertNotIn("OUT.TXT", os.listdir(ws.work))


if __name__ == "__main__":
    unittest.main()
