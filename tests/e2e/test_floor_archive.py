"""kfetch-floor --floor FILE running a floor's lines side by side against
kfetch-sim instances (the device bus with a switch box, pseudo-terminals, one
behind ser2net), and --archive keeping each machine's program in git: the
rows in the floor file's order, what changed, the commits, a push."""

import csv
import os
import subprocess
import threading
import time

from harness import E2ETest, KFETCH, SLACK_S, Ser2net, message_line, platform_settings, wait_until
from test_floor import COLUMNS, FLOOR, RUN_BOUND_S, FloorChecks

PROGRAM = b"\x02" + bytes(range(32, 127)) * 2 + b"\r\nEND"   # about 200 bytes
GIT = "git"


def git(archive, *args):
    return subprocess.run([GIT, "-C", archive, *args], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).stdout.decode()


def committed(archive, name):
    """The bytes of name in the archive's last commit."""
    return subprocess.run([GIT, "-C", archive, "show", "HEAD:" + name], check=True, stdout=subprocess.PIPE).stdout


def kfetch_children(pid):
    """The kfetch processes that kfetch-floor (pid) runs now, from every one
    of its threads."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(p) for p in f.read().split()]
        except OSError:
            continue
        for child in children:
            try:
                if os.readlink("/proc/%d/exe" % child) == os.path.realpath(KFETCH):
                    found.append(child)
            except OSError:
                pass
    return found


class Concurrency:
    """The most kfetch processes seen running at once under kfetch-floor, by
    looking at its children every 20 ms while it runs."""

    def __init__(self, run):
        self.most = 0
        self._run = run
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while self._run.proc.poll() is None:
            self.most = max(self.most, len(kfetch_children(self._run.proc.pid)))
            time.sleep(0.02)

    def result(self):
        self._thread.join(SLACK_S)
        return self.most


class FloorArchive(FloorChecks):
    """Helpers: machines on the bus and on ptys, the floor file, the rows."""

    def bus_line(self, program, *options):
        """kfetch-sim serving a bus of its own: a switch box whose machines
        each send program followed by their name.  Returns its bus setting."""
        ws = self.workspace()
        sim = self.simulator(ws, "--floor", "--program", ws.write("program.bin", program), "--pace", "fast", *options,
                             bus=True, once=False)
        return sim, sim.env()["KFETCH_PORTS"]

    def pty_line(self, program, ser2net=False):
        """A machine with no box on a pty of its own (one transfer), or
        behind ser2net (rfc2217); returns its device setting."""
        ws = self.workspace()
        sim = self.simulator(ws, "--program", ws.write("program.bin", program), "--pace", "fast")
        if not ser2net:
            return sim.address
        return Ser2net(self, ws, sim.address, rfc2217=True).url("rfc2217")

    def write_floor(self, ws, text):
        # Only the simulators' ptys, buses and the loopback, as every test's settings.
        for line in text.splitlines():
            words = line.split()
            if words[:1] == ["line"] and "device" in words:
                device = words[words.index("device") + 1]
                platform_settings(ws, {"KFETCH_COM1": device})
        return ws.write("hall.floor", text.encode())

    def night(self, ws, floor, archive, *options, bound):
        run = self.floor(ws, "--floor", floor, "--archive", archive, "--answer-timeout", "10", *options)
        seen = Concurrency(run)
        status, out, err = run.finish(bound)
        return status, out, err, seen.result()

    def archive_rows(self, archive):
        with open(os.path.join(archive, "kfetch-floor.csv"), newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], COLUMNS)
        return [dict(zip(COLUMNS, row)) for row in rows[1:]]

    def assertArchived(self, archive, row, name, data, change):
        path = os.path.join(archive, name)
        self.assertEqual((row["outcome"], row["change"], row["file"], row["bytes"]),
                         ("saved", change, path, str(len(data))), row)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data, name)
        self.assertEqual(committed(archive, name), data, name)


class FloorTwoNights(FloorArchive, E2ETest):
    """A floor of five lines (two switch boxes on buses of their own, one of
    which fails; two ptys; one behind ser2net), two nights into one archive."""

    def floor_text(self, bus_a, bus_b, pty_2, pty_3, server):
        return ("# Hall B\n"
                "line COM1 speed 9600 box /1 settle 50 ports %s\n"
                "machine M1 \"Jacquard 7, hall B\"\n"
                "machine M2 \"Jacquard 8\"\n"
                "machine M3 \"Jacquard 9\"\n"
                "line COM2 box /2 ports %s\n"
                "machine M1 \"Intarsia 1\"\n"
                "line COM3 device %s ports host\n"
                "machine - \"Rib 2\"\n"
                "line COM4 device %s ports host\n"
                "machine - \"Rib 3\"\n"
                "line COM5 device %s ports host\n"
                "machine - \"Rib 5\"\n") % (bus_a, bus_b, pty_2, pty_3, server)

    def test_two_nights(self):
        ws = self.workspace()
        archive = ws.path("archive")
        central = ws.path("central.git")
        subprocess.run([GIT, "init", "-q", "--bare", central], check=True)

        # The first night: Jacquard 8 silent, the box of COM2 absent.
        bus_a, ports_a = self.bus_line(PROGRAM, "--silent-machines", "M2")
        bus_b, ports_b = self.bus_line(PROGRAM, "--box", "absent")
        rib = {n: PROGRAM + b"rib %d" % n for n in (2, 3, 5)}
        floor = self.write_floor(ws, self.floor_text(ports_a, ports_b, self.pty_line(rib[2]), self.pty_line(rib[3]),
                                                     self.pty_line(rib[5], ser2net=True)))
        status, out, err, most = self.night(ws, floor, archive, bound=6 * RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        self.assertGreaterEqual(most, 2, out)   # lines side by side
        rows = self.archive_rows(archive)
        names = ["Jacquard 7, hall B", "Jacquard 8", "Jacquard 9", "Intarsia 1", "Rib 2", "Rib 3", "Rib 5"]
        self.assertEqual([r["name"] for r in rows], names)
        self.assertEqual([(r["port"], r["box"], r["machine"]) for r in rows],
                         [("COM1:", "/1", "M1"), ("COM1:", "/1", "M2"), ("COM1:", "/1", "M3"), ("COM2:", "/2", "M1"),
                          ("COM3:", "", "-"), ("COM4:", "", "-"), ("COM5:", "", "-")])
        self.assertArchived(archive, rows[0], "Jacquard_7_hall_B.TXT", PROGRAM + b"M1", "new")
        self.assertArchived(archive, rows[2], "Jacquard_9.TXT", PROGRAM + b"M3", "new")
        for row, n in zip(rows[4:], (2, 3, 5)):
            self.assertArchived(archive, row, "Rib_%d.TXT" % n, rib[n], "new")
            self.assertEqual((row["before"], row["difference"], row["compared"]), ("", "", ""))
        self.assertEqual((rows[1]["outcome"], rows[1]["change"], rows[1]["file"]), ("no-answer", "", ""))
        self.assertEqual((rows[3]["outcome"], rows[3]["detail"]), ("message", message_line(37)))
        self.assertFalse(os.path.exists(os.path.join(archive, "Jacquard_8.TXT")))
        self.assertEqual(os.listdir(os.path.join(archive, ".incoming")), [])   # all that was saved is archived
        self.assertIn("5 new programs: Jacquard 7, hall B; Jacquard 9; Rib 2; Rib 3; Rib 5", out)
        self.assertIn("Rib 5 (COM5): saved %d bytes" % len(rib[5]), out)
        self.assertEqual(git(archive, "rev-list", "--count", "HEAD"), "1\n")
        subject = git(archive, "log", "-1", "--format=%s")
        self.assertRegex(subject, r"^kfetch-floor \d{4}-\d\d-\d\d \d\d:\d\d: 5 new, 2 not saved\n$")
        first_date = git(archive, "log", "-1", "--format=%cI").strip()
        self.assertEqual(git(archive, "status", "--porcelain"), "")

        # The second night: Rib 2 and Rib 5 changed, Jacquard 7 silent now
        # (its last good version stays), Jacquard 8 answers; pushed.
        bus_a.stop()
        bus_a, ports_a = self.bus_line(PROGRAM, "--silent-machines", "M1")
        rib[2] = rib[2][:50] + b"X" + rib[2][51:]
        rib[5] = rib[5] + b" longer"
        floor = self.write_floor(ws, self.floor_text(ports_a, ports_b, self.pty_line(rib[2]), self.pty_line(rib[3]),
                                                     self.pty_line(rib[5], ser2net=True)))
        status, out, err, most = self.night(ws, floor, archive, "--push", central, "--jobs", "2",
                                            bound=6 * RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        self.assertLessEqual(most, 2, out)
        rows = self.archive_rows(archive)[7:]
        self.assertEqual([r["name"] for r in rows], names)
        self.assertArchived(archive, rows[1], "Jacquard_8.TXT", PROGRAM + b"M2", "new")
        self.assertArchived(archive, rows[2], "Jacquard_9.TXT", PROGRAM + b"M3", "unchanged")
        self.assertArchived(archive, rows[4], "Rib_2.TXT", rib[2], "changed")
        self.assertArchived(archive, rows[5], "Rib_3.TXT", rib[3], "unchanged")
        self.assertArchived(archive, rows[6], "Rib_5.TXT", rib[5], "changed")
        self.assertEqual((rows[4]["before"], rows[4]["difference"], rows[4]["compared"]),
                         (str(len(rib[2])), "50", first_date))
        self.assertEqual((rows[6]["before"], rows[6]["difference"]), (str(len(rib[5]) - 7), str(len(rib[5]) - 7)))
        # The failed fetch: the last good version stays and the row says which.
        self.assertEqual((rows[0]["outcome"], rows[0]["change"], rows[0]["before"], rows[0]["compared"]),
                         ("no-answer", "", str(len(PROGRAM) + 2), first_date))
        with open(os.path.join(archive, "Jacquard_7_hall_B.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM + b"M1")
        self.assertIn("2 programs changed: Rib 2; Rib 5\n1 new program: Jacquard 8\n", out)
        # Changed and new first in the closing table, then the rest in floor order.
        table = out[out.index("\nmachine "):]
        order = [table.index("\n" + label) for label in
                 ("Jacquard 8 (COM1 M2)", "Rib 2 (COM3)", "Rib 5 (COM5)", "Jacquard 7, hall B (COM1 M1)",
                  "Jacquard 9 (COM1 M3)", "Intarsia 1 (COM2 M1)", "Rib 3 (COM4)")]
        self.assertEqual(order, sorted(order), table)
        self.assertIn("Rib 2 (COM3): saved %d bytes" % len(rib[2]), out)
        self.assertIn("; changed %d -> %d bytes, first difference at byte 50 (0x32)" % (len(rib[2]), len(rib[2])), out)

        # One new version of each changed program, none of the rest.
        for name, versions in (("Rib_2.TXT", 2), ("Rib_5.TXT", 2), ("Rib_3.TXT", 1), ("Jacquard_9.TXT", 1),
                               ("Jacquard_7_hall_B.TXT", 1), ("Jacquard_8.TXT", 1)):
            self.assertEqual(git(archive, "log", "--format=%H", "--", name).count("\n"), versions, name)
        self.assertEqual(git(archive, "rev-list", "--count", "HEAD"), "2\n")
        self.assertEqual(git(archive, "log", "-1", "--format=%s").split(": ", 1)[1],
                         "2 changed, 1 new, 2 unchanged, 2 not saved\n")
        # The floor file's copy changed with the devices of the new ptys.
        with open(floor, "rb") as f:
            self.assertEqual(committed(archive, "kfetch-floor.floor"), f.read())
        # The diff driver: od's lines, the changed byte as text beside.
        patch = git(archive, "log", "-p", "-1", "--format=", "--", "Rib_2.TXT")
        self.assertNotIn("Binary files", patch)
        self.assertRegex(patch, r"\n\+000030 [0-9a-f ]+ >.*X.*<\n")
        # The push, and git's own check of both repositories.
        self.assertEqual(git(central, "rev-parse", "refs/heads/hall"), git(archive, "rev-parse", "HEAD"))
        git(archive, "fsck", "--strict", "--no-progress")
        git(central, "fsck", "--strict", "--no-progress")
        self.assertEqual(git(archive, "status", "--porcelain"), "")
        self.assertEqual(os.listdir(os.path.join(archive, ".incoming")), [])
        self.assertEqual(err, "")


class FloorOfEightLines(FloorArchive, E2ETest):
    """8 lines of 8 machines, each line a switch box on a bus of its own,
    every line at once; three machines silent, one line's box absent."""

    def test_every_line_at_once(self):
        ws = self.workspace()
        archive = ws.path("archive")
        silent = {2: "M5", 4: "M1", 7: "M8"}   # line -> its silent machine
        absent = 6                              # the line whose box does not answer
        programs, text = {}, ""
        for line in range(1, 9):
            programs[line] = PROGRAM + b"line %d " % line
            options = ["--box", "absent"] if line == absent else []
            if line in silent:
                options += ["--silent-machines", silent[line]]
            _, ports = self.bus_line(programs[line], *options)
            text += "line COM%d box /1 settle 20 ports %s\n" % (line, ports)
            text += "".join('machine M%d "Line %d machine %d"\n' % (m, line, m) for m in range(1, 9))
        floor = self.write_floor(ws, text)
        status, out, err, most = self.night(ws, floor, archive, bound=16 * RUN_BOUND_S)
        self.assertEqual(status, 1, out + err)
        self.assertGreaterEqual(most, 2, out)
        rows = self.archive_rows(archive)
        self.assertEqual([(r["port"], r["machine"]) for r in rows],
                         [("COM%d:" % line, "M%d" % m) for line in range(1, 9) for m in range(1, 9)])
        saved = 0
        for row in rows:
            line, m = int(row["port"][3]), int(row["machine"][1])
            with self.subTest(line=line, machine=m):
                self.assertEqual(row["name"], "Line %d machine %d" % (line, m))
                if line == absent:
                    self.assertEqual((row["outcome"], row["detail"], row["change"]), ("message", message_line(37), ""))
                elif silent.get(line) == row["machine"]:
                    self.assertEqual((row["outcome"], row["change"], row["file"]), ("no-answer", "", ""))
                else:
                    saved += 1
                    self.assertArchived(archive, row, "Line_%d_machine_%d.TXT" % (line, m),
                                        programs[line] + b"M%d" % m, "new")
        self.assertEqual(saved, 53)
        self.assertIn("53 of 64 saved\n53 new programs: Line 1 machine 1; Line 1 machine 2;", out)
        self.assertEqual(git(archive, "rev-list", "--count", "HEAD"), "1\n")
        tracked = git(archive, "ls-tree", "--name-only", "HEAD").split()
        self.assertEqual(len([n for n in tracked if n.endswith(".TXT")]), 53)
        self.assertEqual(os.listdir(os.path.join(archive, ".incoming")), [])
        git(archive, "fsck", "--strict", "--no-progress")
        self.assertEqual(err, "")


