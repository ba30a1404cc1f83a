"""Debian's chromium, headless, for the tests of kfetch-floor's page: started
in the test's folder (its profile, home and caches there), with no network
(a network namespace of its own where one can be made, and no name that
resolves in any case), and driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: chromium reads commands on its fd 3 and answers
on its fd 4, each message JSON ended by a NUL byte).  The protocol lets a
test set the window's size exactly (a headless window is never narrower
than 500 px otherwise), switch scripting off, and read the document's
width, a screenshot and a printout from one browser."""

import base64
import fcntl
import functools
import json
import os
import select
import shutil
import struct
import subprocess
import time
import zlib

CHROMIUM = shutil.which("chromium") or next((p for p in ("/usr/bin/chromium",) if os.access(p, os.X_OK)), None)
UNSHARE = shutil.which("unshare")


@functools.lru_cache(maxsize=None)
def own_network():
    """unshare's path where this process may make a network namespace (the
    sandbox's root may), else None."""
    try:
        made = subprocess.run([UNSHARE, "-n", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0 if UNSHARE else False
    except (OSError, subprocess.TimeoutExpired):
        made = False
    return UNSHARE if made else None


# Chromium's start, a page's load, a screenshot: a second or two when all is
# well, many times that on a loaded machine.
BROWSER_S = 120.0


class Browser:
    def __init__(self, test, folder):
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy") and k != "DISPLAY"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        to_r, self._to = os.pipe()
        self._from, from_w = os.pipe()
        args = [CHROMIUM, "--headless", "--disable-gpu", "--user-data-dir=" + os.path.join(folder, "profile"),
                "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disable-default-apps", "--no-proxy-server",
                # No name leads anywhere: whatever a page asked for would fail.
                "--host-resolver-rules=MAP * ~NOTFOUND", "about:blank"]
        # In a network namespace of its own, where one can be made (the
        # sandbox's root may): no network at all, not even the loopback's.
        if own_network():
            args = [own_network(), "-n", *args]
        if os.geteuid() == 0:
            # The test sandbox maps the caller to root (or runs as root), and
            # chromium refuses its own sandbox as root.  The pages it opens are
            # the test's own, from files.
            args.insert(args.index(CHROMIUM) + 1, "--no-sandbox")

        def pipe_fds():
            # Moved out of the way first: either end may be fd 3 or 4 already.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_r, from_w)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.log = os.path.join(folder, "chromium.log")
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(args, env=env, cwd=folder, pass_fds=(3, 4), preexec_fn=pipe_fds,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        os.close(to_r)
        os.close(from_w)
        self._buffer = b""
        self._id = 0
        self.events = []
        test.addCleanup(self.close)

    def _send(self, method, params=None, session=None):
        self._id += 1
        message = {"id": self._id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        return self._id

    def _next(self, until):
        while b"\0" not in self._buffer:
            left = until - time.monotonic()
            ready = select.select([self._from], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise AssertionError("chromium did not answer in %.0f s (log %s)" % (BROWSER_S, self.log))
            data = os.read(self._from, 1 << 20)
            if not data:
                raise AssertionError("chromium ended (log %s)" % self.log)
            self._buffer += data
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self._send(method, params, session)
        until = time.monotonic() + BROWSER_S
        while True:
            message = self._next(until)
            if message.get("id") == wanted:
                if "error" in message:
                    raise AssertionError("%s: %s" % (method, message["error"]))
                return message["result"]
            self.events.append(message)

    def wait_event(self, method, session):
        until = time.monotonic() + BROWSER_S
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._next(until))

    def open(self, path, width, height):
        """A new tab of width x height CSS pixels (one device pixel each)
        with scripting off, the page at path loaded in it."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", None, session)
        self.call("Network.enable", None, session)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600}, session)
        self.call("Emulation.setScriptExecutionDisabled", {"value": True}, session)
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session)
        self.wait_event("Page.loadEventFired", session)
        return Tab(self, session)

    def close(self):
        if self.proc.poll() is None:
            try:
                self._send("Browser.close")
                self.proc.wait(BROWSER_S)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for fd in (self._to, self._from):
            try:
                os.close(fd)
            except OSError:
                pass
        self._to = self._from = -1


class Tab:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def value(self, expression):
        """What a JavaScript expression gives in the page (the protocol's own
        evaluation, which scripting switched off does not stop)."""
        result = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                   self.session)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def requests(self):
        """The URLs that the page's load asked for."""
        return [e["params"]["request"]["url"] for e in self.browser.events
                if e.get("method") == "Network.requestWillBeSent" and e.get("sessionId") == self.session]

    def screenshot(self):
        return base64.b64decode(self.browser.call("Page.captureScreenshot", {"format": "png"}, self.session)["data"])

    def pdf(self):
        return base64.b64decode(self.browser.call("Page.printToPDF", {"preferCSSPageSize": True},
                                                  self.session)["data"])


def png_pixels(data):
    """(width, height, rows): the rows of (r, g, b) of an 8-bit RGB or RGBA
    PNG, not interlaced, what chromium writes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG of depth %d, colour type %d, interlace %d not read here" % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows
