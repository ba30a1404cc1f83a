"""kfetch-floor's page of the archive (--page FILE --archive DIR), drawn from
an archive that the test makes (git commits of the machines' files at
given dates, a report, the floor file) and looked at in Debian's chromium:
the tiles' order and words from the DOM as the browser built it with
scripting off, screenshots that are not blank, no horizontal scroll on a
phone, one printed A4 page and under 200 KB for a floor of 64 machines."""

import csv
import io
import os
import re
import subprocess
import time
import unittest

from browser import CHROMIUM, Browser, png_pixels
from harness import E2ETest, KFETCH, SLACK_S

FLOOR = os.environ.get("KFETCH_FLOOR") or os.path.join(os.path.dirname(KFETCH), "kfetch-floor")
DAY = 86400
NAMES = ["time", "port", "speed", "box", "machine", "outcome", "bytes", "seconds", "file", "detail", "name",
         "change", "before", "difference", "compared"]
# The page's colours of the tile edges: saved, not saved, stale.
OK_MARK, BAD_MARK, STALE_MARK = (0x2e, 0x7d, 0x32), (0xc6, 0x28, 0x28), (0xb3, 0x59, 0x00)
SCRIPT_NAME = "<script>alert('x')</script> & \"Co\""

THREE_LINES = """# hall B, three lines
line COM1 device /dev/null speed 9600 box /1
machine M1 "Jacquard 7, hall B"
machine M2 "<script>alert('x')</script> & \\"Co\\""
machine M3 "Jacquard 9"
machine M4 "\u00d6se 5"
line COM2
machine - "Flat 4"
line COM5 device rfc2217://knit-box-3:2001 speed 4800
machine - "Rib 2"
"""


def local(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t))


