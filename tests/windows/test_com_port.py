"""The wine rig's COM ports: com_probe.exe under wine (tests/support/wine-run,
in the sandbox) opens COM1, which a private wine prefix maps to a
pseudo-terminal made here, and exchanges bytes with this side of it.

Environment (ctest sets it): KFETCH_COM_PROBE (the probe's .exe),
KFETCH_WINE_RUN (the runner), KFETCH_WINE_PREFIX (the build tree's prefix,
copied for each run, so that the port mapping stays this test's own)."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty
import unittest

PROBE = os.environ.get("KFETCH_COM_PROBE", "")
WINE_RUN = os.environ.get("KFETCH_WINE_RUN", "")
TEMPLATE = os.environ.get("KFETCH_WINE_PREFIX", "")
START_S = 300.0     # the first run may make the template prefix (about 15 s); a loaded machine
EXCHANGE_S = 60.0    # one exchange, loose: wine on a loaded machine


def serial_transmit_counts():
    """The transmit count of each of this machine's serial lines, where the
    kernel shows them (root only), else None."""
    try:
        with open("/proc/tty/driver/serial") as f:
            return re.findall(r"^(\d+):.* tx:(\d+)", f.read(), re.M)
    except OSError:
        return None


def read_exactly(fd, count, timeout):
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            chunk = os.read(fd, count - len(data))
        except OSError:
            break
        data += chunk
    return data


class ComPort(unittest.TestCase):
    def setUp(self):
        for path in (PROBE, WINE_RUN):
            self.assertTrue(os.access(path, os.R_OK), "not built or not set: %r" % path)
        self.folder = tempfile.mkdtemp(prefix="kfetch-com-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.fds = []
        self.probe = None

    def tearDown(self):
        self.stop_probe()
        subprocess.run([WINE_RUN, "--prefix", self.prefix, "--stop"], timeout=60)
        for fd in self.fds:
            os.close(fd)
        shutil.rmtree(self.folder, ignore_errors=True)

    def new_pty(self):
        """A raw pseudo-terminal of its own for each run of the probe: under
        wine, SetCommState fails (error 87) on a pseudo-terminal that an
        earlier run left with INPCK and PARODD set (the kernel keeps no
        PARENB on a pseudo-terminal), which a real port never is."""
        self.master, self.slave = os.openpty()
        self.fds += [self.master, self.slave]
        tty.setraw(self.slave)
        return os.ttyname(self.slave)

    def start(self, port, speed, count, mapping):
        command = [WINE_RUN, "--prefix", self.prefix, "--from", TEMPLATE]
        for n, device in mapping.items():
            command += ["--com", "%d=%s" % (n, device)]
        command += ["--", PROBE, port, str(speed), str(count)]
        self.probe = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self):
        out, err = self.probe.communicate(timeout=START_S)
        return self.probe.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def wait_ready(self):
        """Waits for the probe's first line, read from its descriptor (a
        buffered reader would hide what select should see)."""
        deadline = time.monotonic() + START_S
        fd = self.probe.stdout.fileno()
        line = b""
        while b"\n" not in line:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.fail("com_probe gave no 'ready' within %.0f s" % START_S)
            chunk = os.read(fd, 64)
            if not chunk:
                status, out, err = self.finish()
                self.fail("com_probe ended (status %s) before 'ready': %s %s" % (status, out, err))
            line += chunk
        self.assertEqual(line.strip(), b"ready")

    def stop_probe(self):
        if self.probe and self.probe.poll() is None:
            self.probe.kill()
        if self.probe:
            self.probe.communicate()
        self.probe = None

    def test_bytes_cross_both_ways_at_the_speed_set(self):
        # Every 7-bit value, the flow-control characters 0x11 and 0x13 among them.
        for speed, data in ((9600, bytes(range(128)) * 2), (300, b"\x01\x11\x13*W-\r")):
            with self.subTest(speed=speed):
                try:
                    self.start("COM1", speed, len(data), {1: self.new_pty()})
                    self.wait_ready()
                    attributes = termios.tcgetattr(self.slave)
                    iflag, cflag, ispeed = attributes[0], attributes[2], attributes[4]
                    # A pseudo-terminal keeps PARODD but forces CS8 and no PARENB.
                    self.assertTrue(cflag & termios.PARODD, "parity not odd")
                    self.assertFalse(cflag & termios.CSTOPB, "2 stop bits")
                    self.assertFalse(cflag & termios.CRTSCTS, "hardware flow control on")
                    self.assertFalse(iflag & (termios.IXON | termios.IXOFF), "software flow control on")
                    self.assertEqual(ispeed, getattr(termios, "B%d" % speed))
                    os.write(self.master, data)
                    answer = read_exactly(self.master, len(data), EXCHANGE_S)
                    status, out, err = self.finish()
                    self.assertEqual(status, 0, out + err)
                    self.assertIn("received %d of %d" % (len(data), len(data)), out)
                    self.assertEqual(answer, data[::-1])
                finally:
                    self.stop_probe()

    def test_an_unmapped_port_reaches_nothing(self):
        # COM2 is left unmapped: in the sandbox whatever wine links it to is
        # the null device, where the serial set-up fails.
        before = serial_transmit_counts()
        self.start("COM2", 9600, 4, {1: self.new_pty()})
        status, out, err = self.finish()
        self.assertEqual(serial_transmit_counts(), before, "a real serial line sent bytes")
        self.assertNotEqual(status, 0, out + err)
        self.assertNotIn("ready", out)
        self.assertRegex(err, r"com_probe: (CreateFileA|GetCommState|SetCommState) failed")


if __name__ == "__main__":
    unittest.main()
