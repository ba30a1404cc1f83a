"""A privileged install of kfetch run by an ordinary user: a set-user-ID root
copy and a file-capability copy in a temporary folder, run as nobody against
the simulator.  The run must have exactly the user's rights: its file belongs
to the user, and what the user may not open is refused as it is refused to
the same user running an unprivileged copy.

Needs root (to make the installs and to become nobody), a folder that is not
mounted nosuid, and a private mount namespace in which the machine's serial
ports and consoles are /dev/null (made here with unshare -m)."""

import os
import pwd
import re
import select
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from harness import (CLOSING_BANNER, KFETCH, MESSAGE_FILE, MISSING_MESSAGE_FILE, NOWHERE, PORT_DEVICES, SIM,
                     SLACK_S, SPACE_PROMPT, E2ETest, Simulator)

USER = 65534      # nobody
SETPRIV = shutil.which("setpriv")
UNSHARE = shutil.which("unshare")
SETCAP = shutil.which("setcap")
NAMESPACE = ("for d in /dev/ttyS* /dev/console /dev/kmsg /dev/tty[0-9]*; do "
             "[ -e \"$d\" ] && mount --bind /dev/null \"$d\"; done; exec \"$@\"")
# Everything a file-capability install could be given that would matter here
# (port access is left out: the test sandbox takes it out of reach, so a file
# that asks for it could not be started at all).
FILE_CAPABILITIES = "cap_dac_override,cap_dac_read_search,cap_chown,cap_fowner,cap_setuid+ep"


def suid_capable_folder():
    """A folder for the installs that is not mounted nosuid, or None."""
    for base in (tempfile.gettempdir(), os.path.dirname(os.path.abspath(KFETCH))):
        if not os.statvfs(base).f_flag & os.ST_NOSUID:
            return base
    return None


