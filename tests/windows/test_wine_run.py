"""tests/support/wine-run refuses what could reach the user's own prefix or
a real serial device, before any wine process starts."""

import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KFETCH_SOURCE") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(SOURCE, "tests", "support", "wine-run")


def run(*args, env=None):
    return subprocess.run([WINE_RUN, *args], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, **(env or {})))


class Refusals(unittest.TestCase):
    def test_refused_settings(self):
        home = tempfile.mkdtemp(prefix="kfetch-home-")
        self.addCleanup(os.rmdir, home)
        cases = [
            (["--com", "1=/dev/ttyS0", "x.exe"], {}, "--com takes N=DEVICE"),
            (["--com", "5=/dev/pts/3", "x.exe"], {}, "--com takes N=DEVICE"),
            (["--com", "2=/dev/ttyUSB0", "--init"], {}, "--com takes N=DEVICE"),
            (["--prefix", os.path.join(home, ".wine"), "x.exe"], {"HOME": home}, "refusing the user's own prefix"),
            (["--prefix", os.path.join(home, ".wine/"), "--init"], {"HOME": home}, "refusing the user's own prefix"),
            ([], {}, "usage: wine-run"),
            (["--prefix"], {}, "usage: wine-run"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args):
                done = run(*args, env=env)
                if done.returncode == 77:
                    self.skipTest("no sandbox here: " + done.stderr.strip())
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
        self.assertEqual(os.listdir(home), [], "a prefix was made in the refused place")


if __name__ == "__main__":
    unittest.main()
