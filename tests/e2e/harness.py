"""Runs the real kfetch in a real terminal (its own tmux server) against the
machine simulator kfetch-sim, each run in a temporary folder with its own
drive C.

Paths come from the environment (ctest sets them): KFETCH_BIN, KFETCH_SIM and
KFETCH_SOURCE.  No run ever reaches a real serial or printer port: every run
sets KFETCH_PORTS and all seven port devices (COM1..4, LPT1..3) explicitly, and
nothing is started outside tests/support/sandbox (ctest runs every test in it),
where the machine's serial, printer and console devices are the null device.
"""

import glob
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass, replace

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KFETCH_SOURCE") or os.path.dirname(os.path.dirname(HERE))
KFETCH = os.environ.get("KFETCH_BIN") or os.path.join(SOURCE, "build", "kfetch")
SIM = os.environ.get("KFETCH_SIM") or os.path.join(SOURCE, "build", "tools", "sim", "kfetch-sim")
TMUX = shutil.which("tmux")
SER2NET = shutil.which("ser2net") or next((p for p in ("/usr/sbin/ser2net",) if os.path.exists(p)), None)

# The bounds of every wait for an event.  A wait that is met returns at once,
# so they cost nothing when all is well; they are generous because a loaded
# machine (the sanitizers, a parallel build, ctest -j) stretches each phase
# many times over, and no verdict may depend on that.
POLL_S = 0.05
SLACK_S = 30.0         # added to what a scenario needs before a wait gives up
EXIT_DELAY_S = 2.0     # the closing wait of every run
TOOL_S = 30.0          # one tmux command
CLEANUP_S = 5.0        # a program told to end, before it is killed
# How long the simulator keeps a line (pseudo-terminal or TCP) open after the
# program's last byte; its own default, 5 s, is less than a loaded machine
# may take to read the rest, count the silence and finish, which a closed
# line would turn into run-time error 162.  It ends as soon as kfetch closes
# the line.
LINGER_MS = 120000

MESSAGE_FILE = os.path.join(SOURCE, "data", "Khelp.txt")
CLOSING_BANNER = "kfetch finished."
MISSING_MESSAGE_FILE = "C:\\Korvo\\Khelp.txt not found !"
CORRUPT_MESSAGE_FILE = "Corrupt Khelp.txt"
KEY_PROMPT = "Press a key to continue"
FINAL_PROMPT = "Press a key to continue ...."
PAGE_PROMPT = "press space button to continue or esc to exit"
SPACE_PROMPT = "Press space button....."
TOO_LONG_LINE = "The program was longer than 120000 bytes and was not saved."
HEADER_300 = b"\r\n    VMKB-9 KERMALI V2.05\r\n"
CONNECT_TEXT = "Kapcsolódás a kötögéphez "

PORT_DEVICES = ["KFETCH_COM%d" % n for n in range(1, 5)] + ["KFETCH_LPT%d" % n for n in range(1, 4)]
NOWHERE = "/nonexistent"

SHIPPED = object()   # the message file of data/

# The devices tests/support/sandbox binds the null device over (the same list).
SANDBOXED_DEVICES = ["/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*", "/dev/parport*",
                     "/dev/lp[0-9]*", "/dev/console", "/dev/kmsg", "/dev/tty[0-9]*", "/dev/vcs*",
                     "/dev/hvc*", "/dev/ttyprintk", "/dev/port"]
CAP_SYS_RAWIO = 17


def sandbox_problems(patterns=SANDBOXED_DEVICES, status_path="/proc/self/status"):
    """What a process started from here could still reach: each device of the
    patterns that is not the null device (1:3), and port instructions when
    CAP_SYS_RAWIO is in the bounding set.  Empty inside the sandbox.  Only
    stat is used: nothing is opened."""
    problems = []
    for pattern in patterns:
        for path in sorted(glob.glob(pattern)):
            try:
                st = os.stat(path)
                null = stat.S_ISCHR(st.st_mode) and (os.major(st.st_rdev), os.minor(st.st_rdev)) == (1, 3)
            except OSError:
                null = False
            if not null:
                problems.append(path)
    with open(status_path) as f:
        bounding = next((line.split()[1] for line in f if line.startswith("CapBnd:")), "0")
    if int(bounding, 16) >> CAP_SYS_RAWIO & 1:
        problems.append("CAP_SYS_RAWIO")
    return problems


