"""Faults from outside the program during a real run: an output folder that
cannot take the file, a message file that cannot be read or changes under
the run, the serial device or the device bus going away, a bus that answers
garbage, and SIGTERM or SIGHUP.  Each run must end with a clear line or
message, the terminal given back, the switch box released where one was
selected and no output file left that looks complete.

(A full disk during the write is in test_transfer.)"""

import os
import re
import signal
import socket
import threading
import time
import unittest

from harness import (E2ETest, CLOSING_BANNER, CONNECT_TEXT, CORRUPT_MESSAGE_FILE, EXIT_DELAY_S, KEY_PROMPT,
                     MISSING_MESSAGE_FILE, SLACK_S, SPACE_PROMPT, message_line, wait_until)
from test_exit import ExitChecks

RUNTIME_LINE = re.compile(r"^Dremo runtime error (\d+) \((.*)\) at [0-9A-F]{4}:[0-9A-F]{4}\.$")
OPEN_FAILURE = "Error while opening Khelp.txt !"
MESSAGE_FILE_PATH = "c:\\Korvo\\Khelp.txt"
WAITING = CONNECT_TEXT + ">>>>"
IDLE_CODE = 0x10
DATA_PORT, CONTROL_PORT = 0x378, 0x37A
# Pauses shorter than the silence that ends a transfer: a moment to act in mid-program.
GAPS = ["--sample-size", "100", "--gap-every", "20", "--gap-ms", "500"]


def running(pid):
    """The process exists and has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class FaultChecks(ExitChecks):

    def runtime_errors(self, run):
        """(number, text) of each run-time error line on the screen."""
        lines = run.screen().text().splitlines()
        return [(int(m.group(1)), m.group(2)) for m in map(RUNTIME_LINE.match, lines) if m]

    def assertRuntimeError(self, run, number, text):
        """Exit status and one line for run-time error `number`, no closing banner."""
        self.assertEqual(run.wait_exit(), number)
        shown = run.screen()
        self.assertEqual(self.runtime_errors(run), [(number, text)], shown.text())
        self.assertNotIn(CLOSING_BANNER, shown)
        self.assertTerminalRestored(run)

    def assertShowsLine(self, run, pattern):
        """A line of the terminal (wrapped lines joined) that matches the regular expression."""
        text = run.joined_text()
        self.assertTrue(any(re.search(pattern, line) for line in text.splitlines()),
                        "no line matches %r:\n%s" % (pattern, text))

    def wait_logged(self, sim, entry, count, what):
        """Until the simulator's log holds `entry` more than `count` times."""
        def logged():
            if not os.path.exists(sim.log_path):
                return False
            with open(sim.log_path) as f:
                return f.read().count(entry) > count
        wait_until(logged, SLACK_S, what)

    def wait_program_bytes(self, sim, count):
        """Until "*" and `count` program bytes went out (pty) or were read from the UART (bus)."""
        self.wait_logged(sim, " in 03F8 " if sim.bus else " sent ", count, "%d program bytes" % count)

    def assertBoxReleased(self, sim, code):
        """Selected with `code`, then the idle code and the strobe released, last of all."""
        outs = [(a.port, a.value) for a in sim.log()
                if a.kind == "out" and a.port in (DATA_PORT, CONTROL_PORT)]
        shown = " ".join("%04X=%02X" % out for out in outs)
        self.assertIn((DATA_PORT, code), outs, shown)
        after = outs[outs.index((DATA_PORT, code)) + 1:]
        self.assertIn((DATA_PORT, IDLE_CODE), after, "no idle code after the selection: " + shown)
        release = after[after.index((DATA_PORT, IDLE_CODE)):]
        self.assertEqual([port for port, _ in release], [DATA_PORT, CONTROL_PORT],
                         "the release is not idle code then strobe: " + shown)
        self.assertEqual(release[1][1] & 0x01, 0, "strobe still asserted: " + shown)


