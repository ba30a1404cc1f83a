"""kfetch.exe end to end under wine, in tmux (or on pipes), against the
Linux kfetch-sim on a pseudo-terminal that the run's wine prefix maps as
COM1: whole transfers byte for byte, the usage text, the messages of an
output file that exists and of a key that stops the transfer, a processor
fault, plain mode, a machine behind the switch box through the device
bus over TCP, and a program cut by a pause on a comm line, told."""

import os
import re
import subprocess
import termios
import time
import unittest

from wine_harness import EXIT_S, START_S, WineE2ETest  # first: it makes the Linux harness importable
from harness import (CLOSING_BANNER, CONNECT_TEXT, FINAL_PROMPT, HEADER_300, MESSAGE_FILE, PAGE_PROMPT,
                     SPACE_PROMPT, message_blocks, message_line, wait_until)
from test_faults import CONTROL_PORT, DATA_PORT, IDLE_CODE, FaultChecks
from test_cut import LINE, PART, PROGRAM as CUT_PROGRAM, ROWS, resume, serial_pause

# Values a text-mode writer would be tempted to change: NUL, LF, CR, Ctrl-Z, 0xFF.
AWKWARD = bytes([0x00, 0x0A, 0x0D, 0x1A, 0xFF, 0x0A, 0x0D, 0x0A, 0x1A, 0x00])
PROGRAM = AWKWARD + bytes(range(256)) * 2 + b"END\x1a"
PROGRAM_100 = AWKWARD + bytes(range(0, 256, 3))[:86] + b"END\x1a"
FAULT_LINE = re.compile(r"^\s*Dremo runtime error 216 \(General Protection fault\) at [0-9A-F]{4}:[0-9A-F]{4}\.$")
M3_CODE = 5
# Pauses shorter than the silence that ends a transfer: a moment to act in
# mid-program, 20 s of them, so that a key that a loaded machine brings
# late still comes before the last byte.
GAPS_SIZE = 600
GAPS = ["--sample-size", str(GAPS_SIZE), "--gap-every", "20", "--gap-ms", "700"]