def require_sandbox():
    """Fails unless this process is inside tests/support/sandbox."""
    problems = sandbox_problems()
    if problems:
        raise AssertionError("refusing to start kfetch or kfetch-sim outside the sandbox (%s%s reachable); "
                             "run the test under tests/support/sandbox, as ctest does"
                             % (", ".join(problems[:4]), " and %d more" % (len(problems) - 4) if len(problems) > 4 else ""))


def require_tools(test):
    """Skips when tmux is missing; fails when the programs under test are."""
    if TMUX is None:
        raise unittest.SkipTest("tmux is not installed")
    for path in (KFETCH, SIM):
        if not os.access(path, os.X_OK):
            test.fail("not built: %s (set KFETCH_BIN and KFETCH_SIM)" % path)


def wait_until(probe, timeout, what, details=lambda: ""):
    """Polls probe every 50 ms until it gives a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("gave up after %.1f s waiting for %s%s" % (timeout, what, details()))
        time.sleep(POLL_S)


# --- the message file ------------------------------------------------------

def message_blocks(data):
    """Numbered blocks of a message file: {n: [lines]}, the way the viewer reads them."""
    data = data.split(b"\x1a", 1)[0]
    lines = data.decode("cp437").split("\r\n")
    blocks = {}
    for i, line in enumerate(lines):
        found = re.fullmatch(r"\[([1-9][0-9]*)\]", line)
        if not found or int(found.group(1)) in blocks:
            continue
        n = int(found.group(1))
        body = []
        for later in lines[i + 1:]:
            if later == "[%d]" % (n + 1):
                break
            body.append(later)
        blocks[n] = body
    return blocks


def message_line(n):
    """The first non-empty line of message n of the shipped message file."""
    with open(MESSAGE_FILE, "rb") as f:
        block = message_blocks(f.read())[n]
    return next(line.strip() for line in block if line.strip())


# --- a folder of its own ---------------------------------------------------

class Workspace:
    """A temporary folder with drive C (C:\\Korvo\\Khelp.txt) and the current
    directory C:\\WORK.  message_file: the shipped file by default, else the
    bytes of Khelp.txt, or None for no Korvo folder at all."""

    def __init__(self, test, message_file=SHIPPED):
        self.root = tempfile.mkdtemp(prefix="kfetch-e2e-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.drive_c = os.path.join(self.root, "drive_c")
        self.work = os.path.join(self.drive_c, "WORK")
        os.makedirs(self.work)
        if message_file is not None:
            os.makedirs(os.path.join(self.drive_c, "Korvo"))
            target = os.path.join(self.drive_c, "Korvo", "Khelp.txt")
            if message_file is SHIPPED:
                shutil.copyfile(MESSAGE_FILE, target)
            else:
                with open(target, "wb") as f:
                    f.write(message_file)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def work_file(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path


# --- the machine simulator ---------------------------------------------------

@dataclass(frozen=True)
class BusAccess:
    ms: float
    kind: str      # "in" or "out"
    port: int
    value: int


@dataclass(frozen=True)
class LineByte:
    ms: float
    kind: str      # "recv" (from kfetch) or "sent" (to kfetch)
    value: int


class Simulator:
    """kfetch-sim on a pseudo-terminal (bus=False) or serving the device bus,
    on a Unix socket or, with tcp="127.0.0.1" or "::1", over TCP on that
    loopback address at a port the system picks; or serving the line on a
    TCP port of the loopback address (net="tcp" or "rfc2217", on net_host);
    logging to its own file; stopped at the test's end."""

    def __init__(self, test, ws, *args, bus=False, tcp=None, once=True, net=None, net_host="127.0.0.1", log=True):
        require_sandbox()
        bus = bus or tcp is not None
        self.bus = bus
        self.net = net
        self.log_path = ws.path("sim-port.log" if bus else "sim-line.log")
        self.out_path = ws.path("sim.out")
        # log=False: no log at all (a log line per byte slows the fastest transfers).
        command = [SIM, *map(str, args)] + (["--log", self.log_path] if log else [])
        once_option = ["--once"] if once else []
        if tcp is not None:
            command += ["--bus-tcp", ("[%s]:0" if ":" in tcp else "%s:0") % tcp] + once_option
            marker = "kfetch-sim: bus at "
        elif bus:
            command += ["--bus", ws.path("bus")] + once_option
            marker = "kfetch-sim: bus at "
        elif net:
            command += ["--" + net, net_host + ":0"]
            marker = "kfetch-sim: %s at " % ("rfc2217 server" if net == "rfc2217" else "tcp line")
        else:
            command += ["--pty-link-file", ws.path("line")]
            marker = "kfetch-sim: serial line at "
        if not bus and "--linger" not in command:
            command += ["--linger", str(LINGER_MS)]
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        line = wait_until(lambda: self._announced(marker), SLACK_S, "the simulator to start",
                          lambda: "\n" + self.output())
        self.address = line[len(marker):].strip()   # a path, or tcp:HOST:PORT

    def _announced(self, marker):
        if self.proc.poll() is not None:
            raise AssertionError("the simulator ended at once:\n" + self.output())
        return next((l for l in self.output().splitlines() if l.startswith(marker)), None)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def env(self):
        """The platform settings that put kfetch on this simulator (COM1 for a pty)."""
        if self.bus:
            return {"KFETCH_PORTS": "bus:" + self.address}
        if self.net:
            scheme = "rfc2217://" if self.net == "rfc2217" else "socket://"
            return {"KFETCH_PORTS": "host", "KFETCH_COM1": scheme + self.address}
        return {"KFETCH_PORTS": "host", "KFETCH_COM1": self.address}

    def wait_exit(self, timeout=SLACK_S):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the simulator did not end:\n" + self.output())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(CLEANUP_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def log(self):
        """The accesses (bus) or line bytes (pty) logged so far."""
        if not os.path.exists(self.log_path):
            return []
        entries = []
        with open(self.log_path) as f:
            for line in f:
                fields = line.split()
                if self.bus and len(fields) == 4:
                    entries.append(BusAccess(float(fields[0]), fields[1], int(fields[2], 16), int(fields[3], 16)))
                elif not self.bus and len(fields) == 3:
                    entries.append(LineByte(float(fields[0]), fields[1], int(fields[2], 16)))
        return entries


