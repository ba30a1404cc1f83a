#include "platform/host/host_startup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/host/host_wait.h"
#include "platform/linux/privileges.h"
#include "platform/ports/port_backends.h"
#include "platform/posix/terminal.h"

#ifndef KFETCH_INSTALLED_DRIVE_C
#define KFETCH_INSTALLED_DRIVE_C "/usr/local/share/kfetch/drive_c"
#endif

namespace platform {

namespace {

class HostClock final : public Clock {
public:
    void sleepMs(unsigned ms) override { sleepFor(std::chrono::milliseconds(ms)); }
};

void writeToStdout(std::uint8_t byte) {
    while (::write(1, &byte, 1) < 0 && errno == EINTR) {
    }
}

void exitWithStatus(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// Drive C: the setting, else drive_c beside the executable (build tree),
// else the data folder of the prefix the executable sits in, else the one
// it was built for.
const char* driveCSetting() {
    const char* setting = std::getenv("KFETCH_DRIVE_C");
    return setting && *setting ? setting : nullptr;
}

std::string findDriveC() {
    if (const char* setting = driveCSetting())
        return setting;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const auto& candidate :
             {self.parent_path() / "drive_c", self.parent_path().parent_path() / "share/kfetch/drive_c"}) {
            if (std::filesystem::is_directory(candidate, ec))
                return candidate.string();
        }
    }
    return KFETCH_INSTALLED_DRIVE_C;
}

// Standard input, output and error closed by the caller would be the
// numbers of the next devices opened, and the screen or an error line would
// go out to the machine: each one closed is opened on /dev/null.
void makeStandardDescriptorsValid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Filled in ascending order, the lowest free number is `fd` itself.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

void prepareHostProcess() {
    // First of all, so that no device or file opened below takes their numbers.
    makeStandardDescriptorsValid();
    // Before anything the operator names is looked at: down to the real
    // user's rights, keeping only what direct port access needs for ioperm.
    dropPrivileges(portSettingsFromEnvironment().mode == PortSettings::Mode::direct ? Keep::portAccess : Keep::nothing);
}

std::string hostCommandTail(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    return joined;
}

Devices hostBaseDevices() {
    static HostClock clock;
    Devices d;
    d.clock = &clock;
    d.consoleOut = writeToStdout;
    d.terminate = exitWithStatus;
    return d;
}

std::string hostDriveC() { return findDriveC(); }

HostConsole openHostConsole() {
    Terminal terminal = openTerminal();
    return {std::move(terminal.display), std::move(terminal.keyboard), std::move(terminal.speaker)};
}

}  // namespace platform
