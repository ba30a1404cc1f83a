/*
 * Keeps what must be undone on the terminal in file-scope variables, which normal code fills and
 * the restore functions use up, possibly inside a signal handler. Each item is marked as done by a
 * descriptor of -1 or a size of 0, so a second restore finds nothing left to do.
 */
#include "platform/linux/tty_modes.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/fd_io.h"

namespace platform {
namespace {

int rawFd = -1;
termios savedMode{};
volatile int toneFd = -1;
char screenReset[256];
volatile std::size_t screenResetSize = 0;
int screenResetFd = -1;

}  // namespace

bool enterRawInput(int fd) {
    if (rawFd < 0) {
        if (tcgetattr(fd, &savedMode) != 0)
            return false;
        // Set only once tcgetattr has succeeded, so a descriptor here means savedMode can be
        // written back.
        rawFd = fd;
    }
    termios mode = savedMode;
    mode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &mode) == 0;
}

void noteToneFd(int fd) { toneFd = fd; }

void restoreTtyModes() {
    if (toneFd >= 0) {
        ioctl(toneFd, KIOCSOUND, 0);
        toneFd = -1;
    }
    if (rawFd >= 0) {
        tcsetattr(rawFd, TCSANOW, &savedMode);
        rawFd = -1;
    }
}

void noteScreenReset(int fd, std::string_view bytes) {
    // Zero first and the real size last: a handler that interrupts the copy sends nothing instead
    // of half a text.
    screenResetSize = 0;
    if (bytes.empty() || bytes.size() > sizeof screenReset)
        return;
    std::memcpy(screenReset, bytes.data(), bytes.size());
    screenResetFd = fd;
    screenResetSize = bytes.size();
}

void resetTerminalFromHandler() {
    restoreTtyModes();
    const std::size_t size = screenResetSize;
    screenResetSize = 0;
    if (size > 0)
        writeAll(screenResetFd, {screenReset, size});  // async-signal-safe without a wait
}

}  // namespace platform
