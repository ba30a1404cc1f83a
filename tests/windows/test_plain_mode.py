"""kfetch.exe under wine (tests/support/wine-run, in the sandbox, a prefix of
its own in a temporary folder) in plain mode: standard input and output are
pipes.  With no parameter it shows the usage text from the message file, or
says that the message file is missing, and ends with status 1; the port
settings that Windows cannot serve are refused with a line; a machine
selected on a printer port meets no switch box; with the device bus over
TCP (the Linux kfetch-sim on 127.0.0.1) a whole transfer through the switch
box saves the program byte for byte.

Environment (ctest sets it): KFETCH_EXE (kfetch.exe), KFETCH_WINE_RUN (the
runner), KFETCH_WINE_PREFIX (the build tree's prefix, copied for each run),
KFETCH_SOURCE (the source tree, for data/windows/Khelp.txt), KFETCH_SIM (a Linux
kfetch-sim) and KFETCH_SANDBOX (tests/support/sandbox, which it runs in)."""

import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("KFETCH_EXE", "")
WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
SOURCE = os.environ.get("KFETCH_SOURCE", "")
SIM = os.environ.get("KFETCH_SIM", "")
SANDBOX = os.environ.get("KFETCH_SANDBOX", "")
RUN_S = 300.0       # the first run may make the template prefix (about 15 s); a loaded machine
LINGER_MS = 120000  # the simulator's line held open after the program (as tests/e2e/harness.py)
SANDBOX_SKIP = 77
MISSING_MESSAGE_FILE = "C:\\Korvo\\Khelp.txt not found !"
SPACE_PROMPT = "Press space button"
CLOSING_BANNER = "kfetch finished."
# Values a text-mode writer would be tempted to change: NUL, LF, CR, Ctrl-Z, 0xFF.
PROGRAM = bytes([0x00, 0x0A, 0x0D, 0x1A, 0xFF, 0x0D, 0x0A]) + bytes(range(256)) + b"END\x1a"


def message_lines(n):
    """The non-empty lines of message n of the shipped message file."""
    with open(os.path.join(SOURCE, "data", "windows", "Khelp.txt"), "rb") as f:
        lines = f.read().split(b"\x1a", 1)[0].decode("cp437").split("\r\n")
    start = lines.index("[%d]" % n) + 1
    end = lines.index("[%d]" % (n + 1), start)
    return [line.strip() for line in lines[start:end] if line.strip()]


def usage_lines():
    return message_lines(3)


