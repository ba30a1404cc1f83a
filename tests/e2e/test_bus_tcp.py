"""The device bus over TCP (KFETCH_PORTS=bus:tcp:HOST:PORT) against
kfetch-sim --bus-tcp, on the loopback addresses only: a whole transfer with
machine M3 behind the switch box on /1, a bus that nobody serves and a bus
that goes away in mid-program."""

import os
import re
import socket
import unittest

from harness import E2ETest, SPACE_PROMPT
from test_faults import FaultChecks, GAPS

PROGRAM = bytes([0x00, 0x0A, 0x0D, 0x1A, 0xFF]) + bytes(range(256)) + b"END\x1a"
M3_CODE = 5
SELECT_M3 = ("/1", "M3")


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


LOOPBACKS = [("127.0.0.1", True), ("::1", has_ipv6_loopback())]


class BusOverTcp(FaultChecks, E2ETest):
    """/1 M3 through the bus over TCP, the file byte for byte."""

    def test_whole_transfer_with_switch_box(self):
        for host, present in LOOPBACKS:
            with self.subTest(host=host):
                if not present:
                    self.skipTest("no IPv6 loopback on this host")
                ws = self.workspace()
                source = ws.write("program.bin", PROGRAM)
                sim = self.simulator(ws, "--program", source, "--pace", "fast", tcp=host)
                shown_host = "[%s]" % host if ":" in host else host
                self.assertRegex(sim.address, r"^tcp:%s:[1-9][0-9]*$" % re.escape(shown_host))
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *SELECT_M3, sim=sim)
                run.wait_for(SPACE_PROMPT)
                run.keys("Space")
                self.assertEndsThroughExit(run)
                with open(ws.work_file("OUT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), PROGRAM)
                self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
                sim.wait_exit()
                self.assertIn("LPT1: machine M3 selected (code %d)" % M3_CODE, sim.output())
                self.assertBoxReleased(sim, M3_CODE)


class BusOverTcpFaults(FaultChecks, E2ETest):
    """Nobody at the address, or the simulator killed in mid-program:
    run-time error 162, a line naming the bus, no output file."""

    def test_nothing_listening(self):
        ws = self.workspace()
        # Bound and never listening: the port is refused, and no other
        # program can take it meanwhile.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as bound:
            bound.bind(("127.0.0.1", 0))
            bus = "tcp:127.0.0.1:%d" % bound.getsockname()[1]
            run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *SELECT_M3, env={"KFETCH_PORTS": "bus:" + bus})
            # At the first port access, as a network COM port: the program's
            # run-time error line, as for any device that fails.
            self.assertEqual(run.wait_exit(), 162)
        self.assertShowsLine(run, "^kfetch: bus %s: cannot connect: Connection refused$" % re.escape(bus))
        self.assertRuntimeError(run, 162, "Hardware failure")
        self.assertTerminalRestored(run)
        self.assertEqual(os.listdir(ws.work), [])

    def test_peer_gone_in_mid_program(self):
        ws = self.workspace()
        sim = self.simulator(ws, *GAPS, tcp="127.0.0.1")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *SELECT_M3, sim=sim)
        self.wait_program_bytes(sim, 20)
        sim.proc.kill()
        sim.wait_exit()
        self.assertRuntimeError(run, 162, "Hardware failure")
        self.assertShowsLine(run, '^kfetch: bus %s: connection lost at "[^"]+"(: Connection reset by peer)?$'
                             % re.escape(sim.address))
        self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
