"""Each message the operator can meet, shown from the message file, and the
run's end after it (closing banner, exit status 1)."""

import os
import unittest

from harness import (E2ETest, CLOSING_BANNER, CONNECT_TEXT, CORRUPT_MESSAGE_FILE,
                     FINAL_PROMPT, KEY_PROMPT, MISSING_MESSAGE_FILE, PAGE_PROMPT, SLACK_S, SPACE_PROMPT,
                     message_line, wait_until)


class RefusedCommandLine:
    """Parameters that are refused before any line is set up."""

    def check_refused(self, cases):
        for number, args in cases:
            with self.subTest(message=number, args=args):
                ws = self.workspace()
                run = self.kfetch(ws, *args)
                shown = self.answerMessage(run, number)
                self.assertNotIn(CONNECT_TEXT, shown)
                self.assertEndsThroughExit(run)
                self.assertEqual(os.listdir(ws.work), [])


class UsageMessage(RefusedCommandLine, E2ETest):

    def test_usage_request(self):
        self.check_refused([(3, ()), (3, ("/?",)), (3, ("/h",))])

    def test_escape_leaves_the_usage_text(self):
        ws = self.workspace()
        run = self.kfetch(ws, "/?")
        run.wait_for(message_line(3))
        run.wait_for(PAGE_PROMPT)
        run.keys("Escape")

        def no_more_pages(shown):
            self.assertNotIn(FINAL_PROMPT, shown)
            self.assertNotIn(PAGE_PROMPT, shown)
            return CLOSING_BANNER in shown
        # The rest of the text and the final prompt are skipped.
        run.wait_screen(lambda s: PAGE_PROMPT not in s, "the page to go")
        run.wait_screen(no_more_pages, "the closing banner")
        self.assertEqual(run.wait_exit(), 1)


class ParameterMessages(RefusedCommandLine, E2ETest):

    def test_bad_parameters(self):
        self.check_refused([
            (25, ("/H",)),                       # no usage request: a file name without a port
            (25, ("OUT.TXT", "COM5:")),
            (25, ("OUT.TXT", "COM1:", "19200")),
            (39, ("OUT.TXT", "COM1:", "9600", "/4", "M1")),
        ])

    def test_bad_machine_releases_the_box(self):
        ws = self.workspace()
        sim = self.simulator(ws, bus=True)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/1", "M9", "0", sim=sim)
        self.answerMessage(run, 40)
        self.assertEndsThroughExit(run)
        sim.wait_exit()
        outs = [(a.port, a.value) for a in sim.log() if a.kind == "out"]
        # After the start-up reset only the release on /1: idle code, strobe released.
        self.assertEqual([p for p, v in outs[6:]], [0x378, 0x37A])
        self.assertEqual(outs[6][1], 0x10)