def proc_status(pid):
    """The credential lines of /proc/PID/status: {"Uid": "...", "CapEff": "...", ...}."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups", "CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs"):
                fields[key] = value.split()
    return fields


class Folder:
    """root/: kfetch (unprivileged), drive_c/Korvo/Khelp.txt, drive_c/WORK
    (the user's), secret/ (root's own, 0700) holding a file, a drive C and
    a socket directory the user may not enter."""

    def __init__(self, test, base):
        self.root = tempfile.mkdtemp(prefix="kfetch-priv-", dir=base)
        test.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.drive_c = os.path.join(self.root, "drive_c")
        self.work = os.path.join(self.drive_c, "WORK")
        os.makedirs(os.path.join(self.drive_c, "Korvo"))
        os.makedirs(self.work)
        shutil.copyfile(MESSAGE_FILE, os.path.join(self.drive_c, "Korvo", "Khelp.txt"))
        for folder in (self.drive_c, os.path.join(self.drive_c, "Korvo")):
            os.chmod(folder, 0o755)
        os.chmod(os.path.join(self.drive_c, "Korvo", "Khelp.txt"), 0o644)
        os.chown(self.work, USER, USER)
        self.secret = os.path.join(self.root, "secret")
        os.makedirs(os.path.join(self.secret, "drive_c", "Korvo"))
        shutil.copyfile(MESSAGE_FILE, os.path.join(self.secret, "drive_c", "Korvo", "Khelp.txt"))
        self.secret_file = os.path.join(self.root, "root-only")
        with open(self.secret_file, "wb") as f:
            f.write(b"root's own\n")
        os.chmod(self.secret_file, 0o600)
        os.chmod(self.secret, 0o700)
        self.plain = self.copy("kfetch-plain")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def copy(self, name):
        target = self.path(name)
        shutil.copyfile(KFETCH, target)
        os.chown(target, 0, 0)
        os.chmod(target, 0o755)
        return target


class Run:
    """One kfetch run as nobody in a private mount namespace, in WORK, with
    standard input and output pipes (plain text, keys from the pipe)."""

    def __init__(self, test, folder, program, args, env):
        settings = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "KFETCH_DRIVE_C": folder.drive_c,
                    "KFETCH_PORTS": "host"}
        settings.update({name: NOWHERE for name in PORT_DEVICES})
        settings.update(env)
        command = [UNSHARE, "-m", "--propagation", "private", "sh", "-c", NAMESPACE, "sh",
                   SETPRIV, "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", program, *args]
        self.out = b""
        self.err_path = folder.path("stderr-%d.txt" % len(os.listdir(folder.root)))
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(command, cwd=folder.work, env=settings, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=err)
        test.addCleanup(self.stop)

    def wait_output(self, needle, timeout=SLACK_S + 5):
        deadline = time.monotonic() + timeout
        while needle.encode() not in self.out:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and not self._read(0):
                raise AssertionError("no %r in the output:\n%s" % (needle, self.out.decode(errors="replace")))
            self._read(min(left, 0.2))

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        self.out += chunk
        return bool(chunk)

    def key(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def finish(self, timeout=SLACK_S + 5):
        """(status, the first line of standard error) once it has ended."""
        self.proc.stdin.close()
        deadline = time.monotonic() + timeout
        while self._read(max(0.0, deadline - time.monotonic())):
            pass
        self.proc.wait(max(0.1, deadline - time.monotonic()))
        with open(self.err_path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
        return self.proc.returncode, lines[0] if lines else ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout):
            if not pipe.closed:
                pipe.close()


class PrivilegedInstall(E2ETest):
    """Each install in turn, against the simulator on a pseudo-terminal."""

    def setUp(self):
        for path in (KFETCH, SIM):
            if not os.access(path, os.X_OK):
                self.fail("not built: %s (set KFETCH_BIN and KFETCH_SIM)" % path)
        if os.geteuid() != 0:
            self.skipTest("cannot run here: needs root, to make a set-user-ID root copy and to run it as nobody")
        if SETPRIV is None or UNSHARE is None:
            self.skipTest("cannot run here: needs setpriv and unshare (util-linux)")
        if subprocess.run([UNSHARE, "-m", "--propagation", "private", "true"]).returncode != 0:
            self.skipTest("cannot run here: no private mount namespace can be made (unshare -m)")
        base = suid_capable_folder()
        if base is None:
            self.skipTest("cannot run here: the temporary folder and the build folder are mounted nosuid")
        self.folder = Folder(self, base)
        probe = [SETPRIV, "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", "sh", "-c",
                 'test -x "$1" && test -r "$2" && test -w "$3"', "sh", self.folder.plain,
                 os.path.join(self.folder.drive_c, "Korvo", "Khelp.txt"), self.folder.work]
        if subprocess.run(probe).returncode != 0:
            self.skipTest("cannot run here: nobody cannot reach %s" % self.folder.root)

    def installs(self):
        """(name, path) of each privileged copy that can be made here."""
        made = []
        setuid = self.folder.copy("kfetch-setuid")
        os.chmod(setuid, 0o4755)
        made.append(("set-user-ID root", setuid))
        if SETCAP is not None:
            capable = self.folder.copy("kfetch-caps")
            result = subprocess.run([SETCAP, FILE_CAPABILITIES, capable], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            made.append(("file capabilities", capable))
        else:
            print("file-capability install left out: setcap (libcap2-bin) is not installed")
        return made

    def line_on_pty(self, *args):
        """The simulator on a pseudo-terminal the user may open."""
        sim = Simulator(self, self.folder, "--pace", "fast", *args)
        os.chown(sim.address, USER, -1)
        os.chmod(sim.address, 0o600)
        return sim

    def test_the_run_has_the_users_rights_only(self):
        program = bytes([2]) + b"N1 G01 X10\r\nN2 M30\r\n" * 40
        program_path = self.folder.path("program.bin")
        with open(program_path, "wb") as f:
            f.write(program)
        for name, install in self.installs():
            with self.subTest(install=name):
                output = os.path.join(self.folder.work, "OUT%d.TXT" % len(name))
                sim = self.line_on_pty("--program", program_path)
                run = Run(self, self.folder, install, [os.path.basename(output), "COM1:", "9600"],
                          {"KFETCH_COM1": sim.address})
                run.wait_output(SPACE_PROMPT)
                # Waiting for the space bar: the program is saved.
                status = proc_status(run.proc.pid)
                self.assertEqual(status["Uid"], [str(USER)] * 4, status)
                self.assertEqual(status["Gid"], [str(USER)] * 4, status)
                self.assertEqual(status.get("Groups", []), [], status)
                for sets in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
                    self.assertEqual(int(status[sets][0], 16), 0, (sets, status))
                self.assertEqual(status["NoNewPrivs"], ["1"], status)
                info = os.lstat(output)
                self.assertEqual((info.st_uid, info.st_gid), (USER, USER), "the file is the user's")
                with open(output, "rb") as f:
                    self.assertEqual(f.read(), program)
                run.key(" ")
                run.wait_output(CLOSING_BANNER)
                self.assertEqual(run.finish()[0], 1)

    def test_what_the_user_may_not_open_is_refused(self):
        secret_socket_dir = os.path.join(self.folder.secret, "sock")
        os.makedirs(secret_socket_dir)
        bus = Simulator(self, self.folder, "--pace", "fast", bus=True)
        secret_bus = os.path.join(secret_socket_dir, "bus")
        os.link(bus.address, secret_bus)
        secret_drive = os.path.join(self.folder.secret, "drive_c")
        # (what, settings, status, the line on standard error or standard output)
        cases = [
            ("a root-only file as COM1", {"KFETCH_COM1": self.folder.secret_file}, 5,
             "kfetch: %s: Permission denied" % self.folder.secret_file),
            ("a drive C in a root-only folder", {"KFETCH_DRIVE_C": secret_drive}, 1, MISSING_MESSAGE_FILE),
            ("a bus socket in a root-only folder", {"KFETCH_PORTS": "bus:" + secret_bus}, 162,
             "kfetch: bus %s: cannot connect: Permission denied" % secret_bus),
        ]
        installs = self.installs()
        for what, env, expected_status, expected_line in cases:
            for name, install in [("no privilege", self.folder.plain)] + installs:
                with self.subTest(case=what, install=name):
                    run = Run(self, self.folder, install, ["OUT.TXT", "COM1:", "9600"], env)
                    status, err = run.finish()
                    shown = run.out.decode(errors="replace")
                    self.assertEqual(status, expected_status, err + "\n" + shown)
                    self.assertTrue(err.startswith(expected_line) or expected_line in shown,
                                    "%r not in:\n%s\n%s" % (expected_line, err, shown))
                    self.assertFalse(os.path.exists(os.path.join(self.folder.work, "OUT.TXT")))


if __name__ == "__main__":
    unittest.main()