class ArchiveMaker:
    """An archive folder as kfetch-floor keeps it, made by hand: the floor
    file's copy, git commits at given times, the report's rows.  Times are
    UTC, which is the local time of every process here (TZ=UTC)."""

    def __init__(self, test, root, floor_text):
        self.test = test
        self.root = root
        self.dir = os.path.join(root, "archive")
        os.makedirs(os.path.join(root, "home"), exist_ok=True)
        self.env = dict(os.environ, TZ="UTC", HOME=os.path.join(root, "home"), GIT_CONFIG_NOSYSTEM="1",
                        GIT_AUTHOR_NAME="Floor Test", GIT_AUTHOR_EMAIL="floor-test@example.invalid",
                        GIT_COMMITTER_NAME="Floor Test", GIT_COMMITTER_EMAIL="floor-test@example.invalid")
        for v in ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "XDG_CONFIG_HOME"):
            self.env.pop(v, None)
        os.makedirs(self.dir)
        self.git("init", "-q", "-b", "floor")
        with open(os.path.join(self.dir, "kfetch-floor.floor"), "w", encoding="utf-8") as f:
            f.write(floor_text)
        # Each machine's archive file, as kfetch-floor names it (--check
        # prints it beside the machine).
        checked = self.run_floor("--floor", os.path.join(self.dir, "kfetch-floor.floor"), "--check")
        self.test.assertEqual(checked.returncode, 0, checked.stderr)
        self.files = {}
        for line in checked.stdout.splitlines():
            m = re.match(r'machine \S+ "((?:[^"\\]|\\.)*)".*# (\S+\.TXT)$', line)
            if m:
                self.files[re.sub(r'\\(.)', r'\1', m.group(1))] = m.group(2)
        self.rows = [["time", "port", "speed", "box", "machine", "outcome", "bytes", "seconds", "file", "detail"]]

    def git(self, *args, **env):
        done = subprocess.run(["git", *args], cwd=self.dir, env=dict(self.env, **env), capture_output=True,
                              text=True, timeout=SLACK_S)
        self.test.assertEqual(done.returncode, 0, "git %s: %s" % (args, done.stderr))
        return done.stdout

    def run_floor(self, *args):
        return subprocess.run([FLOOR, *args], cwd=self.root, env=self.env, capture_output=True, text=True,
                              timeout=SLACK_S * 2)

    def commit(self, when, programs):
        """One night's commit at time `when` of {machine name: program bytes}."""
        for name, program in programs.items():
            with open(os.path.join(self.dir, self.files[name]), "wb") as f:
                f.write(program)
            self.git("add", "--", self.files[name])
        stamp = "@%d +0000" % when
        self.git("commit", "-q", "-m", "night", GIT_COMMITTER_DATE=stamp, GIT_AUTHOR_DATE=stamp)

    def row(self, when, name, outcome, size=-1, change="", detail="", port="COM1:", machine="-"):
        self.rows.append([local(when), port, "9600", "", machine, outcome, "" if size < 0 else str(size), "20.4",
                          "", detail, name, change, "", "", ""])

    def old_row(self, when, outcome):
        """A row of a report from before the archive: ten columns, no name."""
        self.rows.append([local(when), "COM1:", "9600", "/1", "M1", outcome, "10", "20.4", "M1.TXT", ""])

    def draw(self, *args):
        text = io.StringIO()
        csv.writer(text, lineterminator="\r\n").writerows(self.rows)
        with open(os.path.join(self.dir, "kfetch-floor.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(text.getvalue())
        page = os.path.join(self.root, "page.html")
        done = self.run_floor("--page", page, "--archive", self.dir, *args)
        self.test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return page


def three_lines(test, root):
    """The floor of THREE_LINES after twelve nights; the last one an hour ago."""
    a = ArchiveMaker(test, root, THREE_LINES)
    now = int(time.time())
    nights = [now - k * DAY - 3600 for k in range(11, -1, -1)]
    a.old_row(nights[0] - DAY, "saved")
    a.commit(nights[0], {"Jacquard 7, hall B": b"J7", "Jacquard 9": b"J9", "\u00d6se 5": b"O5",
                         "Flat 4": b"F4", "Rib 2": b"R2"})
    for k, t in enumerate(nights):
        first = k == 0
        a.row(t, "Jacquard 7, hall B", "saved", 2, "new" if first else "unchanged", machine="M1")
        if k == len(nights) - 1:
            a.commit(t, {SCRIPT_NAME: b"SC", "Flat 4": b"F4b"})
            a.row(t, SCRIPT_NAME, "saved", 2, "new", machine="M2")
            a.row(t, "Jacquard 9", "no-answer", detail="the machine did not answer within 60 s", machine="M3")
        else:
            a.row(t, "Jacquard 9", "saved", 2, "new" if first else "unchanged", machine="M3")
        a.row(t, "\u00d6se 5", "saved", 2, "new" if first else "unchanged", machine="M4")
        a.row(t, "Flat 4", "saved", 3 if k == len(nights) - 1 else 2,
              "new" if first else "changed" if k == len(nights) - 1 else "unchanged", port="COM2:")
        if k < 3:  # the line of Rib 2 has not run for nine days
            a.row(t, "Rib 2", "saved", 2, "new" if first else "unchanged", port="COM5:")
    return a


TILES = """[...document.querySelectorAll('article.tile')].map(t => ({
    section: t.closest('section').id || t.closest('section').querySelector('h2').textContent,
    name: t.querySelector('h3').textContent,
    outcome: t.querySelector('.outcome').textContent,
    why: [...t.querySelectorAll('.why')].map(w => w.textContent),
    change: (t.querySelector('.chg') || {}).textContent || '',
    age: t.querySelector('.age').textContent,
    strip: (t.querySelector('svg.strip') || {getAttribute: () => ''}).getAttribute('aria-label')}))"""
WIDTHS = "[document.documentElement.scrollWidth, document.documentElement.clientWidth, innerWidth]"


def colours(png):
    width, height, rows = png_pixels(png)
    return width, height, {p for row in rows for p in row}


class FloorPageBrowser(E2ETest):
    """The page in chromium."""

    def setUp(self):
        super().setUp()
        if CHROMIUM is None:
            raise unittest.SkipTest("cannot run here: chromium is not installed "
                                    "(scripts/setup-debian --browser installs it)")
        if not os.access(FLOOR, os.X_OK):
            self.fail("not built: %s (set KFETCH_FLOOR)" % FLOOR)
        self.ws = self.workspace()
        self.browser = Browser(self, self.ws.path("chromium"))

    def test_tiles_stand_in_order_with_their_words_and_names_as_text(self):
        page = three_lines(self, self.ws.root).draw()
        tab = self.browser.open(page, 1280, 800)
        tiles = tab.value(TILES)
        self.assertEqual([(t["section"], t["name"]) for t in tiles], [
            ("attention", "Jacquard 9"),
            ("attention", "Rib 2"),
            (tiles[2]["section"], "Jacquard 7, hall B"),
            (tiles[2]["section"], SCRIPT_NAME),
            (tiles[2]["section"], "\u00d6se 5"),
            (tiles[5]["section"], "Flat 4"),
        ])
        self.assertTrue(tiles[2]["section"].startswith("COM1: \u00b7 /dev/null \u00b7 9600 bit/s \u00b7 switch box /1"))
        self.assertTrue(tiles[5]["section"].startswith("COM2: \u00b7 the PC's own port"))
        by_name = {t["name"]: t for t in tiles}
        words = {name: (t["outcome"], t["change"], t["why"], t["age"]) for name, t in by_name.items()}
        self.assertEqual(words, {
            "Jacquard 9": ("no answer", "not saved", ["Not saved in its last run"], "1 day ago"),
            "Rib 2": ("saved", "unchanged", ["No good backup for 9 days"], "9 days ago"),
            "Jacquard 7, hall B": ("saved", "unchanged", [], "1 hour ago"),
            SCRIPT_NAME: ("saved", "new", [], "1 hour ago"),
            "\u00d6se 5": ("saved", "unchanged", [], "1 hour ago"),
            "Flat 4": ("saved", "changed", [], "1 hour ago"),
        })
        self.assertEqual(by_name["Jacquard 7, hall B"]["strip"], "Last 12 runs: 11 saved, 1 changed, 0 not saved")
        self.assertEqual(by_name["Jacquard 9"]["strip"], "Last 12 runs: 10 saved, 1 changed, 1 not saved")
        self.assertEqual(by_name["Rib 2"]["strip"], "Last 3 runs: 2 saved, 1 changed, 0 not saved")
        # The name with HTML in it is text: no element came of it.
        self.assertEqual(tab.value("document.scripts.length"), 0)
        self.assertEqual(tab.value("document.querySelectorAll('h3 *').length"), 0)
        self.assertIn("floor file", tab.value("document.querySelector('.made').textContent"))
        # Nothing was asked for from elsewhere: the page is all there is.
        requests = tab.requests()
        self.assertIn("file://" + os.path.abspath(page), requests)
        self.assertEqual([r for r in requests if not r.startswith("file://")], [])

    def test_screens_are_drawn_and_a_phone_needs_no_sideways_scroll(self):
        page = three_lines(self, self.ws.root).draw()
        for width, height in ((1280, 800), (390, 844)):
            with self.subTest(width=width):
                tab = self.browser.open(page, width, height)
                scroll_width, client_width, inner_width = tab.value(WIDTHS)
                self.assertEqual(inner_width, width)
                self.assertLessEqual(scroll_width, client_width)
                right = tab.value("Math.max(...[...document.querySelectorAll('article.tile, h2, p')]"
                                  ".map(e => e.getBoundingClientRect().right))")
                self.assertLessEqual(right, width)
                shot_width, shot_height, seen = colours(tab.screenshot())
                self.assertEqual((shot_width, shot_height), (width, height))
                # Not blank: the attention's tiles (at the top) show the edge
                # of a machine not saved and of one not backed up for long.
                self.assertGreater(len(seen), 10)
                self.assertIn(BAD_MARK, seen)
                self.assertIn(STALE_MARK, seen)
                if width == 1280:
                    self.assertIn(OK_MARK, seen)

    def test_a_floor_of_64_machines_prints_on_one_a4_page_and_stays_small(self):
        text = "".join("line COM%d speed 9600 box /1\n" % (n + 1) +
                       "".join('machine M%d "Jacquard %d, hall %s, row %d"\n' % (m + 1, n * 8 + m + 1, "ABCDEFGH"[n], m)
                               for m in range(8))
                       for n in range(8))
        a = ArchiveMaker(self, self.ws.root, text)
        names = list(a.files)
        self.assertEqual(len(names), 64)
        now = int(time.time())
        for k in range(30):
            t = now - (30 - k) * DAY
            if k in (0, 15):
                a.commit(t, {name: bytes([k]) * 100 for name in names})
            for i, name in enumerate(names):
                if (i + k) % 9 == 0:
                    a.row(t, name, "no-answer", detail="the machine did not answer within 60 s")
                else:
                    a.row(t, name, "saved", 10240, "new" if k == 0 else "changed" if k == 15 else "unchanged")
        page = a.draw()
        self.assertLess(os.path.getsize(page), 200 * 1024)
        tab = self.browser.open(page, 1280, 800)
        self.assertEqual(tab.value("document.querySelectorAll('article.tile').length"), 64)
        strips = tab.value("[...document.querySelectorAll('svg.strip')].map(s => s.getAttribute('aria-label'))")
        self.assertEqual(len(strips), 64)
        self.assertTrue(all(s.startswith("Last 30 runs: ") for s in strips), strips[:3])
        pdf = tab.pdf()
        pages = re.findall(rb"/Type\s*/Page(?![a-zA-Z])", pdf)
        self.assertEqual(len(pages), 1, "the printout has %d pages" % len(pages))
        # A4 portrait, in points.
        box = re.search(rb"/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]", pdf)
        self.assertIsNotNone(box)
        self.assertAlmostEqual(float(box.group(1)), 595.3, delta=2)
        self.assertAlmostEqual(float(box.group(2)), 841.9, delta=2)


class FloorPageRedraw(E2ETest):
    """--page FILE --archive DIR without a browser: what is written, and a
    line when the archive cannot be read."""

    def test_the_page_is_replaced_whole_and_a_bad_archive_is_a_line(self):
        ws = self.workspace()
        if not os.access(FLOOR, os.X_OK):
            self.fail("not built: %s (set KFETCH_FLOOR)" % FLOOR)
        a = three_lines(self, ws.root)
        page = ws.path("page.html")
        with open(page, "w") as f:
            f.write("yesterday's page")
        self.assertEqual(a.draw("--stale-days", "10"), page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertTrue(html.startswith("<!DOCTYPE html>"))
        self.assertIn("without a good backup for 10 days", html)
        self.assertNotIn("No good backup for 9 days", html)  # under 10 days: not stale
        self.assertEqual([n for n in os.listdir(ws.root) if n.endswith(".part")], [])

        for archive, piece in ((ws.path("nowhere"), "no git repository"),
                               (ws.work, "no git repository")):
            done = a.run_floor("--page", page, "--archive", archive)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertRegex(done.stderr, r"^kfetch-floor: .*%s.*\n$" % piece)
        os.remove(os.path.join(a.dir, "kfetch-floor.floor"))
        done = a.run_floor("--page", page, "--archive", a.dir)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^kfetch-floor: the page .* was not written: the archive's floor file: .*"
                                      r"kfetch-floor\.floor: cannot be read\n$")
        with open(page, encoding="utf-8") as f:
            self.assertEqual(f.read(), html)  # the last good page stays


if __name__ == "__main__":
    unittest.main()