def windows_path(path):
    """The path as the program sees it under wine (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


class PlainMode(unittest.TestCase):
    def setUp(self):
        for path in (EXE, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-plain-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(self.work)

    def tearDown(self):
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)

    def give_message_file(self):
        korvo = os.path.join(self.drive_c, "Korvo")
        os.makedirs(korvo, exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "data", "windows", "Khelp.txt"), os.path.join(korvo, "Khelp.txt"))

    def run_kfetch(self, *args, ports=None, com1=None):
        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c))
        for name in ("KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4"):
            env.pop(name, None)
        if ports:
            env["KFETCH_PORTS"] = ports
        if com1:
            env["KFETCH_COM1"] = com1
        run = subprocess.run([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE, "--", EXE, *args],
                             cwd=self.work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=RUN_S)
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + run.stderr.decode(errors="replace").strip())
        self.errors = run.stderr.decode("utf-8", errors="replace")
        return run.returncode, run.stdout.decode("utf-8", errors="replace")

    def test_without_parameters(self):
        # (message file present, lines that must be shown, text that must not be)
        cases = [
            (True, usage_lines(), MISSING_MESSAGE_FILE),
            (False, [MISSING_MESSAGE_FILE], usage_lines()[0]),
        ]
        for present, shown, absent in cases:
            with self.subTest(message_file=present):
                korvo = os.path.join(self.drive_c, "Korvo")
                shutil.rmtree(korvo, ignore_errors=True)
                if present:
                    self.give_message_file()
                status, out = self.run_kfetch()
                flat = re.sub(r"[ \t]+", " ", out)
                for line in shown:
                    self.assertIn(re.sub(r"[ \t]+", " ", line), flat)
                self.assertNotIn(absent, out)
                self.assertEqual(status, 1, out)
                self.assertEqual(os.listdir(self.work), [])

    def test_port_settings_that_windows_refuses(self):
        # (KFETCH_PORTS, the line on standard error, exit status, the run-time
        # error line: the platform's at the start, the program's once the bus
        # is tried at the first port access)
        cases = [
            ("direct", "kfetch: KFETCH_PORTS=direct: Windows gives programs no port instructions", 1,
             "Runtime error 1 at "),
            ("bus:/tmp/kfetch-bus", "kfetch: bus /tmp/kfetch-bus: the device bus over a Unix socket is not "
             "available on Windows (use bus:tcp:HOST:PORT)", 162, "Dremo runtime error 162 (Hardware failure) at "),
        ]
        for ports, line, code, error_line in cases:
            with self.subTest(ports=ports):
                status, out = self.run_kfetch("OUT.TXT", "COM1:", ports=ports)
                self.assertIn(line, self.errors)
                self.assertIn(error_line, out)
                self.assertEqual(status, code)
                self.assertEqual(os.listdir(self.work), [])

    def test_no_switch_box_on_a_printer_port(self):
        # The printer ports are absent hardware on Windows: selecting a
        # machine is answered by no switch box (COM9: no such port either).
        self.give_message_file()
        status, out = self.run_kfetch("OUT.TXT", "COM1:", "9600", "/1", "M3", com1="COM9")
        self.assertIn(message_lines(37)[0], out)
        self.assertEqual(status, 1, out)
        self.assertEqual(os.listdir(self.work), [])

    def test_transfer_over_tcp(self):
        # A PC with no COM port: COM1 is a serial device server's port, raw
        # (kfetch-sim --tcp) or with COM port control (--rfc2217), the machine
        # in the sandbox too, on the loopback address.
        if not os.access(SIM, os.X_OK):
            self.skipTest("no Linux kfetch-sim built at %s" % SIM)
        self.give_message_file()
        program = bytes([0x00, 0x0A, 0x0D, 0x1A, 0xFF, 0xFF, 0xFB]) + bytes(range(256)) + b"END"
        source = os.path.join(self.folder, "program.bin")
        with open(source, "wb") as f:
            f.write(program)
        for option, announced, scheme in [("--tcp", "tcp line", "socket"), ("--rfc2217", "rfc2217 server", "rfc2217")]:
            with self.subTest(scheme=scheme):
                shutil.rmtree(self.work)
                os.makedirs(self.work)
                self.transfer_from_server(option, announced, scheme, source, program)

    def transfer_from_server(self, option, announced, scheme, source, program):
        # The connection held open after the program (the simulator's own 5 s
        # may end before kfetch.exe on a loaded machine has finished with it).
        sim = subprocess.Popen([SANDBOX, SIM, option, "127.0.0.1:0", "--program", source, "--pace", "fast",
                                "--linger", str(LINGER_MS)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (sim.poll() is None and sim.terminate(), sim.wait(), sim.stdout.close()))
        line = sim.stdout.readline().decode()
        if sim.poll() == SANDBOX_SKIP:
            self.skipTest("no sandbox here")
        self.assertTrue(line.startswith("kfetch-sim: %s at 127.0.0.1:" % announced), line)
        url = "%s://%s" % (scheme, line.rsplit(" ", 1)[1].strip())

        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c), KFETCH_COM1=url)
        env.pop("KFETCH_PORTS", None)
        run = subprocess.Popen([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE, "--", EXE,
                                "OUT.TXT", "COM1:", "9600"], cwd=self.work, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The space bar only once the prompt is out: a key earlier would end the wait for the machine.
        out = b""
        deadline = time.monotonic() + RUN_S
        while SPACE_PROMPT.encode() not in out and time.monotonic() < deadline:
            if select.select([run.stdout], [], [], 1)[0]:
                chunk = os.read(run.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        if SPACE_PROMPT.encode() not in out:
            run.kill()
        rest, errors = run.communicate(b" ", timeout=RUN_S)
        self.assertIn(SPACE_PROMPT.encode(), out, (out + rest + errors).decode(errors="replace"))
        if run.returncode == SANDBOX_SKIP:
            self.skipTest("no sandbox here: " + errors.decode(errors="replace").strip())
        self.assertEqual(run.returncode, 1, (out + rest).decode(errors="replace") + errors.decode(errors="replace"))
        with open(os.path.join(self.work, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), program)
        self.assertEqual(os.listdir(self.work), ["OUT.TXT"])
        sim.terminate()
        said = sim.communicate(timeout=10)[0].decode(errors="replace")
        if scheme == "rfc2217":
            for setting in ("SET-BAUDRATE 9600", "SET-DATASIZE 7", "SET-PARITY odd", "SET-STOPSIZE 1", "SET-CONTROL 1"):
                self.assertIn("kfetch-sim: client set " + setting, said)
        else:
            self.assertNotIn("client set", said)

def processor_seconds(root):
    """User and system time of the process `root` and all below it (wine's
    processes of the run, its server among them), in seconds."""
    parents, times = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(entry)] = int(fields[1])
            times[int(entry)] = int(fields[11]) + int(fields[12])
    below = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in below and pid not in below:
                below.add(pid)
                grew = True
    return sum(times.get(pid, 0) for pid in below) / os.sysconf("SC_CLK_TCK")


class BusOverTcp(unittest.TestCase):
    """kfetch.exe with KFETCH_PORTS=bus:tcp:127.0.0.1:PORT against the Linux
    kfetch-sim --bus-tcp (both in the sandbox; the loopback is shared):
    machine M3 selected on /1, the program saved byte for byte."""

    def setUp(self):
        for path in (EXE, WINE_RUN, SIM, SANDBOX):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-bus-tcp-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.prefix = os.path.join(self.folder, "prefix")
        self.drive_c = os.path.join(self.folder, "drive_c")
        self.work = os.path.join(self.drive_c, "work")
        os.makedirs(self.work)
        korvo = os.path.join(self.drive_c, "Korvo")
        os.makedirs(korvo)
        shutil.copy(os.path.join(SOURCE, "data", "windows", "Khelp.txt"), os.path.join(korvo, "Khelp.txt"))

    def start_sim(self, *args):
        program = os.path.join(self.folder, "program.bin")
        with open(program, "wb") as f:
            f.write(PROGRAM)
        self.sim_out = os.path.join(self.folder, "sim.out")
        with open(self.sim_out, "wb") as out:
            sim = subprocess.Popen([SANDBOX, SIM, "--bus-tcp", "127.0.0.1:0", "--once", "--pace", "fast",
                                    "--program", program, *args], stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, sim)
        marker = "kfetch-sim: bus at "
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for line in self.sim_output().splitlines():
                if line.startswith(marker):
                    return sim, line[len(marker):].strip()
            if sim.poll() is not None:
                if sim.returncode == SANDBOX_SKIP:
                    self.skipTest("no sandbox here: " + self.sim_output().strip())
                self.fail("the simulator ended at once:\n" + self.sim_output())
            time.sleep(0.05)
        self.fail("the simulator did not start:\n" + self.sim_output())

    def sim_output(self):
        with open(self.sim_out, "rb") as f:
            return f.read().decode(errors="replace")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def read_until(self, kfetch, needle, output, timeout):
        """The output so far once it holds `needle`."""
        deadline = time.monotonic() + timeout
        while needle.encode() not in output:
            left = deadline - time.monotonic()
            ready = select.select([kfetch.stdout], [], [], max(0.0, min(left, 0.2)))[0]
            chunk = os.read(kfetch.stdout.fileno(), 65536) if ready else b""
            output += chunk
            if left <= 0 or (ready and not chunk):
                self.fail("no %r in the output:\n%s" % (needle, output.decode(errors="replace")))
        return output

    def start_kfetch(self, address):
        """kfetch.exe OUT.TXT COM1: 9600 /1 M3 on the bus at `address`."""
        env = dict(os.environ, KFETCH_DRIVE_C=windows_path(self.drive_c), KFETCH_PORTS="bus:" + address)
        for name in ("KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3", "KFETCH_COM4"):
            env.pop(name, None)
        self.errors = os.path.join(self.folder, "stderr.txt")
        with open(self.errors, "wb") as err:
            kfetch = subprocess.Popen([WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE, "--", EXE,
                                       "OUT.TXT", "COM1:", "9600", "/1", "M3"],
                                      cwd=self.work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=err)
        self.addCleanup(subprocess.run, [WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        self.addCleanup(self.stop, kfetch)
        self.addCleanup(kfetch.stdout.close)
        self.addCleanup(kfetch.stdin.close)
        return kfetch

    def said(self):
        with open(self.errors, "rb") as f:
            return f.read().decode(errors="replace")

    def test_nobody_at_the_address(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as bound:
            bound.bind(("127.0.0.1", 0))   # bound, never listening: refused
            address = "tcp:127.0.0.1:%d" % bound.getsockname()[1]
            kfetch = self.start_kfetch(address)
            # As a network COM port that cannot be reached: the program's run-time error line.
            output = self.read_until(kfetch, "Dremo runtime error 162 (Hardware failure) at ", b"", RUN_S)
            status = kfetch.wait(30)
        if status == SANDBOX_SKIP:
            self.skipTest("no sandbox here")
        self.assertEqual(status, 162, output.decode(errors="replace"))
        self.assertTrue(self.said().startswith("kfetch: bus %s: cannot connect: " % address), self.said())
        self.assertEqual(os.listdir(self.work), [])

    def test_waiting_on_a_mute_bus_takes_little_processor_time(self):
        # A bus that takes the first request and never answers: the wait for
        # the reply is a wait on the socket's event, which must not stay set.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            kfetch = self.start_kfetch("tcp:127.0.0.1:%d" % listener.getsockname()[1])
            listener.settimeout(RUN_S)
            peer, _ = listener.accept()
            with peer:
                peer.settimeout(RUN_S)
                self.assertTrue(peer.recv(64).startswith(b"in "))
                asked = time.monotonic()
                # kfetch gives up 5 s after the request.  Measured in slices
                # that count only when they ended well inside that wait, as a
                # loaded machine may wake this test late.
                used = measured = 0.0
                time.sleep(0.5)
                while measured < 3.0 and time.monotonic() - asked < 4.0:
                    begun, before = time.monotonic(), processor_seconds(kfetch.pid)
                    time.sleep(0.5)
                    after, ended = processor_seconds(kfetch.pid), time.monotonic()
                    if ended - asked < 4.5:
                        self.assertIsNone(kfetch.poll(), self.said())
                        used, measured = used + after - before, measured + ended - begun
        self.assertGreater(measured, 0.0, "no slice of the wait could be measured")
        share = used / measured
        self.assertLess(share, 0.2, "%.0f %% of a core while waiting for the reply" % (share * 100))

    def test_whole_transfer_through_the_switch_box(self):
        sim, address = self.start_sim()
        self.assertRegex(address, r"^tcp:127\.0\.0\.1:[1-9][0-9]*$")
        kfetch = self.start_kfetch(address)
        # The key only once the prompt is there: a key before it would cancel.
        output = self.read_until(kfetch, SPACE_PROMPT, b"", RUN_S)
        kfetch.stdin.write(b" ")
        kfetch.stdin.flush()
        output = self.read_until(kfetch, CLOSING_BANNER, output, 30)
        status = kfetch.wait(30)
        if status == SANDBOX_SKIP:
            self.skipTest("no sandbox here")
        self.assertEqual(status, 1, output.decode(errors="replace") + self.said())
        with open(os.path.join(self.work, "OUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM)
        self.assertEqual(os.listdir(self.work), ["OUT.TXT"])
        self.assertEqual(sim.wait(10), 0)
        shown = self.sim_output()
        for event in ("kfetch-sim: client connected", "kfetch-sim: LPT1: machine M3 selected (code 5)",
                      "kfetch-sim: COM1: program taken", "kfetch-sim: LPT1: released",
                      "kfetch-sim: client disconnected"):
            self.assertIn(event, shown)


if __name__ == "__main__":
    unittest.main()