class BusProxy:
    """A device bus between kfetch and kfetch-sim --bus that passes each
    request on and its reply back, until told to go wrong: "garbage"
    answers one request with `reply` in place of the real answer and
    passes the rest on again; "garbage-always" answers every request from
    then on with it; "close" drops kfetch's connection; "mute"
    takes the request and never answers again.  `closed` is set when
    kfetch closes its end."""

    def __init__(self, test, ws, sim):
        self.path = ws.path("proxy")
        self.sim_path = sim.address
        self.fault = None
        self.reply = b"zz\n"
        self.faulted_request = None
        self.muted = False
        self.closed = threading.Event()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.listener.close)

    def env(self):
        return {"KFETCH_PORTS": "bus:" + self.path}

    def go_wrong(self, fault, reply=b"zz\n"):
        self.reply = reply
        self.fault = fault

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        upstream.connect(self.sim_path)
        with client, upstream:
            requests, replies = client.makefile("rb"), upstream.makefile("rb")
            try:
                for request in requests:
                    if self.muted:
                        continue
                    fault, self.fault = self.fault, None
                    if fault and self.faulted_request is None:
                        self.faulted_request = request.decode().strip()
                    if fault == "close":
                        return
                    if fault == "mute":
                        self.muted = True
                        continue
                    if fault == "garbage-always":
                        self.fault = fault
                        fault = "garbage"
                    if fault == "garbage":
                        client.sendall(self.reply)
                        continue
                    upstream.sendall(request)
                    client.sendall(replies.readline())
                self.closed.set()
            except OSError:
                pass   # kfetch closed its end first


class OutputFolderFaults(FaultChecks, E2ETest):
    """An output name whose folder cannot hold the file, or that names a folder."""

    def test_folder_is_a_file(self):
        # Message 19 before anything is sent; nothing is written.
        ws = self.workspace()
        ws.write(os.path.join("drive_c", "WORK", "AFILE"), b"an ordinary file")
        sim = self.simulator(ws, "--sample-size", "300", "--pace", "fast")
        run = self.kfetch(ws, "AFILE\\OUT.TXT", "COM1:", sim=sim)
        shown = self.answerMessage(run, 19)
        self.assertNotIn(SPACE_PROMPT, shown)
        self.assertEndsThroughExit(run)
        self.assertTerminalRestored(run)
        sim.stop()
        self.assertEqual(sim.log(), [])
        self.assertEqual(os.listdir(ws.work), ["AFILE"])
        with open(ws.work_file("AFILE"), "rb") as f:
            self.assertEqual(f.read(), b"an ordinary file")

    def test_name_of_a_folder(self):
        # The folder counts as an existing file: message 10, nothing received.
        ws = self.workspace()
        os.makedirs(ws.work_file("OUT.TXT"))
        sim = self.simulator(ws, "--sample-size", "300", "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
        self.answerMessage(run, 10)
        self.assertEndsThroughExit(run)
        sim.stop()
        self.assertEqual([b for b in sim.log() if b.kind == "recv"], [])
        self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])
        self.assertEqual(os.listdir(ws.work_file("OUT.TXT")), [])


class MessageFileFaults(FaultChecks, E2ETest):
    """A message file that opens but cannot be read, or that changes while
    the run waits for the machine."""

    def message_file(self, ws):
        return os.path.join(ws.drive_c, "Korvo", "Khelp.txt")

    def test_folder_or_fifo_in_its_place(self):
        # Only a regular file opens: a folder or a FIFO is a missing message file, at once.
        for kind, make in [("folder", os.makedirs), ("FIFO", os.mkfifo)]:
            for args in [(), ("OUT.TXT", "COM1:", "9600", "/7")]:
                with self.subTest(kind=kind, args=args):
                    ws = self.workspace(message_file=None)
                    os.makedirs(os.path.dirname(self.message_file(ws)))
                    make(self.message_file(ws))
                    run = self.kfetch(ws, *args)
                    run.wait_for(MISSING_MESSAGE_FILE)
                    self.assertEqual(run.wait_exit(), 1)
                    self.assertNotIn(CLOSING_BANNER, run.screen())
                    self.assertTerminalRestored(run)
                    self.assertEqual(os.listdir(ws.work), [])

    def test_changed_while_waiting(self):
        new_file = b"[30]\r\nThe machine was left alone.\r\n[31]\r\n"
        cases = [
            # what happens to the file, the line to see before the closing banner
            ("emptied", CORRUPT_MESSAGE_FILE),
            ("deleted", OPEN_FAILURE),
            ("rewritten", "The machine was left alone."),
            ("made a folder", OPEN_FAILURE),
            ("made a FIFO", OPEN_FAILURE),
        ]
        for change, line in cases:
            with self.subTest(change):
                ws = self.workspace()
                sim = self.simulator(ws, "--silent")
                run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                run.wait_for(WAITING)
                path = self.message_file(ws)
                if change == "emptied":
                    open(path, "wb").close()
                elif change == "deleted":
                    os.remove(path)
                elif change == "rewritten":
                    with open(path, "wb") as f:
                        f.write(new_file)
                elif change == "made a folder":
                    os.remove(path)
                    os.makedirs(path)
                else:
                    os.remove(path)
                    os.mkfifo(path)
                run.keys("x")
                shown = run.wait_for(line)
                self.assertNotIn(message_line(30), shown)
                if line == OPEN_FAILURE:
                    self.assertIn(KEY_PROMPT, shown)
                    self.assertIn(MESSAGE_FILE_PATH, shown)
                run.keys("x")
                self.assertEndsThroughExit(run)
                self.assertTerminalRestored(run)
                self.assertEqual(os.listdir(ws.work), [])


