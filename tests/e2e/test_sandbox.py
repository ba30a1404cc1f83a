"""The sandbox every process-starting test runs in (tests/support/sandbox):
inside it each serial, printer and console device is the null device and port
instructions are not allowed; from outside, a sandbox that cannot be made or
checked runs nothing; and the harness starts nothing outside it.

Only stat is used on the devices: none is ever opened."""

import glob
import os
import re
import subprocess
import tempfile
import unittest

import harness
from harness import SANDBOXED_DEVICES, sandbox_problems

SANDBOX = os.path.join(harness.SOURCE, "tests", "support", "sandbox")
CANNOT = 77


def present_devices():
    """The devices of the sandbox's list that this process sees."""
    return sorted(p for pattern in SANDBOXED_DEVICES for p in glob.glob(pattern))


def mount_points():
    """The mount points of this process's mount namespace."""
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4].replace("\\040", " ") for line in f}


def bounding_set():
    with open("/proc/self/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith("CapBnd:")), 16)


def mount_namespace():
    return os.readlink("/proc/self/ns/mnt")


def run_sandbox(*args, env=None):
    return subprocess.run([SANDBOX, *args], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)


class Inside(unittest.TestCase):
    """Run in the sandbox (ctest does)."""

    def test_each_device_is_the_null_device_bound_over_it(self):
        devices = present_devices()
        if not devices:
            self.skipTest("this machine has none of the devices")
        mounted = mount_points()
        for device in devices:
            with self.subTest(device=device):
                self.assertTrue(os.path.samefile(device, "/dev/null"))
                self.assertIn(os.path.realpath(device), mounted)
        self.assertEqual(sandbox_problems(), [])

    def test_port_instructions_are_not_allowed(self):
        self.assertFalse(bounding_set() >> harness.CAP_SYS_RAWIO & 1)

    def test_pseudo_terminals_temporary_files_and_the_build_are_there(self):
        master, slave = os.openpty()
        try:
            self.assertTrue(os.ttyname(slave).startswith("/dev/pts/"))
            os.write(master, b"ping\n")
            self.assertEqual(os.read(slave, 16), b"ping\n")
        finally:
            os.close(master)
            os.close(slave)
        with tempfile.NamedTemporaryFile(prefix="kfetch-sandbox-") as f:
            f.write(b"x")
            f.flush()
            self.assertEqual(os.path.getsize(f.name), 1)
        for program in (harness.KFETCH, harness.SIM):
            self.assertTrue(os.access(program, os.X_OK), program)

    def test_a_nested_sandbox_runs_the_command_in_the_same_namespace(self):
        self.assertEqual(run_sandbox("--check").returncode, 0)
        nested = run_sandbox("readlink", "/proc/self/ns/mnt")
        self.assertEqual(nested.returncode, 0, nested.stderr)
        self.assertEqual(nested.stdout.strip(), mount_namespace())


class SameList(unittest.TestCase):

    def test_the_harness_checks_the_devices_the_sandbox_binds(self):
        with open(SANDBOX) as f:
            script = f.read()
        found = re.search(r"^devices='([^']*)'", script, re.MULTILINE)
        self.assertIsNotNone(found)
        self.assertEqual(found.group(1).split(), SANDBOXED_DEVICES)


class FromOutside(unittest.TestCase):
    """Run outside the sandbox (ctest does): the wrapper and the guards seen
    from the machine's own mount namespace."""

    def setUp(self):
        if not sandbox_problems():
            self.skipTest("already inside a sandbox")

    def sandboxed(self, *args, env=None):
        """The sandbox's result; skips the test where no sandbox can be made here."""
        result = run_sandbox(*args, env=env)
        if result.returncode == CANNOT and "cannot make a private mount namespace" in result.stderr:
            self.skipTest(result.stderr.strip())
        return result

    def test_the_command_sees_the_null_device_and_the_machine_keeps_its_devices(self):
        devices = present_devices()
        if not devices:
            self.skipTest("this machine has none of the devices")
        before = {d: os.stat(d).st_rdev for d in devices}
        self.assertTrue(any(rdev != os.makedev(1, 3) for rdev in before.values()))
        result = self.sandboxed("sh", "-c", 'readlink /proc/self/ns/mnt; stat -L -c "%t:%T" "$@"',
                                "sh", *devices)
        self.assertEqual(result.returncode, 0, result.stderr)
        namespace, *numbers = result.stdout.split()
        self.assertNotEqual(namespace, mount_namespace())
        self.assertEqual(numbers, ["1:3"] * len(devices))
        self.assertEqual({d: os.stat(d).st_rdev for d in devices}, before)
        self.assertEqual(run_sandbox("--check").returncode, 1)

    def test_a_sandbox_that_cannot_be_made_or_checked_runs_nothing(self):
        # Each case puts one broken tool first on PATH.
        cases = [
            ("unshare", 'echo "unshare: unshare failed: Operation not permitted" >&2; exit 1',
             "cannot make a private mount namespace"),
            ("mount", "exit 0", "not the null device"),
            ("setpriv", 'shift 2; [ "$1" = -- ] && shift; exec "$@"', "CAP_SYS_RAWIO"),
        ]
        if not present_devices():
            cases = cases[:1] + cases[2:]
        for tool, body, reason in cases:
            with self.subTest(tool=tool), tempfile.TemporaryDirectory(prefix="kfetch-sandbox-") as tmp:
                fake = os.path.join(tmp, tool)
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\n" + body + "\n")
                os.chmod(fake, 0o755)
                marker = os.path.join(tmp, "ran")
                result = (run_sandbox if tool == "unshare" else self.sandboxed)(
                    "touch", marker, env={"PATH": tmp + ":" + os.environ["PATH"]})
                self.assertEqual(result.returncode, CANNOT, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertIn("not run (status 77)", result.stderr)
                self.assertFalse(os.path.exists(marker))

    def test_the_harness_starts_neither_kfetch_nor_the_simulator(self):
        ws = harness.Workspace(self)
        with self.assertRaisesRegex(AssertionError, "outside the sandbox"):
            harness.Kfetch(self, ws, "OUT.TXT", "COM1:", "9600")
        with self.assertRaisesRegex(AssertionError, "outside the sandbox"):
            harness.Simulator(self, ws, "--silent")
        self.assertEqual(sorted(os.listdir(ws.root)), ["drive_c"])


class Guard(unittest.TestCase):
    """sandbox_problems on a made-up /dev and status file."""

    def test_what_counts_as_reachable(self):
        with tempfile.TemporaryDirectory(prefix="kfetch-sandbox-") as tmp:
            def path(name):
                return os.path.join(tmp, name)
            with open(path("ttyS0"), "w"):
                pass
            os.symlink("/dev/null", path("ttyS1"))
            os.symlink(path("gone"), path("ttyS2"))
            os.symlink("/dev/zero", path("console"))
            for bounding, rawio in (("000001ffffffffff", True), ("000001fffffdffff", False)):
                with open(path("status"), "w") as f:
                    f.write("Name:\tx\nCapBnd:\t%s\n" % bounding)
                expected = [path("ttyS0"), path("ttyS2"), path("console")] + (["CAP_SYS_RAWIO"] if rawio else [])
                with self.subTest(bounding=bounding):
                    self.assertEqual(sandbox_problems([path("ttyS*"), path("console"), path("kmsg")],
                                                      path("status")), expected)


if __name__ == "__main__":
    unittest.main()
