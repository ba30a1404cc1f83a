#include "sim/serial_host.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/posix/fd_io.h"
#include "platform/posix/termios_line.h"
#include "sim/host.h"
#include "sim/log_lines.h"

namespace sim {

namespace {

constexpr std::uint8_t frame8N1 = 0x03;  // as a UART's line control value
constexpr std::uint8_t frame7O1 = 0x0A;

// Raw line at the speed; on a pseudo-terminal's master this sets the other side.
// Reads fail with EAGAIN, not 0, when nothing waits: 0 is the other side gone.
bool setRaw(int fd, unsigned speed, bool sevenOddOne) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    platform::makeRaw(t);
    t.c_cflag = (t.c_cflag & ~platform::frameMask) | platform::frameFlags(sevenOddOne ? frame7O1 : frame8N1);
    const speed_t code = platform::speedCode(speed).value_or(B9600);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return platform::setAttributes(fd, t) == 0;
}

bool openPseudoTerminal(Fd& master, std::string& slavePath, unsigned speed) {
    master.fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0)
        return false;
    char name[256];
    if (ptsname_r(master.fd, name, sizeof name) != 0)
        return false;
    slavePath = name;
    return setRaw(master.fd, speed, false);
}

bool openDevice(Fd& device, const Options& o) {
    device.fd = ::open(o.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device.fd < 0)
        return false;
    if (!isatty(device.fd)) {
        errno = ENOTTY;
        return false;
    }
    return setRaw(device.fd, o.speed, o.sevenOddOne);
}

// The file gets the path as one line; written aside and renamed so that a
// reader never sees half of it.
bool writePathFile(const std::string& file, const std::string& linePath) {
    std::string temporary = file + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = platform::writeAll(fd, linePath + "\n");
    ok = (::close(fd) == 0) && ok;
    return ok && ::rename(temporary.c_str(), file.c_str()) == 0;
}

// Replaces an earlier symlink at the path; anything else there is an error.
bool makeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            return false;
        }
        ::unlink(link.c_str());
    }
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

struct SerialRun {
    const Options& o;
    const MachineConfig& machine;
    int fd = -1;
    bool pty = true;
    LogFile log{};
    Controller controller{};
    LineQueue line{};
    bool heardAny = false;
    bool programDone = false;
    std::int64_t lingerUntil = -1;
};

void takeInput(SerialRun& r, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t now = sinceStartNs();
        writeLog(r.log, formatLineLog(now, false, bytes[i]));
        ControllerPhase before = r.controller.phase;
        std::vector<OutByte> reply = controllerReceive(r.controller, bytes[i]);
        if (reply.empty())
            continue;
        queueBytes(r.line, reply, now);
        if (r.controller.phase == ControllerPhase::waitingForRequest)
            say("wake-up received, answering \"*\"");
        else if (before != r.controller.phase)
            say("request received, sending " + std::to_string(r.machine.program.size()) + " program bytes");
    }
}

// Whether the next byte, the first after a pause, waits for the file of
// --gap-until.  Once the file is there, the bytes from it on are moved on by
// the time it waited, so that they keep their pace.
bool heldForGapFile(SerialRun& r, std::int64_t now) {
    if (r.o.gapUntilPath.empty() || r.line.bytes.empty())
        return false;
    PendingByte& next = r.line.bytes.front();
    if (!next.afterGap || next.dueNs > now)
        return false;
    if (::access(r.o.gapUntilPath.c_str(), F_OK) != 0)
        return true;
    const std::int64_t waited = now - next.dueNs;
    for (PendingByte& b : r.line.bytes)
        b.dueNs += waited;
    r.line.busyUntilNs += waited;
    next.afterGap = false;
    return false;
}

// Writes the bytes that are due; false when the line failed.
bool sendDue(SerialRun& r) {
    std::int64_t now = sinceStartNs();
    if (heldForGapFile(r, now))
        return true;
    std::string due;
    for (const PendingByte& b : r.line.bytes) {
        if (b.dueNs > now || (b.afterGap && !r.o.gapUntilPath.empty() && !due.empty()))
            break;
        due.push_back(static_cast<char>(b.value));
    }
    if (due.empty())
        return true;
    ssize_t n = ::write(r.fd, due.data(), due.size());
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    for (ssize_t i = 0; i < n; ++i) {
        writeLog(r.log, formatLineLog(now, true, r.line.bytes.front().value));
        r.line.bytes.pop_front();
    }
    return true;
}