def line_settings(path):
    """(input speed, odd parity) of the pseudo-terminal at path, as the
    program under wine left it.  Opened without becoming anyone's terminal."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attributes = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    return attributes[4], bool(attributes[2] & termios.PARODD)


def program_bytes(sim):
    """The bytes the machine sent: on its line, or read from the UART over the bus."""
    if sim.bus:
        return [a for a in sim.log() if a.kind == "in" and a.port == 0x3F8]
    return [b for b in sim.log() if b.kind == "sent"]


def exchange_of(sim):
    return [(b.kind, b.value) for b in sim.log()]


class WineTransfer(WineE2ETest):
    """A whole transfer from the machine to the saved file."""

    def test_whole_transfer(self):
        # (speed, program, what the file starts with)
        cases = [
            ("9600", PROGRAM, b""),
            ("300", PROGRAM_100, HEADER_300),
        ]
        for speed, program, header in cases:
            with self.subTest(speed=speed):
                ws = self.workspace()
                source = ws.write("program.bin", program)
                sim = self.simulator(ws, "--program", source, "--pace", "line", "--speed", speed)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", speed, sim=sim)
                wire_time = len(program) * 10 / int(speed)
                shown = run.wait_for(SPACE_PROMPT, START_S + wire_time)
                self.assertIn("Saving...", shown)
                self.assertEqual(shown.find(SPACE_PROMPT)[0], shown.find("Saving")[0] + 3, shown.text())
                self.assertEqual(line_settings(sim.address), (getattr(termios, "B" + speed), True))

                # Only Space ends the prompt.
                run.keys("a", "Enter")
                run.assert_stays(SPACE_PROMPT, 0.5)
                self.assertIsNone(run.status())
                run.keys("Space")
                self.assertEndsThroughExit(run)

                exchange = exchange_of(sim)
                self.assertEqual(exchange[:7], [("recv", 1)] * 3 + [("sent", 0x2A)] +
                                 [("recv", 0x57), ("recv", 0x2D), ("recv", 0x0D)])
                self.assertEqual(bytes(v for kind, v in exchange[7:] if kind == "sent"), program)
                with open(ws.work_file("OUT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), header + program)
                self.assertEqual(os.listdir(ws.work), ["OUT.TXT"])


class WineMessages(WineE2ETest):
    """The usage text and the ends met before a program is saved."""

    def test_usage_text(self):
        with open(MESSAGE_FILE, "rb") as f:
            usage = [line.strip() for line in message_blocks(f.read())[3] if line.strip()]
        ws = self.workspace()
        run = self.kfetch(ws)
        seen = set()
        run.wait_for(message_line(3), START_S)
        while True:
            shown = run.wait_screen(lambda s: PAGE_PROMPT in s or FINAL_PROMPT in s, "a prompt of the usage text")
            seen.update(line.strip() for line in shown.text().splitlines())
            if FINAL_PROMPT in shown:
                break
            page = shown.text()
            run.keys("Space")
            run.wait_screen(lambda s: s.text() != page, "the next page")
        # Every line of the text was shown on one page or another.
        self.assertEqual([line for line in usage if line not in seen], [])
        run.keys("x")
        self.assertEndsThroughExit(run)
        self.assertEqual(os.listdir(ws.work), [])

    def test_output_file_exists(self):
        ws = self.workspace()
        with open(ws.work_file("OUT.TXT"), "wb") as f:
            f.write(b"older program")
        sim = self.simulator(ws, "--pace", "fast")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
        self.answerMessage(run, 10)
        self.assertEndsThroughExit(run)
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"older program")
        sim.stop()
        self.assertEqual([b for b in sim.log() if b.kind == "recv"], [], "a byte was sent")


class WineKeys(WineE2ETest):
    """A key stops the transfer (message 30) on every kind of line: COM1,
    the bus over TCP with a machine behind the switch box, and a network
    line."""

    def test_key_stops_the_transfer(self):
        cases = [
            # key, machine, while, over
            ("a", ["--silent"], "waiting for the machine", "COM1"),
            ("Escape", GAPS, "receiving", "COM1"),
            # The bus over TCP, with machine M3 behind the switch box on /1.
            ("x", ["--silent"], "waiting for the machine", "bus:tcp"),
            ("Space", GAPS, "receiving", "bus:tcp"),
            # A network line to a serial device server (the simulator's raw TCP line).
            ("Enter", ["--silent"], "waiting for the machine", "socket"),
            ("x", GAPS, "receiving", "socket"),
        ]
        for key, machine, moment, over in cases:
            with self.subTest(key=key, moment=moment, over=over):
                ws = self.workspace()
                bus = over == "bus:tcp"
                sim = self.simulator(ws, *machine, tcp="127.0.0.1" if bus else None,
                                     net="tcp" if over == "socket" else None)
                selector = ("/1", "M3", "0") if bus else ()
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *selector, sim=sim)
                if moment == "receiving":
                    # In the pause after the first 20 bytes ("*" went first).
                    wait_until(lambda: len(program_bytes(sim)) > 20, START_S, "the first program bytes")
                    run.wait_for("Saving...")
                else:
                    run.wait_for(CONNECT_TEXT + ">>>>", START_S)
                run.keys(key)
                self.answerMessage(run, 30, timeout=EXIT_S)
                self.assertEndsThroughExit(run)
                self.assertEqual(os.listdir(ws.work), [])
                if moment == "receiving":
                    self.assertLess(len(program_bytes(sim)), GAPS_SIZE + 1, "the whole program went out before the key")
                if bus:
                    # The box left idle: the idle code, then the strobe released, last of all.
                    sim.wait_exit(30)
                    outs = [(a.port, a.value) for a in sim.log()
                            if a.kind == "out" and a.port in (DATA_PORT, CONTROL_PORT)]
                    self.assertIn((DATA_PORT, M3_CODE), outs)
                    self.assertEqual(outs[-2], (DATA_PORT, IDLE_CODE), outs)
                    self.assertEqual((outs[-1][0], outs[-1][1] & 1), (CONTROL_PORT, 0), outs)


class WineOutputNames(WineE2ETest):
    """An output file that cannot be created as named is refused with
    message 19 before a byte is sent, and nothing is left behind; a name
    that the code page holds is kept exactly."""

    def read_only_folder(self, ws, name):
        """A folder below C:\\WORK on a read-only mount of the test's own
        namespace (the tests run as root, whom access modes do not stop;
        wine keeps no access lists of its own)."""
        path = ws.work_file(name)
        os.mkdir(path)
        subprocess.run(["mount", "--bind", path, path], check=True)
        self.addCleanup(subprocess.run, ["umount", path], check=False)
        subprocess.run(["mount", "-o", "remount,bind,ro", path], check=True)
        return path

    def assertRefused(self, ws, sim, run):
        self.answerMessage(run, 19)
        self.assertEndsThroughExit(run)
        sim.stop()
        self.assertEqual([b for b in sim.log() if b.kind == "recv"], [], "a byte was sent")

    def test_folder_that_cannot_be_written(self):
        ws = self.workspace()
        folder = self.read_only_folder(ws, "LOCKED")
        sim = self.simulator(ws, "--pace", "fast")
        run = self.kfetch(ws, "LOCKED\\OUT.TXT", "COM1:", sim=sim)
        self.assertRefused(ws, sim, run)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(os.listdir(ws.work), ["LOCKED"])

    def test_names_outside_the_code_page(self):
        # (name, what is saved: none when refused)
        cases = [
            ("SZ\u0150KE.TXT", None),
            ("\u0141\u00d3D\u0179.TXT", None),
            ("M\u00dcLLER.TXT", "M\u00dcLLER.TXT"),   # the code page holds it: kept as given
        ]
        for name, saved in cases:
            with self.subTest(name=name):
                ws = self.workspace()
                source = ws.write("program.bin", PROGRAM_100)
                sim = self.simulator(ws, "--program", source, "--pace", "fast")
                run = self.kfetch(ws, name, "COM1:", sim=sim)
                if saved is None:
                    self.assertRefused(ws, sim, run)
                    self.assertEqual(os.listdir(ws.work), [])
                    continue
                run.wait_for(SPACE_PROMPT, START_S)
                run.keys("Space")
                self.assertEndsThroughExit(run)
                self.assertEqual(os.listdir(ws.work), [saved])
                with open(ws.work_file(saved), "rb") as f:
                    self.assertEqual(f.read(), PROGRAM_100)


class WineSmallConsole(WineE2ETest):
    """A console window smaller than 80 x 25 says what size it needs in
    place of the screen, keys still answer the prompt behind it, and the
    run ends with a line on standard error that says so, as the Linux
    host's terminal does.  (Wine's console keeps the size its terminal had
    at the start, so a resize is not tried here.)"""

    def test_small_window_says_what_it_needs(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7", size=(60, 20))
        shown = run.wait_screen(lambda s: "this one is 60 x 20" in " ".join(s.text().split()), "the size notice")
        self.assertIn("at least 80 x 25", " ".join(shown.text().split()))
        self.assertNotIn(FINAL_PROMPT, shown)
        time.sleep(1)   # message 39 waits for its key behind the notice
        self.assertIsNone(run.status())
        run.keys("x")
        self.assertEqual(run.wait_exit(), 1)
        with open(run.errors_path, "rb") as f:
            self.assertIn(b"kfetch: the console window was smaller than 80 x 25 characters during the run", f.read())
        # What fits of the final screen is left, not the notice.
        self.assertNotIn("this one is", run.screen().text())

    def test_a_large_enough_window_says_nothing_of_its_size(self):
        ws = self.workspace()
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/7")
        run.wait_screen(lambda s: "Wrong printer port" in s.text(), "message 39")
        run.keys("x")
        self.assertEqual(run.wait_exit(), 1)
        with open(run.errors_path, "rb") as f:
            self.assertNotIn(b"smaller than 80 x 25", f.read())


class WineFault(WineE2ETest):
    """A processor fault while kfetch.exe waits at a prompt ends the run as
    run-time error 216 with the reporter's line."""

    def test_fault_at_a_prompt(self):
        cases = [
            ("page prompt of the usage text", PAGE_PROMPT, False),
            ("space prompt after a transfer", SPACE_PROMPT, True),
        ]
        for name, prompt, transfer in cases:
            with self.subTest(name):
                ws = self.workspace()
                if transfer:
                    sim = self.simulator(ws, "--sample-size", "100", "--pace", "fast")
                    run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                else:
                    run = self.kfetch(ws)
                run.wait_for(prompt, START_S)
                self.assertIsNone(run.status())
                run.provoke_fault()
                self.assertEqual(run.wait_exit(), 216)
                shown = run.screen()
                self.assertTrue(any(FAULT_LINE.match(line) for line in shown.text().splitlines()), shown.text())
                self.assertNotIn(CLOSING_BANNER, shown)


