"""The output file and the message file, run for real as an ordinary user:
whatever stands at the output name is never overwritten, a name that cannot
be saved exactly as given is refused before a byte goes to the machine, a
file that cannot be written whole is not left behind, and a FIFO or a
device never hangs a run.

Root may read and write every file, so each run drops to the user nobody
(setpriv), inside a private mount namespace in which the machine's serial
ports and consoles are /dev/null.  kfetch runs in plain mode: its output is
a pipe, its keys are the bytes written to its standard input."""

import os
import resource
import shutil
import signal
import stat
import subprocess
import threading
import time
import unittest

from harness import (E2ETest, KFETCH, MISSING_MESSAGE_FILE, NOWHERE, PORT_DEVICES, SLACK_S, SPACE_PROMPT,
                     CLOSING_BANNER, EXIT_DELAY_S, message_line, wait_until)

NOBODY = 65534
DEVICE_GUARD = ('for d in /dev/ttyS* /dev/console /dev/kmsg /dev/tty[0-9]*; do '
                '[ -e "$d" ] && mount --bind /dev/null "$d"; done; exec "$@"')
GUARDED = ["unshare", "-m", "--propagation", "private", "sh", "-c", DEVICE_GUARD, "sh"]
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
# Pauses shorter than the silence that ends a transfer: time to act in mid-program.
GAPS = ["--sample-size", "100", "--gap-every", "20", "--gap-ms", "500"]


def _why_no_ordinary_user():
    """None when runs can drop to nobody in a private mount namespace, else why not."""
    if os.geteuid() != 0:
        return "needs root to run kfetch as another, ordinary user in a private mount namespace"
    for tool in ("unshare", "setpriv"):
        if shutil.which(tool) is None:
            return "%s is not installed" % tool
    probe = subprocess.run(GUARDED + AS_NOBODY + ["id", "-u"], capture_output=True, text=True, timeout=SLACK_S)
    if probe.returncode != 0 or probe.stdout.strip() != str(NOBODY):
        return "cannot become user %d in a private mount namespace: %s" % (NOBODY, probe.stderr.strip())
    return None


WHY_NOT = _why_no_ordinary_user()


def give(path, uid=NOBODY):
    os.chown(path, uid, uid)


class PlainRun:
    """kfetch ARGS as nobody in the folder `cwd`, output and keys through pipes.
    before_exec: shell words run as nobody in that folder just before kfetch."""

    def __init__(self, test, ws, cwd, *args, com1=NOWHERE, env=None, before_exec="", preexec=None):
        settings = {"KFETCH_DRIVE_C": ws.drive_c, "KFETCH_PORTS": "host"}
        settings.update({name: NOWHERE for name in PORT_DEVICES})
        settings["KFETCH_COM1"] = com1
        settings.update(env or {})
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", **settings}
        environment.update({k: v for k, v in os.environ.items() if k.split("_")[0] in ("ASAN", "UBSAN", "LSAN")})
        inner = 'cd "$1" || exit 99; shift; %s exec "$@"' % before_exec
        command = GUARDED + AS_NOBODY + ["sh", "-c", inner, "sh", cwd, KFETCH, *args]
        self.output = bytearray()
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=environment, cwd="/",
                                     preexec_fn=preexec, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        test.addCleanup(self.close)

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            with self._lock:
                self.output += chunk

    def text(self):
        with self._lock:
            return self.output.decode("utf-8", errors="replace")

    def wait_for(self, needle, timeout=SLACK_S):
        def probe():
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                self._reader.join(SLACK_S)   # the output up to its end
                if needle in self.text():
                    return True
                raise AssertionError("kfetch ended (status %s) without showing %r:\n%s"
                                     % (self.proc.returncode, needle, self.text()))
            return False
        wait_until(probe, timeout, repr(needle), lambda: "\n--- output ---\n" + self.text())

    def key(self, data=b" "):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def wait_exit(self, timeout=EXIT_DELAY_S + SLACK_S):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("kfetch did not end:\n" + self.text())
        self._reader.join(SLACK_S)
        return status

    def close(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass


def tree(folder):
    """Every entry below folder: kind, mode, owner, a file's bytes, a link's target."""
    entries = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            entry = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entry += (f.read(),)
            elif stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(path),)
            entries[os.path.relpath(path, folder)] = entry
    return entries