// Reads what is there; false when the other side has gone (pty closed, EIO).
bool readInput(SerialRun& r) {
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(r.fd, buf, sizeof buf);
        if (n > 0) {
            r.heardAny = true;
            takeInput(r, buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        return false;  // 0 or EIO: the other side is closed
    }
}

int loop(SerialRun& r) {
    constexpr std::int64_t idlePollNs = 20'000'000;
    for (;;) {
        if (stopRequested()) {
            say("stopped");
            return 0;
        }
        std::int64_t now = sinceStartNs();
        if (!r.programDone && r.controller.phase == ControllerPhase::programSent && r.line.bytes.empty()) {
            r.programDone = true;
            r.lingerUntil = now + std::int64_t{r.o.lingerMs} * 1'000'000;
            say("program sent");
        }
        if (r.programDone && now >= r.lingerUntil) {
            say("linger time over");
            return 0;
        }

        // Wait for input, for the next byte's time, or for room to write a
        // byte whose time has come.
        pollfd p{r.fd, POLLIN, 0};
        std::int64_t timeout = -1;
        if (r.programDone) {
            timeout = std::max<std::int64_t>(0, r.lingerUntil - now);
        } else if (!r.line.bytes.empty()) {
            std::int64_t untilDue = r.line.bytes.front().dueNs - now;
            if (untilDue > 0)
                timeout = untilDue;
            else if (heldForGapFile(r, now))
                timeout = idlePollNs;  // a look for the file now and then
            else
                p.events |= POLLOUT;
        }
        int ready = waitFor(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            complain("poll failed: " + errnoText());
            return 1;
        }
        bool open = true;
        if (ready > 0 && (p.revents & POLLIN))
            open = readInput(r);
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR)))
            open = false;
        if (!open) {
            if (!r.pty) {
                complain("the serial device failed: " + errnoText());
                return 1;
            }
            if (r.heardAny) {
                say("other side closed");
                return 0;
            }
            // Nobody has the line open (or someone opened and closed it without
            // a word): wait for the next one.
            sleepNs(idlePollNs);
            continue;
        }
        if (!sendDue(r)) {
            complain("writing to the line failed: " + errnoText());
            return 1;
        }
    }
}

}  // namespace

int runSerial(const Options& o, const MachineConfig& machine) {
    SerialRun r{o, machine};
    Fd line;
    std::string linePath;
    if (o.devicePath.empty()) {
        if (!openPseudoTerminal(line, linePath, o.speed)) {
            complain("cannot create a pseudo-terminal: " + errnoText());
            return 1;
        }
    } else {
        r.pty = false;
        linePath = o.devicePath;
        if (!openDevice(line, o)) {
            complain("cannot use " + o.devicePath + ": " + errnoText());
            return 1;
        }
    }
    r.fd = line.fd;

    if (!o.logPath.empty() && !openLog(r.log, o.logPath)) {
        complain("cannot create the log file " + o.logPath + ": " + errnoText());
        return 1;
    }
    RemoveAtExit removeLink;
    if (!o.linkPath.empty()) {
        if (!makeLink(o.linkPath, linePath)) {
            complain("cannot make the link " + o.linkPath + ": " + errnoText());
            return 1;
        }
        removeLink.path = o.linkPath;
    }
    if (!o.ptyLinkFile.empty() && !writePathFile(o.ptyLinkFile, linePath)) {
        complain("cannot write " + o.ptyLinkFile + ": " + errnoText());
        return 1;
    }

    r.controller = makeController(machine);
    r.line.byteTimeNs = (o.pace == Pace::fast) ? 0 : byteTimeNs(o.speed);
    say("serial line at " + linePath);
    return loop(r);
}

}  // namespace sim
