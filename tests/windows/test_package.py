"""scripts/pack-windows: the members of the Windows archive and their line ends.

Runs on the build machine; the program packed is a stand-in file."""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.environ.get("KFETCH_SOURCE") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACK = os.path.join(SOURCE, "scripts", "pack-windows")


def message_blocks(data):
    """{n: lines of message n} of a message file."""
    blocks, current = {}, None
    for line in data.decode("cp437").split("\r\n"):
        marker = line[1:-1]
        if line.startswith("[") and line.endswith("]") and marker.isdigit():
            current = blocks.setdefault(int(marker), [])
        elif current is not None:
            current.append(line)
    return blocks


def pack(build, out, *extra):
    return subprocess.run([sys.executable, PACK, "--build", build, "--out", out, *extra],
                          capture_output=True, text=True, timeout=300)


class Package(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.build = os.path.join(self.folder.name, "build")
        self.out = os.path.join(self.folder.name, "dist")
        os.mkdir(self.build)
        self.program = b"MZ stand-in for kfetch.exe\n\r\n\x00\xff"
        with open(os.path.join(self.build, "kfetch.exe"), "wb") as f:
            f.write(self.program)

    def tearDown(self):
        self.folder.cleanup()

    def packed(self, *extra):
        done = pack(self.build, self.out, *extra)
        self.assertEqual(done.returncode, 0, done.stderr)
        path = done.stdout.strip()
        self.assertTrue(os.path.isfile(path), path)
        return path

    def test_members_and_name(self):
        path = self.packed("--version", "9.8.7")
        self.assertEqual(os.path.basename(path), "kfetch-9.8.7-win64.zip")
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             ["Korvo/Khelp.txt", "kfetch-README.txt", "kfetch-manual.txt", "kfetch.exe"])
            self.assertEqual(archive.read("kfetch.exe"), self.program)
            with open(os.path.join(SOURCE, "data", "windows", "Khelp.txt"), "rb") as f:
                self.assertEqual(archive.read("Korvo/Khelp.txt"), f.read())
            readme = archive.read("kfetch-README.txt").decode("utf-8")
            self.assertIn("kfetch 9.8.7 for Windows", readme)
            self.assertIn("KFETCH_COM1=COM7", readme)
            self.assertIn("bus:tcp:HOST:PORT", readme)
            manual = archive.read("kfetch-manual.txt").decode("utf-8")
            self.assertIn("SYNOPSIS", manual)
            self.assertIn("OUTFILE", manual)
            self.assertNotIn(".SH", manual)
            for line in ("C:\\kfetch-floor.exe", "C:\\kfetch-floor-manual.txt"):
                self.assertIn(line, readme, "the README's list of contents")
            self.assertIn("as DOS took it", readme)

    def test_kfetch_floor_with_its_manual_when_built(self):
        floor = b"MZ stand-in for kfetch-floor.exe\n"
        with open(os.path.join(self.build, "kfetch-floor.exe"), "wb") as f:
            f.write(floor)
        with zipfile.ZipFile(self.packed()) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             ["Korvo/Khelp.txt", "kfetch-README.txt", "kfetch-floor-manual.txt", "kfetch-floor.exe",
                              "kfetch-manual.txt", "kfetch.exe"])
            self.assertEqual(archive.read("kfetch-floor.exe"), floor)
            manual = archive.read("kfetch-floor-manual.txt")
            self.assertIn(b"--answer-timeout", manual)
            self.assertIn(b"EXIT STATUS", manual)
            self.assertEqual(manual.count(b"\n"), manual.count(b"\r\n"))
            self.assertNotIn(b"\x08", manual)

    def test_texts_are_the_windows_ones(self):
        floor = os.path.join(self.build, "kfetch-floor.exe")
        with open(floor, "wb") as f:
            f.write(b"MZ stand-in for kfetch-floor.exe\n")
        with zipfile.ZipFile(self.packed()) as archive:
            windows = archive.read("Korvo/Khelp.txt")
            manual = " ".join(archive.read("kfetch-manual.txt").decode("utf-8").split())
            floor_manual = " ".join(archive.read("kfetch-floor-manual.txt").decode("utf-8").split())
        with open(os.path.join(SOURCE, "data", "Khelp.txt"), "rb") as f:
            linux = f.read()
        # The same messages, the usage text apart.
        ours, theirs = message_blocks(windows), message_blocks(linux)
        self.assertEqual(sorted(ours), sorted(theirs))
        for n in theirs:
            if n != 3:
                self.assertEqual(ours[n], theirs[n], "message %d" % n)
        usage = "\n".join(ours[3])
        for linux_only in ("/dev/", "dialout", "group lp", "drive_c", "direct ", "bus:PATH", "Linux"):
            self.assertNotIn(linux_only, usage)
        for windows_text in ("bus:tcp:HOST:PORT", "set KFETCH_COM1=COM7", "real drive C:", "as DOS took it"):
            self.assertIn(windows_text, usage)
        # The pages of the usage text: page 1 as on every host, none longer than 19 lines.
        self.assertEqual(ours[3][:19], theirs[3][:19])
        self.assertTrue(all(len(line) <= 78 for line in ours[3]))
        # The Windows manual, not the Linux man page.
        for linux_only in ("setcap", "SIGTERM", "/dev/tty", "dialout", "ncurses", "drive_c"):
            self.assertNotIn(linux_only, manual)
        for windows_text in ("bus:tcp:", "as DOS took it", "console window", "set KFETCH_COM1=COM7", "OUTFILE"):
            self.assertIn(windows_text, manual)
        # kfetch-floor's examples for cmd.
        examples = floor_manual[floor_manual.index("EXAMPLES"):]
        self.assertIn("kfetch-floor.exe --box /1 --into C:\\Backup M1-M8", examples)
        for shell_only in ("$(", "'", "mkdir -p", "/tmp/", "/srv/"):
            self.assertNotIn(shell_only, examples)

    def test_texts_end_every_line_in_cr_lf(self):
        with zipfile.ZipFile(self.packed()) as archive:
            for name in ("kfetch-README.txt", "kfetch-manual.txt"):
                data = archive.read(name)
                self.assertGreater(data.count(b"\r\n"), 20, name)
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name + ": a line ends in LF alone")
                self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), name + ": a CR alone")
                self.assertNotIn(b"\x08", data, name + ": overstriking left in")

    def test_the_same_build_gives_the_same_archive(self):
        with open(self.packed(), "rb") as f:
            first = f.read()
        with open(self.packed(), "rb") as f:
            self.assertEqual(f.read(), first)

    def test_a_build_without_the_program_packs_nothing(self):
        os.remove(os.path.join(self.build, "kfetch.exe"))
        done = pack(self.build, self.out)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("kfetch.exe is not built", done.stderr)
        self.assertFalse(os.path.exists(self.out) and os.listdir(self.out))


if __name__ == "__main__":
    unittest.main()