class WinePlainMode(WineE2ETest):
    """Standard input and output pipes: plain lines, keys from the input."""

    def test_transfer_on_pipes(self):
        ws = self.workspace()
        source = ws.write("program.bin", PROGRAM)
        sim = self.simulator(ws, "--program", source, "--pace", "fast")
        run = self.piped(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
        run.wait_for(SPACE_PROMPT)
        run.send(b"a")
        run.send(b" ")
        self.assertEqual(run.wait_exit(), 1, run.text())
        out = run.text()
        for text in (CONNECT_TEXT.strip(), "Saving", SPACE_PROMPT, CLOSING_BANNER):
            self.assertIn(text, out)
        # No screen drawing on a pipe: plain text lines only.
        self.assertNotIn("\x1b[", out)
        self.assertLess(out.index(SPACE_PROMPT), out.index(CLOSING_BANNER))
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)


class WineTcpBus(WineE2ETest):
    """A machine behind the switch box, reached through the device bus over
    TCP (loopback): the line and the box are kfetch-sim's."""

    def test_machine_3_on_printer_port_1(self):
        ws = self.workspace()
        source = ws.write("program.bin", PROGRAM)
        sim = self.simulator(ws, "--program", source, "--pace", "fast", tcp="127.0.0.1")
        self.assertRegex(sim.address, r"^tcp:127\.0\.0\.1:[1-9][0-9]*$")
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/1", "M3", "0", sim=sim)
        run.wait_for(SPACE_PROMPT, START_S)
        run.keys("Space")
        self.assertEndsThroughExit(run)
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)
        sim.wait_exit(30)
        log = sim.log()
        self.assertIn("LPT1: machine M3 selected (code %d)" % M3_CODE, sim.output())
        FaultChecks.assertBoxReleased(self, sim, M3_CODE)
        line_writes = [a.value for a in log if a.kind == "out" and a.port == 0x3F8]
        # The divisor's low byte, the wake-up, the request.
        self.assertEqual(line_writes, [0x0C, 1, 1, 1, 0x57, 0x2D, 0x0D])


class WineCutProgram(WineE2ETest):
    """A machine that goes on sending after a pause longer than the silence:
    the first part is kept, the words stand under the work window and one
    line on standard error says it.  On a comm line (the platform code that
    watches the line is the same for the bus as on Linux, where
    tests/e2e/test_cut.py runs it); the pause lasts until the prompt after
    the transfer is shown."""

    def test_on_a_comm_line(self):
        ws = self.workspace()
        source = ws.write("program.bin", CUT_PROGRAM)
        sim = self.simulator(ws, "--program", source, *serial_pause(ws))
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", sim=sim)
        run.wait_for(SPACE_PROMPT, START_S)
        resume(ws)
        shown = run.wait_for(ROWS[0], START_S)
        self.assertIn(ROWS[1], shown)
        run.keys("Space")
        self.assertEndsThroughExit(run)
        with open(run.errors_path, errors="replace") as f:
            errors = f.read()
        self.assertEqual([l for l in errors.splitlines() if l.startswith("kfetch: incomplete: ")], [LINE], errors)
        with open(ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), CUT_PROGRAM[:PART])


if __name__ == "__main__":
    unittest.main()