class TransferMessages(E2ETest):
    """Ends met between the line set-up and the saved file."""

    def test_output_file_exists(self):
        for bus in (False, True):
            with self.subTest(bus=bus):
                ws = self.workspace()
                with open(ws.work_file("OUT.TXT"), "wb") as f:
                    f.write(b"older program")
                sim = self.simulator(ws, "--pace", "fast", bus=bus)
                run = self.kfetch(ws, "OUT.TXT", "COM1:", sim=sim)
                self.answerMessage(run, 10)
                self.assertEndsThroughExit(run)
                with open(ws.work_file("OUT.TXT"), "rb") as f:
                    self.assertEqual(f.read(), b"older program")
                if bus:
                    sim.wait_exit()
                    data_writes = [a for a in sim.log() if a.kind == "out" and a.port == 0x3F8]
                    self.assertEqual([a.value for a in data_writes], [0x0C])   # the divisor, no byte sent
                else:
                    sim.stop()
                    self.assertEqual([b for b in sim.log() if b.kind == "recv"], [])

    def test_output_file_cannot_be_created(self):
        ws = self.workspace()
        sim = self.simulator(ws, "--sample-size", "300", "--pace", "fast")
        run = self.kfetch(ws, "NODIR\\OUT.TXT", "COM1:", sim=sim)
        shown = self.answerMessage(run, 19)
        self.assertNotIn(SPACE_PROMPT, shown)
        self.assertEndsThroughExit(run)
        self.assertEqual(os.listdir(ws.work), [])

    def test_key_stops_the_transfer(self):
        gaps = ["--sample-size", "200", "--gap-every", "20", "--gap-ms", "500"]
        cases = [
            # key, machine, over the bus, while
            ("a", ["--silent"], True, "waiting for the machine"),
            ("C-c", ["--silent"], False, "waiting for the machine"),   # after start-up the key 3
            ("Space", gaps, False, "receiving"),
        ]
        for key, machine, bus, moment in cases:
            with self.subTest(key=key, bus=bus, moment=moment):
                ws = self.workspace()
                sim = self.simulator(ws, *machine, bus=bus)
                selector = ("/1", "M2", "0") if bus else ()
                run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", *selector, sim=sim)
                if moment == "receiving":
                    # In the pause after the first 20 bytes ("*" went first).
                    # (The connect text went when the machine answered.)
                    wait_until(lambda: len([b for b in sim.log() if b.kind == "sent"]) > 20, SLACK_S,
                               "the first program bytes")
                else:
                    waiting = run.wait_for(CONNECT_TEXT + ">>>>")
                    for cell in waiting.attrs_of(">>>>"):
                        self.assertTrue(cell.blink and cell.bright and cell.fg == 2, cell)
                run.keys(key)
                self.answerMessage(run, 30)
                self.assertEndsThroughExit(run)
                self.assertEqual(os.listdir(ws.work), [])
                if bus:
                    sim.wait_exit()
                    releases = [a for a in sim.log() if a.kind == "out" and a.port == 0x378 and a.value == 0x10]
                    self.assertEqual(len(releases), 2)   # before the message and at the exit


class SelectorMessages(E2ETest):
    """A switch box that does not answer as it should."""

    def run_with_box(self, box, *messages):
        ws = self.workspace()
        sim = self.simulator(ws, "--box", box, "--silent", bus=True)
        run = self.kfetch(ws, "OUT.TXT", "COM1:", "9600", "/1", "M1", "0", sim=sim)
        for number in messages:
            self.answerMessage(run, number)
        self.assertEndsThroughExit(run)
        sim.wait_exit()
        return [(a.port, a.value) for a in sim.log() if a.kind == "out" and a.port == 0x378]

    def test_no_acknowledge(self):
        # The code goes out, the box never answers; the release at the exit succeeds.
        self.assertEqual(self.run_with_box("absent", 37), [(0x378, 0x07), (0x378, 0x10)])

    def test_box_not_ready(self):
        # No code is written; the release at the exit fails too and is tried once.
        self.assertEqual(self.run_with_box("stuck-low", 38, 38), [(0x378, 0x10)])


class MessageFileFaults(E2ETest):
    """A message file that is missing or cannot be read as one."""

    def test_missing(self):
        for args in [(), ("OUT.TXT", "COM1:")]:
            with self.subTest(args=args):
                ws = self.workspace(message_file=None)
                run = self.kfetch(ws, *args)
                shown = run.wait_for(MISSING_MESSAGE_FILE)
                self.assertEqual(shown.find(MISSING_MESSAGE_FILE), (1, 0))
                self.assertEqual(run.wait_exit(), 1)
                final = run.screen()
                self.assertIn(MISSING_MESSAGE_FILE, final)
                self.assertNotIn(CLOSING_BANNER, final)

    def test_damaged(self):
        cases = [
            b"",
            b"[30]\r\nonly another message\r\n[31]\r\n",
            b"[3]\nusage with LF line ends\n[4]\n",
            b"text before\r\n[3]",
        ]
        for content in cases:
            with self.subTest(content=content):
                ws = self.workspace(message_file=content)
                run = self.kfetch(ws)
                shown = run.wait_for(CORRUPT_MESSAGE_FILE)
                self.assertIn(KEY_PROMPT, shown)
                self.assertNotIn(FINAL_PROMPT, shown)
                run.keys("x")
                self.assertEndsThroughExit(run)


if __name__ == "__main__":
    unittest.main()
