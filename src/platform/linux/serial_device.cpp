// A host serial device (termios) behind the UART model: opened raw and
// exclusive (flock and TIOCEXCL), with input parity checking and in-band
// marks for parity, framing, overrun and break.
#include "platform/host/host_devices.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>

#include "platform/files/dos_files.h"
#include "platform/host/host_wait.h"
#include "platform/watch/line_watch.h"
#include "platform/end/run_end.h"
#include "platform/posix/termios_line.h"
#include "platform/uart/uart_model.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- The device ------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Raw, with parity checked and faults marked in band for LineMarkDecoder.
void makeRawMarked(termios& t) {
    makeRaw(t);
    t.c_iflag = INPCK | PARMRK;
}

// Pseudo-terminals carry no frame: they keep the speed but force 8 data
// bits without parity.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

std::string failureText(const std::string& path, int err) {
    std::string text = path + ": " + std::strerror(err);
    struct stat st {};
    if ((err == EACCES || err == EPERM) && ::stat(path.c_str(), &st) == 0) {
        if (const group* g = ::getgrgid(st.st_gid))
            text += std::string(" (the device belongs to group ") + g->gr_name + ")";
    }
    return text;
}

[[noreturn]] void failOpen(const std::string& path, int err) {
    deviceFailure(failureText(path, err), dosErrorFromErrno(err));
}

[[noreturn]] void failBusy(const std::string& path) {
    deviceFailure(path + ": in use by another program", dosErrorFromErrno(EBUSY));
}

class SerialDevice final : public ReadAheadLine {
public:
    SerialDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)), pty_(isPseudoTerminal(fd)) {}
    // The line keeps its settings and modem lines; only the claim ends.
    ~SerialDevice() override { ::ioctl(fd_.get(), TIOCNXCL); }

    void configure(std::uint16_t divisor, std::uint8_t lineControl) override {
        const LineSpeed speed = speedForDivisor(divisor);
        termios t{};
        if (::tcgetattr(fd_.get(), &t) != 0)
            failSettings(speed, lineControl, errno);
        makeRawMarked(t);
        t.c_cflag = (t.c_cflag & ~frameMask) | frameFlags(lineControl);
        ::cfsetispeed(&t, speed.code);
        ::cfsetospeed(&t, speed.code);
        // EINVAL may only mean that the driver changed part of the request
        // (the C library reports that when nothing else changed, as on a
        // pseudo-terminal set twice alike); the read-back below decides.
        if (setAttributes(fd_.get(), t) != 0 && errno != EINVAL)
            failSettings(speed, lineControl, errno);

        // Drivers may refuse a setting without an error: read it back.
        termios applied{};
        if (::tcgetattr(fd_.get(), &applied) != 0)
            failSettings(speed, lineControl, errno);
        const tcflag_t checked = pty_ ? PARODD : frameMask;
        if (::cfgetospeed(&applied) != speed.code || ::cfgetispeed(&applied) != speed.code ||
            (applied.c_cflag & checked) != (t.c_cflag & checked))
            deviceFailure(
                path_ + ": the device does not take the line settings " + frameText(speed.bitsPerSecond, lineControl),
                162);
        noteHostEvent(path_ + ": line set to " + frameText(speed.bitsPerSecond, lineControl));

        const bool breakOn = (lineControl & 0x40) != 0;
        if (breakOn != breakOn_) {
            ::ioctl(fd_.get(), breakOn ? TIOCSBRK : TIOCCBRK);
            breakOn_ = breakOn;
        }
    }

    void send(std::uint8_t byte) override {
        for (;;) {
            const ssize_t n = ::write(fd_.get(), &byte, 1);
            if (n == 1)
                return;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                Watch w{fd_.get(), writableEvent, 0};
                waitForEvents(&w, 1, 100ms);
                if (w.seen & hungUpEvent)
                    vanished();
                continue;
            }
            vanished();
        }
    }

    // The port seam paces empty status reads, sleeping on wakeHandle.
    void waitBriefly() override {}

    WaitHandle wakeHandle() const override { return fd_.get(); }

    void woke(unsigned seen) override {
        if (seen & hungUpEvent)
            vanished();
        if (seen & readableEvent)
            readHint_ = true;
        else
            nextRead_ = SteadyClock::now() + readInterval;  // the sleep showed the line empty
    }

private:
    // Reads what the line holds, in chunks, and decodes the fault marks.
    void readFromLine() override {
        readHint_ = false;
        std::array<std::uint8_t, 256> chunk;
        ssize_t n;
        while ((n = ::read(fd_.get(), chunk.data(), chunk.size())) < 0 && errno == EINTR) {
        }
        if (n < 0) {
            if (errno == EAGAIN)
                return;
            vanished();
        }
        for (ssize_t i = 0; i < n; ++i)
            decoder_.push(chunk[static_cast<std::size_t>(i)], received_);
        if (static_cast<std::size_t>(n) == chunk.size())
            readHint_ = true;  // more may be waiting
    }

    [[noreturn]] void failSettings(const LineSpeed& speed, std::uint8_t lineControl, int err) {
        if (err == EIO)
            vanished();
        deviceFailure(path_ + ": cannot set " + frameText(speed.bitsPerSecond, lineControl) + ": " + std::strerror(err),
                      dosErrorFromErrno(err));
    }

    // An unplugged adapter or a closed line: never a quiet end of the line.
    [[noreturn]] void vanished() { deviceFailure(path_ + ": the serial device has gone away", 162); }

    Fd fd_;
    std::string path_;
    bool pty_;
    bool breakOn_ = false;
    LineMarkDecoder decoder_;
};

}  // namespace

std::array<std::string, 4> defaultSerialDevices() { return {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}; }

std::unique_ptr<SerialHost> openSerialDevice(const std::string& path) {
    Fd fd{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (fd.get() < 0) {
        const int err = errno;
        switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case EIO:  // a serial device node without its UART
            return nullptr;
        case EBUSY: failBusy(path);  // another program set TIOCEXCL
        default: failOpen(path, err);
        }
    }
    if (!::isatty(fd.get()))
        deviceFailure(path + ": not a serial device", dosErrorFromErrno(ENOTTY));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            failBusy(path);
        failOpen(path, errno);
    }
    ::ioctl(fd.get(), TIOCEXCL);  // old kernels and some drivers refuse it: the lock still holds

    termios t{};
    if (::tcgetattr(fd.get(), &t) != 0)
        failOpen(path, errno);
    makeRawMarked(t);  // speed and frame stay as they are until the line control write
    if (setAttributes(fd.get(), t) != 0 && errno != EINVAL)  // EINVAL: see configure
        failOpen(path, errno);
    ::tcflush(fd.get(), TCIFLUSH);  // bytes from before the run are not ours
    return std::make_unique<SerialDevice>(fd.release(), path);
}

}  // namespace platform