class FileChecks:
    """A workspace for the user nobody: C:\\WORK is nobody's, the rest may be read."""

    def setUp(self):
        super().setUp()
        if WHY_NOT:
            self.skipTest(WHY_NOT)
        self.ws = self.workspace()
        for folder in (self.ws.root, self.ws.drive_c, os.path.join(self.ws.drive_c, "Korvo")):
            os.chmod(folder, 0o755)
        give(self.ws.work)

    def simulator_for_nobody(self, *args, ws=None):
        """ws: where the simulator keeps its files (one simulator at a time each)."""
        sim = self.simulator(ws or self.ws, *args)
        give(sim.address)
        return sim

    def start(self, *args, sim, cwd=None, **options):
        return PlainRun(self, self.ws, cwd or self.ws.work, *args, com1=sim.address, **options)

    def assertMessageAndExit(self, run, n):
        run.wait_for(message_line(n))
        run.key(b"  ")
        run.wait_for(CLOSING_BANNER)
        self.assertEqual(run.wait_exit(), 1)

    def assertNothingSent(self, sim):
        sim.stop()
        self.assertEqual([b for b in sim.log() if b.kind == "recv"], [])


class ExistingEntries(FileChecks, E2ETest):
    """Anything at the output name is an existing file: message 10 before a
    byte is sent, and the entry stays exactly as it was."""

    def test_every_kind_of_entry(self):
        def owned_file(mode, uid):
            def make(path):
                with open(path, "wb") as f:
                    f.write(b"14 bytes of old")
                os.chmod(path, mode)
                give(path, uid)
            return make

        def device(path):
            try:
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError:
                os.symlink("/dev/null", path)

        cases = [
            ("a file the user may only write (0200)", owned_file(0o200, NOBODY)),
            ("root's file that the user may not read", owned_file(0o600, 0)),
            ("a dangling symbolic link", lambda p: os.symlink("TARGET.TXT", p)),
            ("a symbolic link to a file", lambda p: (owned_file(0o644, NOBODY)(self.ws.work_file("TARGET.TXT")),
                                                    os.symlink("TARGET.TXT", p))),
            ("a folder", os.mkdir),
            ("a FIFO", os.mkfifo),
            ("a device", device),
        ]
        for what, make in cases:
            with self.subTest(what):
                for name in os.listdir(self.ws.work):
                    path = self.ws.work_file(name)
                    shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
                make(self.ws.work_file("OUT.TXT"))
                before = tree(self.ws.work)
                sim = self.simulator_for_nobody("--sample-size", "300", "--pace", "fast")
                run = self.start("OUT.TXT", "COM1:", sim=sim)
                self.assertMessageAndExit(run, 10)
                self.assertNothingSent(sim)
                self.assertEqual(tree(self.ws.work), before)