class FloorRunsAndStops(FloorArchive, E2ETest):
    """A floor without the archive, a stop request to every line, and an
    archive that cannot be used or pushed."""

    def test_without_the_archive(self):
        # The files in --into under the machines' names, the rows in floor
        # order with the name and no change.
        ws = self.workspace()
        _, ports = self.bus_line(PROGRAM)
        rib = PROGRAM + b"rib"
        floor = self.write_floor(ws, 'line COM3 device %s ports host\nmachine - "Rib 2"\n'
                                     'line COM1 box /1 ports %s\nmachine M2 "Jacquard 8"\nmachine M1 "Jacquard 7"\n'
                                 % (self.pty_line(rib), ports))
        status, out, err = self.floor(ws, "--floor", floor).finish(4 * RUN_BOUND_S)
        self.assertEqual(status, 0, out + err)
        rows = self.rows(ws)
        self.assertEqual([(r["name"], r["port"], r["machine"]) for r in rows],
                         [("Rib 2", "COM3:", "-"), ("Jacquard 8", "COM1:", "M2"), ("Jacquard 7", "COM1:", "M1")])
        for row, stem, data in zip(rows, ("Rib_2", "Jacquard_8", "Jacquard_7"), (rib, PROGRAM + b"M2", PROGRAM + b"M1")):
            self.assertRegex(os.path.basename(row["file"]), r"^%s-\d{8}-\d{6}\.TXT$" % stem)
            self.assertEqual((row["outcome"], row["change"], row["before"], row["difference"], row["compared"]),
                             ("saved", "", "", "", ""))
            with open(row["file"], "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(sorted(os.listdir(ws.work)),
                         sorted([os.path.basename(r["file"]) for r in rows] + ["kfetch-floor.csv"]))
        self.assertIn("3 of 3 saved\n", out)
        self.assertNotIn("program", out.split("3 of 3 saved")[1])   # no archive, no change line

    def test_a_stop_ends_every_line_in_order(self):
        ws = self.workspace()
        buses = [self.bus_line(PROGRAM, "--silent-machines", "M1,M2") for _ in range(2)]
        floor = self.write_floor(ws, "".join('line COM%d box /1 ports %s\nmachine M1 "A%d"\nmachine M2 "B%d"\n'
                                             % (n, ports, n, n) for n, (_, ports) in enumerate(buses, 1)))
        archive = ws.path("archive")
        run = self.floor(ws, "--floor", floor, "--archive", archive, "--answer-timeout", "300")
        wait_until(lambda: len(kfetch_children(run.proc.pid)) == 2, SLACK_S, "both lines' kfetch")
        for sim, _ in buses:
            wait_until(lambda: "machine M1 selected" in sim.output(), SLACK_S, "M1's selection")
        run.proc.terminate()
        status, out, err = run.finish(SLACK_S + 10)
        self.assertEqual(status, 1, out + err)
        rows = self.archive_rows(archive)
        self.assertEqual([(r["name"], r["outcome"]) for r in rows], [("A1", "interrupted"), ("A2", "interrupted")])
        self.assertIn("Stopped before 2 machine(s) were fetched", out)
        for sim, _ in buses:
            wait_until(lambda: "LPT1: released" in sim.output(), SLACK_S, "the switch box's release")
            self.assertNotIn("machine M2 selected", sim.output())
        self.assertEqual(os.listdir(os.path.join(archive, ".incoming")), [])
        # No program to commit: the night's commit holds the floor file's copy alone.
        self.assertEqual(git(archive, "ls-tree", "--name-only", "HEAD").split(),
                         [".gitattributes", ".gitignore", "kfetch-floor.floor"])

    def test_no_git_and_a_failed_push(self):
        ws = self.workspace()
        sim, ports = self.bus_line(PROGRAM)
        _, flagged = self.bus_line(PROGRAM, "--line-errors")
        floor = self.write_floor(ws, 'line COM1 box /1 ports %s\nmachine M1 "Jacquard 7"\n' % ports)
        archive = ws.path("archive")
        # No git on PATH: one line, nothing runs.
        status, out, err = self.floor(ws, "--floor", floor, "--archive", archive,
                                      env={"PATH": ws.path("no-bin")}).finish(SLACK_S)
        self.assertEqual(status, 2, out + err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, r"^kfetch-floor: the archive .* needs the git program, and git is not on PATH")
        self.assertEqual(out, "")
        self.assertFalse(os.path.exists(archive))
        self.assertNotIn("client connected", sim.output())
        # A push that fails: its line and status 1, the commit made.
        nowhere = ws.path("no-such.git")
        status, out, err = self.floor(ws, "--floor", floor, "--archive", archive, "--push", nowhere).finish(
            RUN_BOUND_S + SLACK_S)
        self.assertEqual(status, 1, out + err)
        self.assertRegex(err, r"^kfetch-floor: git push to %s in .* failed" % nowhere)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertArchived(archive, self.archive_rows(archive)[0], "Jacquard_7.TXT", PROGRAM + b"M1", "new")
        self.assertEqual(git(archive, "rev-list", "--count", "HEAD"), "1\n")
        # Saved with line errors: a byte may be wrong, so it is kept beside
        # the archive, not in it.
        floor = self.write_floor(ws, 'line COM1 box /1 ports %s\nmachine M1 "Jacquard 7"\n'
                                     'line COM2 box /1 ports %s\nmachine M1 "Jacquard 8"\n' % (ports, flagged))
        status, out, err = self.floor(ws, "--floor", floor, "--archive", archive).finish(RUN_BOUND_S + SLACK_S)
        self.assertEqual(status, 1, out + err)
        rows = self.archive_rows(archive)[1:]
        self.assertArchived(archive, rows[0], "Jacquard_7.TXT", PROGRAM + b"M1", "unchanged")
        self.assertEqual((rows[1]["outcome"], rows[1]["change"]), ("saved", ""))
        self.assertRegex(rows[1]["detail"], r"^line errors: .*; not archived: the last good version stays$")
        self.assertEqual(os.path.dirname(rows[1]["file"]), os.path.join(archive, ".incoming"))
        self.assertEqual(os.listdir(os.path.join(archive, ".incoming")), [os.path.basename(rows[1]["file"])])
        self.assertFalse(os.path.exists(os.path.join(archive, "Jacquard_8.TXT")))
        # The next run names it until someone has looked.
        status, out, err = self.floor(ws, "--floor", floor, "--archive", archive).finish(RUN_BOUND_S + SLACK_S)
        self.assertTrue(out.startswith("kfetch-floor: kept from an earlier run, not in the archive: %s\n"
                                       % rows[1]["file"]), out)
        self.assertTrue(os.path.exists(rows[1]["file"]))