class SerialDeviceGone(FaultChecks, E2ETest):
    """The machine simulator killed, so that the pseudo-terminal's other
    side closes: run-time error 162 and a line that names the device."""

    def test_line_closed(self):
        for moment, machine in [("waiting for the machine", ["--silent"]), ("receiving", GAPS)]:
            with self.subTest(moment):
                ws = self.workspace()
                sim = self.simulator(ws, *machine)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                # (The connect text shows only until the machine answers.)
                if moment == "receiving":
                    self.wait_program_bytes(sim, 20)
                else:
                    run.wait_for(WAITING)
                sim.proc.kill()
                sim.wait_exit()
                self.assertRuntimeError(run, 162, "Hardware failure")
                self.assertShowsLine(run, "^kfetch: %s: the serial device has gone away$" % re.escape(sim.address))
                self.assertEqual(os.listdir(ws.work), [])


class SignalChecks(FaultChecks):

    def signal_run(self, sig, moment, bus):
        """A run over the pty, or over the bus with machine M3 behind the
        switch box on /1, that gets `sig` while it waits for the machine or
        in a pause of the program ("hangup": its terminal goes)."""
        ws = self.workspace()
        sim = self.simulator(ws, *(GAPS if moment == "receiving" else ["--silent"]), bus=bus)
        selector = ("/1", "M3", "0") if bus else ()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *selector, sim=sim)
        # (The connect text shows only until the machine answers.)
        if moment == "receiving":
            self.wait_program_bytes(sim, 20)
        else:
            run.wait_for(WAITING)
            if bus:
                self.wait_logged(sim, " in 03FD ", 100, "the status reads of the wait")
            else:
                self.wait_logged(sim, " recv ", 2, "the wake-up")
        pid = run.wait_started()
        if sig == "hangup":
            run.hang_up()
            wait_until(lambda: not running(pid), SLACK_S, "kfetch to end")
        else:
            os.kill(pid, sig)
            self.assertEqual(run.wait_exit(), 1)
            self.assertEqual(self.runtime_errors(run), [])
            self.assertNotIn(CLOSING_BANNER, run.screen())
            self.assertTerminalRestored(run)
        self.assertEqual(os.listdir(ws.work), [])
        return sim

    CASES = [(signal.SIGTERM, "waiting for the machine"), (signal.SIGTERM, "receiving"),
             (signal.SIGHUP, "waiting for the machine"), (signal.SIGHUP, "receiving"),
             ("hangup", "waiting for the machine")]


class SignalsOverPty(SignalChecks, E2ETest):
    """SIGTERM and SIGHUP end the run: exit status 1, terminal restored, no output file."""

    def test_signal_during_transfer(self):
        for sig, moment in self.CASES:
            with self.subTest(signal=getattr(sig, "name", sig), moment=moment):
                self.signal_run(sig, moment, bus=False)

    def test_signal_after_saving(self):
        # At "Press space button....." the file is complete: it stays.
        ws = self.workspace()
        sim = self.simulator(ws, "--sample-size", "100", "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
        run.wait_for(SPACE_PROMPT)
        os.kill(run.wait_started(), signal.SIGTERM)
        self.assertEqual(run.wait_exit(), 1)
        self.assertTerminalRestored(run)
        sent = bytes(b.value for b in sim.log() if b.kind == "sent")
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), sent[1:])
        self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])


