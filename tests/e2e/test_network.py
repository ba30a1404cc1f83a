"""Serial lines on a serial device server: whole transfers through Debian's
ser2net (RFC 2217 and raw TCP) with the machine simulator on a
pseudo-terminal behind it, and through kfetch-sim's own --tcp and --rfc2217
servers; the failures an operator meets when the server is wrong.  Only
127.0.0.1, [::1] and localhost are named."""

import os
import re
import termios
import unittest

from harness import (E2ETest, HEADER_300, SLACK_S, SPACE_PROMPT, Ser2net, free_port, message_line)
from test_faults import FaultChecks, GAPS, WAITING
from test_waits import MAX_SHARE, cpu_share

# Every byte value, and Telnet's own sequences as program data: IAC, IAC IAC,
# WILL ECHO, DO COM-PORT-OPTION, a subnegotiation and its end, a lone SE.
IAC_SEQUENCES = bytes([0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x2C,
                       0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0, 0xF0, 0xFF])
PROGRAM = bytes([0x00, 0x0A, 0x0D, 0x1A]) + IAC_SEQUENCES + bytes(range(256)) + b"END\x1a"
PROGRAM_100 = bytes([0x02]) + IAC_SEQUENCES + bytes(range(0x20, 0x7F)) + b"END"
SETTINGS = ["client set SET-BAUDRATE %s", "client set SET-DATASIZE 7", "client set SET-PARITY odd",
            "client set SET-STOPSIZE 1", "client set SET-CONTROL 1", "client set SET-LINESTATE-MASK 30"]
SPEED_CODES = {"300": termios.B300, "9600": termios.B9600}