class RefusalChecks(FileChecks):
    """A name that cannot be saved exactly as given: message 19 before a byte
    is sent, and nothing is created anywhere, under any name."""

    def check_refused(self, cases):
        """cases: (what, parameter 1, a function that makes the folder to run in
        and returns it, shell words run there before kfetch)."""
        host_path = "/tmp/kfetch-files-%d.TXT" % os.getpid()
        for what, name, make_folder, before_exec in cases:
            with self.subTest(what):
                cwd = make_folder()
                before = tree(self.ws.drive_c)
                if before_exec:
                    del before[os.path.relpath(cwd, self.ws.drive_c)]
                sim = self.simulator_for_nobody("--sample-size", "300", "--pace", "fast")
                run = self.start(name.replace("HOST_PATH", host_path), "COM1:", sim=sim, cwd=cwd,
                                 before_exec=before_exec)
                self.assertMessageAndExit(run, 19)
                self.assertNothingSent(sim)
                self.assertEqual(tree(self.ws.drive_c), before)
                self.assertFalse(os.path.lexists(host_path))
                self.assertFalse(os.path.lexists("/OUT.TXT"))

    def folder(self, *parts, owner=NOBODY):
        """A folder below C:\\WORK, each step owned by `owner`."""
        for depth in range(1, len(parts) + 1):
            path = os.path.join(self.ws.work, *parts[:depth])
            os.makedirs(path, exist_ok=True)
            give(path, owner)
        return os.path.join(self.ws.work, *parts)


class UnsavableNames(RefusalChecks, E2ETest):
    """Names that no DOS path holds as they stand, or whose folders are missing."""

    def test_names(self):
        work = self.ws.work

        def note_file():
            open(os.path.join(work, "NOTE"), "wb").close()
            return work

        self.check_refused([
            ("a folder on the way that does not exist", "NODIR\\OUT.TXT", lambda: work, ""),
            ("a folder on the way that is a file", "NOTE\\OUT.TXT", note_file, ""),
            ("sub/X.TXT without the folder", "sub/X.TXT", lambda: work, ""),
            ("a drive", "C:X.TXT", lambda: work, ""),
            ("another drive's full path", "Z:\\tmp\\X.TXT", lambda: work, ""),
            ("upper-case /H", "/H", lambda: work, ""),
            ("a host path", "HOST_PATH", lambda: work, ""),
            ("a name with a wildcard", "OUT?.TXT", lambda: work, ""),
            ("a path of 256 characters", "N" * 248, lambda: work, ""),
        ])


class UnsavableFolders(RefusalChecks, E2ETest):
    """The current folder, or the folder of the file, cannot take it as named."""

    def test_folders(self):
        self.check_refused([
            ("the current folder was removed", "OUT.TXT", lambda: self.folder("GONE"), 'rmdir "$PWD" || exit 98;'),
            ("a current folder deeper than 255 characters", "PROGRAM.TXT",
             lambda: self.folder("a" * 100, "b" * 100, "c" * 60), ""),
            ("a backslash in a folder's name", "OUT.TXT",
             lambda: (self.folder("A", "B"), self.folder("A\\B"))[1], ""),
            ("a folder the user may not write in", "OUT.TXT", lambda: self.folder("ROOTS", owner=0), ""),
        ])


class KeptPaths(FileChecks, E2ETest):
    """What a DOS path holds exactly stays valid: folders that exist, up to 255 characters."""

    def test_paths_through_folders_that_exist_are_kept(self):
        os.mkdir(self.ws.work_file("SUB"))
        give(self.ws.work_file("SUB"))
        for name, saved in [("sub/X.TXT", "SUB/X.TXT"), ("SUB\\Y.TXT", "SUB/Y.TXT"), ("L" * 247, "L" * 247)]:
            with self.subTest(name):
                sim = self.simulator_for_nobody("--sample-size", "300", "--pace", "fast")
                run = self.start(name, "COM1:", sim=sim)
                run.wait_for(SPACE_PROMPT)
                run.key()
                run.wait_for(CLOSING_BANNER)
                self.assertEqual(run.wait_exit(), 1)
                with open(self.ws.work_file(saved), "rb") as f:
                    self.assertEqual(len(f.read()), 300)
                self.assertEqual(os.stat(self.ws.work_file(saved)).st_uid, NOBODY)