class SignalsWithSwitchBox(SignalChecks, E2ETest):
    """The same over the device bus with a machine selected: the box released as well."""

    def test_signal_during_transfer(self):
        for sig, moment in self.CASES:
            with self.subTest(signal=getattr(sig, "name", sig), moment=moment):
                sim = self.signal_run(sig, moment, bus=True)
                sim.wait_exit()
                self.assertBoxReleased(sim, 5)


class BusChecks(FaultChecks):

    ANY_REQUEST = r"(in [0-9A-F]{4}|out [0-9A-F]{4} [0-9A-F]{2})"
    FAULTS = [
        # fault, proxy's reply, the line after "kfetch: bus PATH: " (REQUEST: the one that
        # met the fault), whether the bus still works after it
        ("killed", None, r'connection lost at "REQUEST"(: .+)?', False),
        ("garbage", b"zz\n", r'malformed reply "zz" to "REQUEST"', True),
        ("garbage", b"6" * 100, r'malformed reply "6{64}" to "REQUEST"', False),
        # the end sequence meets garbage too: its reporter line still comes
        ("garbage-always", b"zz\n", r'malformed reply "zz" to "REQUEST"', False),
        ("close", None, r'connection lost at "REQUEST"', False),
    ]

    def bus_fault(self, fault, reply, said, selector):
        """A run over the bus that waits for the machine when the bus goes
        wrong: the simulator killed, or a proxy in front of it that answers
        one request with `reply` or closes.  Returns the simulator."""
        ws = self.workspace()
        sim = self.simulator(ws, "--silent", bus=True)
        proxy = None if fault == "killed" else BusProxy(self, ws, sim)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *selector, env=(proxy or sim).env())
        run.wait_for(WAITING)
        if proxy:
            proxy.go_wrong(fault, reply)
        else:
            sim.proc.kill()
        self.assertRuntimeError(run, 162, "Hardware failure")
        request = re.escape(proxy.faulted_request) if proxy else self.ANY_REQUEST
        path = proxy.path if proxy else sim.address
        self.assertShowsLine(run, "^kfetch: bus %s: %s$" % (re.escape(path), said.replace("REQUEST", request)))
        sim.wait_exit()
        self.assertEqual(os.listdir(ws.work), [])
        return sim


class BusFaults(BusChecks, E2ETest):
    """The device bus lost or answering garbage: run-time error 162 and a
    line on standard error that names the bus and the request."""

    def test_bus_goes_wrong(self):
        for fault, reply, said, _ in self.FAULTS:
            with self.subTest(fault=fault, reply=reply):
                self.bus_fault(fault, reply, said, ())


class BusFaultsWithSwitchBox(BusChecks, E2ETest):
    """The same with a machine selected: the box released where the bus still works."""

    def test_bus_goes_wrong(self):
        for fault, reply, said, bus_works in self.FAULTS:
            with self.subTest(fault=fault, reply=reply):
                sim = self.bus_fault(fault, reply, said, ("/1", "M3", "0"))
                if bus_works:
                    self.assertBoxReleased(sim, 5)


class BusSilent(BusChecks, E2ETest):
    """A bus peer that takes a request and never answers: after 5 s the run
    ends as a lost bus does, the box released where one was selected."""

    def test_peer_stops_answering(self):
        for selector in [(), ("/1", "M3", "0")]:
            with self.subTest(selector=selector):
                ws = self.workspace()
                sim = self.simulator(ws, "--silent", bus=True)
                proxy = BusProxy(self, ws, sim)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *selector, env=proxy.env())
                run.wait_for(WAITING)
                proxy.go_wrong("mute")
                muted = time.monotonic()
                self.assertEqual(run.wait_exit(timeout=5 + EXIT_DELAY_S + SLACK_S), 162)
                self.assertGreater(time.monotonic() - muted, 4.5)
                self.assertRuntimeError(run, 162, "Hardware failure")
                self.assertShowsLine(run, r'^kfetch: bus %s: no reply within 5 s to "%s"$' % (
                    re.escape(proxy.path), re.escape(proxy.faulted_request)))
                self.assertTrue(proxy.closed.wait(SLACK_S), "the silent bus was not closed")
                self.assertEqual(os.listdir(ws.work), [])


if __name__ == "__main__":
    unittest.main()