def free_port(host="127.0.0.1"):
    """A TCP port of the loopback address that nothing listens on now."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def listening(port):
    """Something listens on 127.0.0.1:port (read from /proc/net/tcp, so
    that no connection is made to find out)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return any(fields[1] == wanted and fields[3] == "0A" for fields in (line.split() for line in f) if len(fields) > 3)


class Ser2net:
    """Debian's ser2net with a configuration of its own: one connection from
    127.0.0.1:port to the pseudo-terminal `device`, with an RFC 2217 accepter
    (rfc2217=True) or a raw one; `line` is the line setting it starts with
    ("9600o71": speed, parity, data bits, stop bits).  Never the system's
    configuration; run in the sandbox (with no log daemon its log would go
    to the console otherwise) with its log on standard output, and stopped
    by its process id."""

    def __init__(self, test, ws, device, rfc2217=True, line="9600n81"):
        require_sandbox()
        if SER2NET is None:
            test.skipTest("cannot run here: ser2net is not installed (scripts/setup-debian installs it)")
        self.port = free_port()
        accepter = ("telnet(rfc2217),tcp,127.0.0.1,%d" if rfc2217 else "tcp,127.0.0.1,%d") % self.port
        config = ("%%YAML 1.1\n---\nconnection: &machine\n  accepter: %s\n"
                  "  connector: serialdev,%s,%s,local\n  options:\n    kickolduser: true\n") % (accepter, device, line)
        config_path = ws.write("ser2net.yaml", config.encode())
        self.out_path = ws.path("ser2net.out")
        with open(self.out_path, "wb") as out:
            # -d: in the foreground, the log on standard output; -u: no lock files.
            self.proc = subprocess.Popen([SER2NET, "-d", "-u", "-c", config_path], stdout=out,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        wait_until(self._ready, SLACK_S, "ser2net to listen on 127.0.0.1:%d" % self.port, lambda: "\n" + self.output())

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("ser2net ended at once:\n" + self.output())
        return listening(self.port)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def url(self, scheme):
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(CLEANUP_S)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


# --- the screen ------------------------------------------------------------

@dataclass(frozen=True)
class Attr:
    fg: int = 7          # ANSI colour 0-7 (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white)
    bg: int = 0
    bright: bool = False
    blink: bool = False
    reverse: bool = False


def _apply_sgr(attr, params):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            attr = Attr()
        elif c == 1:
            attr = replace(attr, bright=True)
        elif c == 22:
            attr = replace(attr, bright=False)
        elif c == 5:
            attr = replace(attr, blink=True)
        elif c == 25:
            attr = replace(attr, blink=False)
        elif c == 7:
            attr = replace(attr, reverse=True)
        elif c == 27:
            attr = replace(attr, reverse=False)
        elif 30 <= c <= 37:
            attr = replace(attr, fg=c - 30)
        elif 90 <= c <= 97:
            attr = replace(attr, fg=c - 90, bright=True)
        elif c == 39:
            attr = replace(attr, fg=7)
        elif 40 <= c <= 47:
            attr = replace(attr, bg=c - 40)
        elif 100 <= c <= 107:
            attr = replace(attr, bg=c - 100)
        elif c == 49:
            attr = replace(attr, bg=0)
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            n = codes[i + 2]
            if n < 16:
                if c == 38:
                    attr = replace(attr, fg=n % 8, bright=attr.bright or n >= 8)
                else:
                    attr = replace(attr, bg=n % 8)
            i += 2
        i += 1
    return attr


class Screen:
    """A pane's text and each cell's attributes, from capture-pane -p -e.
    SGR state carries across line ends."""

    _escape = re.compile(r"\x1b\[([0-9;]*)m|\x1b[^\[]|\x1b\[[0-9;?]*[A-Za-z]")

    def __init__(self, captured):
        self.rows = []
        self.attrs = []
        attr = Attr()
        for line in captured.split("\n"):
            text, cells, pos = [], [], 0
            for m in self._escape.finditer(line):
                for ch in line[pos:m.start()]:
                    text.append(ch)
                    cells.append(attr)
                if m.group(1) is not None:
                    attr = _apply_sgr(attr, m.group(1))
                pos = m.end()
            for ch in line[pos:]:
                text.append(ch)
                cells.append(attr)
            self.rows.append("".join(text))
            self.attrs.append(cells)

    def text(self):
        return "\n".join(row.rstrip() for row in self.rows)

    def find(self, needle):
        """(row, column) of the first place that shows needle, or None."""
        for r, row in enumerate(self.rows):
            c = row.find(needle)
            if c >= 0:
                return r, c
        return None

    def attrs_of(self, needle):
        """The attributes of each cell of the first place that shows needle."""
        place = self.find(needle)
        if place is None:
            raise AssertionError("%r is not on the screen:\n%s" % (needle, self.text()))
        r, c = place
        return self.attrs[r][c:c + len(needle)]

    def __contains__(self, needle):
        return self.find(needle) is not None


# --- one kfetch run in its own terminal --------------------------------------

class Kfetch:
    """kfetch ARGS started at once in a new tmux server, in C:\\WORK of ws.

    env: platform settings on top of the safe base (every port device
    /nonexistent, KFETCH_PORTS=host).  prelude: shell lines run before kfetch
    (ulimit and the like).  After kfetch ends the pane writes the exit status
    and `stty -a` to files and keeps an interactive shell.  redirect:
    shell redirections for kfetch alone (">&-" closes standard output)."""

    def __init__(self, test, ws, *args, env=None, prelude="", size=(100, 30), redirect=""):
        require_sandbox()
        # A server of its own, its socket inside the folder so that it goes with it.
        self.socket = ws.path("tmux")
        self.status_path = ws.path("status")
        self.pid_path = ws.path("kfetch.pid")
        self.stty_path = ws.path("stty.txt")
        settings = platform_settings(ws, env)
        script = ["cd %s" % shlex.quote(ws.work), "unset ENV", "export LC_ALL=C.UTF-8"]
        script += ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(settings.items())]
        script.append(prelude)
        script.append("sh -c 'echo $$ > %s; exec \"$0\" \"$@\"' %s %s" % (
            shlex.quote(self.pid_path), " ".join(shlex.quote(str(a)) for a in [KFETCH, *args]), redirect))
        # The terminal's modes are written before the status that says the run ended.
        script.append("status=$?")
        script.append("stty -a > %s 2>&1" % shlex.quote(self.stty_path))
        script.append("echo $status > %s.tmp; mv %s.tmp %s" % ((shlex.quote(self.status_path),) * 3))
        script.append("PS1='$ ' exec sh -i")
        script_path = ws.write("run.sh", ("\n".join(script) + "\n").encode())
        test.addCleanup(self.close)
        self._tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", "e2e",
                   "sh %s" % shlex.quote(script_path), ";", "set", "-sg", "escape-time", "10")

    def _tmux(self, *args, check=True):
        result = subprocess.run([TMUX, "-u", "-S", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True, timeout=TOOL_S)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def close(self):
        self._tmux("kill-server", check=False)
        pid = self.pid()
        if pid is None or self.status() is not None:
            return
        try:
            wait_until(lambda: not _is_kfetch(pid), CLEANUP_S, "kfetch to end")
        except AssertionError:
            os.kill(pid, signal.SIGKILL)

    def hang_up(self):
        """Closes the terminal under the run (the tmux server goes): kfetch gets SIGHUP."""
        self._tmux("kill-server", check=False)

    def resize(self, columns, rows):
        """Gives the terminal a new size (kfetch gets SIGWINCH)."""
        self._tmux("resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows))

    # keys
    def keys(self, *names):
        """tmux key names: "Space", "Escape", "Enter", "C-c", "a"."""
        self._tmux("send-keys", "-t", "e2e", *names)

    def type(self, text):
        self._tmux("send-keys", "-t", "e2e", "-l", text)

    # screen
    def screen(self):
        return Screen(self._tmux("capture-pane", "-p", "-e", "-t", "e2e"))

    def text(self):
        return self._tmux("capture-pane", "-p", "-t", "e2e")

    def pane_modes(self):
        """(alternate screen on, cursor visible) of the pane, as tmux keeps them."""
        shown = self._tmux("display-message", "-p", "-t", "e2e", "#{alternate_on} #{cursor_flag}").split()
        return shown[0] == "1", shown[1] == "1"

    def joined_text(self):
        """The pane's text with lines that wrapped at the pane's edge joined again."""
        return self._tmux("capture-pane", "-p", "-J", "-t", "e2e")

    def _details(self):
        return "\n--- screen ---\n" + self.text()

    def wait_screen(self, accept, what, timeout=SLACK_S):
        """Waits until accept(screen) holds; returns that screen."""
        def probe():
            shown = self.screen()
            return shown if accept(shown) else None
        return wait_until(probe, timeout, what, self._details)

    def wait_for(self, needle, timeout=SLACK_S):
        """Waits until the screen shows needle; returns that screen."""
        return self.wait_screen(lambda shown: needle in shown, repr(needle), timeout)

    def assert_stays(self, needle, seconds):
        """Fails if the screen stops showing needle within the given time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if needle not in self.screen():
                raise AssertionError("%r went from the screen%s" % (needle, self._details()))
            time.sleep(POLL_S)

    # process
    def pid(self):
        try:
            with open(self.pid_path) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def wait_started(self):
        return wait_until(self.pid, SLACK_S, "kfetch to start", self._details)

    def status(self):
        try:
            with open(self.status_path) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def wait_exit(self, timeout=EXIT_DELAY_S + SLACK_S):
        """Waits for kfetch to end; returns its exit status."""
        def probe():
            status = self.status()
            return None if status is None else (status,)
        return wait_until(probe, timeout, "kfetch to end", self._details)[0]

    def stty(self):
        with open(self.stty_path) as f:
            return f.read()


def platform_settings(ws, env=None):
    """kfetch's settings for a run in ws: drive C of ws, every port device
    absent unless env names one, checked to reach no real port."""
    settings = {"KFETCH_DRIVE_C": ws.drive_c, "KFETCH_PORTS": "host"}
    settings.update({name: NOWHERE for name in PORT_DEVICES})
    settings.update(env or {})
    _check_safe(settings)
    return settings


# The only hosts a test may name in a network line: no test asks a name server.
LOOPBACK_HOSTS = ("127.0.0.1", "[::1]", "localhost")
NETWORK_LINE = re.compile(r"^(rfc2217|socket)://(.*):\d+$")


def _check_safe(settings):
    """Only the simulator's pty, the bus, a network line on the loopback
    address or absent devices: never a real port."""
    ports = settings["KFETCH_PORTS"]
    if ports != "host" and not ports.startswith("bus:"):
        raise ValueError("unsafe KFETCH_PORTS=%s" % ports)
    for name in PORT_DEVICES:
        device = settings[name]
        if device.startswith("/dev/") and not device.startswith("/dev/pts/"):
            raise ValueError("unsafe %s=%s" % (name, device))
        if "://" in device:
            m = NETWORK_LINE.match(device)
            if not m or m.group(2) not in LOOPBACK_HOSTS:
                raise ValueError("%s=%s is not a network line on the loopback address" % (name, device))


def _is_kfetch(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[0] == KFETCH.encode()
    except OSError:
        return False


class E2ETest(unittest.TestCase):
    """Base of the end-to-end tests: a folder per test and helpers."""

    def setUp(self):
        require_sandbox()
        require_tools(self)

    def workspace(self, message_file=SHIPPED):
        return Workspace(self, message_file)

    def simulator(self, ws, *args, bus=False, tcp=None, once=True, net=None, net_host="127.0.0.1"):
        return Simulator(self, ws, *args, bus=bus, tcp=tcp, once=once, net=net, net_host=net_host)

    def kfetch(self, ws, *args, sim=None, env=None, prelude="", size=(100, 30), redirect=""):
        settings = dict(sim.env()) if sim else {}
        settings.update(env or {})
        return Kfetch(self, ws, *args, env=settings, prelude=prelude, size=size, redirect=redirect)

    def assertEndsThroughExit(self, run):
        """The closing banner, then exit status 1."""
        run.wait_for(CLOSING_BANNER)
        self.assertEqual(run.wait_exit(), 1)

    def answerMessage(self, run, n, timeout=SLACK_S):
        """Waits for message n, passes its page prompts with Space and its
        final prompt with a key; returns the screen of its first page."""
        first_page = run.wait_for(message_line(n), timeout)
        while True:
            shown = run.wait_screen(lambda s: PAGE_PROMPT in s or FINAL_PROMPT in s,
                                    "a prompt of message %d" % n)
            if FINAL_PROMPT in shown:
                run.keys("x")
                return first_page
            page = shown.text()
            run.keys("Space")
            run.wait_screen(lambda s: s.text() != page, "the next page")