def pty_line(path):
    """Speed and PARODD of the pseudo-terminal as whoever set it last left them."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    return attrs[5], bool(attrs[2] & termios.PARODD)


class Transfers:

    def transfer(self, ws, url, program, speed, wire_bytes_per_s=None, check_line=None, env=None):
        """A run through `url` to the saved file, checked byte for byte; the run."""
        run = self.kfetch(ws, "OUT.TXT", "COM1:", speed, env=dict(env or {}, KFETCH_COM1=url))
        wire_time = len(program) * 10 / wire_bytes_per_s if wire_bytes_per_s else 0
        # The silence that ends a transfer lasts about 10 s on a network line.
        shown = run.wait_for(SPACE_PROMPT, 2 * wire_time + 10 + SLACK_S)
        self.assertIn("Saving...", shown)
        if check_line:
            check_line()
        run.keys("Space")
        self.assertEndsThroughExit(run)
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            saved = f.read()
        self.assertEqual(saved, (HEADER_300 if speed == "300" else b"") + program)
        self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
        return run

    def assertExchange(self, sim, program):
        """The simulator heard the wake-up and the request and nothing else,
        and sent "*" and the program."""
        log = sim.log()
        self.assertEqual(bytes(b.value for b in log if b.kind == "recv"), b"\x01\x01\x01W-\r")
        self.assertEqual(bytes(b.value for b in log if b.kind == "sent"), b"*" + program)


class ThroughSer2net(Transfers, E2ETest):
    """ser2net between kfetch and the machine on a pseudo-terminal."""

    def test_rfc2217_at_9600_and_300(self):
        for speed, pace, program in [("9600", "fast", PROGRAM), ("300", "line", PROGRAM_100)]:
            with self.subTest(speed=speed):
                ws = self.workspace()
                sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", pace,
                                     "--speed", speed)
                # ser2net starts the line at another speed, so that only kfetch's settings make it right.
                server = Ser2net(self, ws, sim.address, rfc2217=True, line="115200n81")

                def line_as_set():
                    self.assertEqual(pty_line(sim.address), (SPEED_CODES[speed], True))

                self.transfer(ws, server.url("rfc2217"), program, speed, int(speed), line_as_set)
                self.assertExchange(sim, program)

    def test_raw_socket_at_9600_and_300(self):
        for speed, pace, program in [("9600", "fast", PROGRAM), ("300", "line", PROGRAM_100)]:
            with self.subTest(speed=speed):
                ws = self.workspace()
                sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", pace,
                                     "--speed", speed)
                # On a raw port the line's settings are the server's own.
                server = Ser2net(self, ws, sim.address, rfc2217=False, line=speed + "o71")

                def line_as_configured():
                    self.assertEqual(pty_line(sim.address), (SPEED_CODES[speed], True))

                self.transfer(ws, server.url("socket"), program, speed, int(speed), line_as_configured)
                self.assertExchange(sim, program)


class OwnServerTransfers(Transfers):
    """kfetch-sim's --tcp and --rfc2217 servers, on each loopback name; each
    transfer ends in the 10 s silence of a network line, so the cases are
    split between two test classes that run side by side."""
    CASES = []

    def test_transfers(self):
        for net, listen, name, speed in self.CASES:
            with self.subTest(net=net, name=name or listen, speed=speed):
                ws = self.workspace()
                program = PROGRAM if speed == "9600" else PROGRAM_100
                args = ["--program", ws.write("program.bin", program)]
                # At 300 the raw line is paced at --speed; the RFC 2217 server
                # paces at the speed kfetch sets, so it starts at another one.
                if speed == "9600":
                    args += ["--pace", "fast"]
                else:
                    args += ["--pace", "line", "--speed", "9600" if net == "rfc2217" else "300"]
                if net == "rfc2217":
                    args += ["--interleave-commands", "7"]
                sim = self.simulator(ws, *args, net=net, net_host=listen)
                port = sim.address.rsplit(":", 1)[1]
                scheme = "rfc2217" if net == "rfc2217" else "socket"
                url = "%s://%s:%s" % (scheme, name or sim.address.rsplit(":", 1)[0], port)
                self.transfer(ws, url, program, speed, int(speed) if speed == "300" else None)
                self.assertExchange(sim, program)
                said = sim.output()
                for setting in SETTINGS:
                    if net == "rfc2217":
                        self.assertIn("kfetch-sim: " + (setting % speed if "%" in setting else setting), said)
                    else:
                        self.assertNotIn("client set", said)


class ThroughOwnServers(OwnServerTransfers, E2ETest):
    CASES = [("tcp", "127.0.0.1", None, "9600"), ("rfc2217", "127.0.0.1", None, "9600"),
             ("rfc2217", "[::1]", None, "9600")]


class ThroughOwnServersByNameAndAt300(OwnServerTransfers, E2ETest):
    CASES = [("tcp", "127.0.0.1", "localhost", "9600"), ("rfc2217", "127.0.0.1", None, "300"),
             ("tcp", "127.0.0.1", None, "300")]


class WatchOnTheNetwork(Transfers, E2ETest):
    """The trace and the status row say what the server did with the line:
    set it as asked (RFC 2217), or kept its own settings (raw TCP)."""

    def test_trace_and_row(self):
        cases = [("rfc2217", "rfc2217", ": the server set the line to 9600 bit/s, 7 data bits, odd parity, 1 stop bit",
                  "COM1: 9600 7O1 rfc2217://127.0.0.1:%s |"),
                 ("tcp", "socket", ": raw TCP, the server's own speed and frame (the program set 9600 bit/s, "
                  "7 data bits, odd parity, 1 stop bit)",
                  "COM1: 9600 7O1 socket://127.0.0.1:%s (the server's speed and frame) |")]
        for net, scheme, event, row in cases:
            with self.subTest(net=net):
                ws = self.workspace()
                sim = self.simulator(ws, "--program", ws.write("program.bin", PROGRAM), "--pace", "fast", net=net)
                port = sim.address.rsplit(":", 1)[1]
                url = "%s://127.0.0.1:%s" % (scheme, port)
                trace = os.path.join(ws.root, "trace.txt")
                run = self.transfer(ws, url, PROGRAM, "9600", env={"KFETCH_TRACE": trace})
                with open(trace) as f:
                    lines = f.read().splitlines()
                self.assertTrue(any(line.endswith(" host COM1 opened " + url) for line in lines), lines)
                self.assertTrue(any(line.endswith(" host " + url + event) for line in lines), lines)
                # The row left at the end names the device as far as its 80
                # columns take it: whole, or its start and "...".
                lead = "COM1: 9600 7O1 "
                device = (row % port)[len(lead):-len(" |")]
                final = [line for line in run.text().splitlines() if line.startswith(lead) and "| end: " in line]
                self.assertEqual(len(final), 1, run.text())
                self.assertLessEqual(len(final[0]), 80, final[0])
                shown = final[0][len(lead):final[0].index(" | ")]
                self.assertTrue(shown == device or (shown.endswith("...") and device.startswith(shown[:-3])
                                                    and len(shown) > 10), final[0])


class WaitsOnTheNetwork(E2ETest):
    """Waiting for a machine that never answers, behind each kind of server:
    the status reads sleep (a small share of a core) and a key ends the wait
    at once (message 30)."""

    def test_silent_machine_then_a_key(self):
        for net in ("tcp", "rfc2217"):
            with self.subTest(net=net):
                ws = self.workspace()
                sim = self.simulator(ws, "--silent", net=net)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                run.wait_for(WAITING)
                share = cpu_share(run.wait_started())
                self.assertLess(share, MAX_SHARE, "%.0f %% of a core while waiting" % (100 * share))
                run.keys("x")
                run.wait_for(message_line(30))
                run.keys("x")
                self.assertEndsThroughExit(run)
                self.assertEqual(os.listdir(ws.work), [])
                self.assertEqual(bytes(b.value for b in sim.log() if b.kind == "recv"), b"\x01\x01\x01")


class ServerFaults(FaultChecks, E2ETest):
    """A server that is not there, is wrong or goes away: one line naming it,
    run-time error 162, no file."""

    def assertFails(self, run, line_pattern):
        self.assertRuntimeError(run, 162, "Hardware failure")
        self.assertShowsLine(run, line_pattern)

    def test_nothing_listening(self):
        for scheme, host in [("rfc2217", "127.0.0.1"), ("socket", "[::1]"), ("rfc2217", "localhost")]:
            with self.subTest(scheme=scheme, host=host):
                ws = self.workspace()
                url = "%s://%s:%d" % (scheme, host, free_port("::1" if host == "[::1]" else "127.0.0.1"))
                run = self.kfetch(ws, "OUT.TXT", "COM1:", env={"KFETCH_COM1": url})
                self.assertFails(run, "^kfetch: %s: cannot connect: Connection refused$" % re.escape(url))
                self.assertEqual(os.listdir(ws.work), [])

    def test_server_wrong(self):
        cases = [("refuse-com-port", "the server refuses COM port control \\(RFC 2217\\); a raw TCP port is named socket://"),
                 ("wrong-speed", "the server set 19200 bit/s, not 9600 bit/s \\(asked for 9600 bit/s, 7 data bits, "
                                 "odd parity, 1 stop bit\\)"),
                 ("wrong-frame", "the server set even parity, not odd parity"),
                 ("silent", "the server did not answer SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE within 2 s")]
        for fault, line in cases:
            with self.subTest(fault=fault):
                ws = self.workspace()
                sim = self.simulator(ws, "--server-fault", fault, net="rfc2217")
                run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                self.assertFails(run, "^kfetch: rfc2217://%s: %s" % (re.escape(sim.address), line))
                # The run ended at the set-up: the machine never heard a byte.
                self.assertEqual([b for b in sim.log() if b.kind == "recv"], [])
                self.assertEqual(os.listdir(ws.work), [])

    def test_ser2net_stopped_mid_transfer(self):
        ws = self.workspace()
        sim = self.simulator(ws, *GAPS)
        server = Ser2net(self, ws, sim.address, rfc2217=True)
        url = server.url("rfc2217")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", env={"KFETCH_COM1": url})
        self.wait_program_bytes(sim, 20)
        server.stop()
        self.assertFails(run, "^kfetch: %s: (the server closed the connection|the connection to the server "
                              "was lost: .*)$" % re.escape(url))
        self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