class DuringTheTransfer(FileChecks, E2ETest):
    """The name is taken only by the file itself: what appears meanwhile is
    left alone, and a file that cannot be written whole is removed."""

    def test_file_created_meanwhile_is_not_replaced(self):
        sim = self.simulator_for_nobody(*GAPS, "--pace", "fast")
        run = self.start("OUT.TXT", "COM1:", sim=sim)
        run.wait_for("Saving")
        with open(self.ws.work_file("OUT.TXT"), "wb") as f:
            f.write(b"theirs")
        self.assertMessageAndExit(run, 10)
        with open(self.ws.work_file("OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        self.assertNotIn(SPACE_PROMPT, run.text())

    def test_two_runs_with_one_name(self):
        sims = [self.simulator_for_nobody(*GAPS, "--pace", "fast", ws=ws) for ws in (self.ws, self.workspace())]
        runs = [self.start("OUT.TXT", "COM1:", sim=sim) for sim in sims]
        for run in runs:
            run.wait_for("Saving")
        outcome = {}
        for i, run in enumerate(runs):
            wait_until(lambda: SPACE_PROMPT in run.text() or message_line(10) in run.text(), EXIT_DELAY_S + SLACK_S,
                       "the end of run %d" % i, lambda: "\n" + run.text())
            outcome[i] = "saved" if SPACE_PROMPT in run.text() else "refused"
            run.key()
        for run in runs:
            self.assertEqual(run.wait_exit(), 1)
        self.assertEqual(sorted(outcome.values()), ["refused", "saved"], outcome)
        self.assertEqual(os.listdir(self.ws.work), ["OUT.TXT"])

    def test_file_size_limit_is_a_write_failure(self):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        sim = self.simulator_for_nobody("--sample-size", "20000", "--pace", "fast")
        run = self.start("OUT.TXT", "COM1:", sim=sim, preexec=limited)
        self.assertMessageAndExit(run, 19)
        self.assertEqual(os.listdir(self.ws.work), [])
        self.assertNotIn(SPACE_PROMPT, run.text())


class MessageFileAndDriveC(FileChecks, E2ETest):
    """A message file that cannot be used ends the run at once with its line;
    a relative drive C needs a current directory."""

    def test_message_file_that_cannot_be_used(self):
        message_file = os.path.join(self.ws.drive_c, "Korvo", "Khelp.txt")

        def roots_only(path):
            shutil.copyfile(os.path.join(os.path.dirname(__file__), "..", "..", "data", "Khelp.txt"), path)
            os.chmod(path, 0o600)

        cases = [
            ("a FIFO", os.mkfifo),
            ("a device of endless bytes", lambda p: os.symlink("/dev/zero", p)),
            ("a folder", os.mkdir),
            ("a file the user may not read", roots_only),
        ]
        for what, make in cases:
            with self.subTest(what):
                os.remove(message_file) if not os.path.isdir(message_file) else os.rmdir(message_file)
                make(message_file)
                sim = self.simulator_for_nobody("--sample-size", "300", "--pace", "fast")
                started = time.monotonic()
                run = self.start("OUT.TXT", "COM1:", sim=sim)
                run.wait_for(MISSING_MESSAGE_FILE)
                self.assertEqual(run.wait_exit(), 1)
                self.assertLess(time.monotonic() - started, EXIT_DELAY_S + SLACK_S)
                self.assertNotIn(CLOSING_BANNER, run.text())
                self.assertNothingSent(sim)
                self.assertEqual(os.listdir(self.ws.work), [])

    def test_relative_drive_c_without_a_current_directory(self):
        gone = self.ws.work_file("GONE")
        os.mkdir(gone)
        give(gone)
        sim = self.simulator_for_nobody("--sample-size", "300", "--pace", "fast")
        run = self.start("OUT.TXT", "COM1:", sim=sim, cwd=gone, env={"KFETCH_DRIVE_C": "../.."},
                         before_exec='rmdir "$PWD" || exit 98;')
        self.assertEqual(run.wait_exit(), 1)
        self.assertIn("KFETCH_DRIVE_C=../..", run.text())
        self.assertNotIn("Traceback", run.text())
        self.assertNothingSent(sim)


if __name__ == "__main__":
    unittest.main()
