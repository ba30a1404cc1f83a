#include "platform/process/startup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/host/devices.h"
#include "platform/files/dos_files.h"
#include "platform/watch/line_watch.h"
#include "platform/host/host_wait.h"
#include "platform/ports/port_backends.h"
#include "platform/linux/privileges.h"
#include "platform/end/run_end.h"
#include "platform/posix/terminal.h"
#include "platform/host/host_process.h"

#ifndef KFETCH_INSTALLED_DRIVE_C
#define KFETCH_INSTALLED_DRIVE_C "/usr/local/share/kfetch/drive_c"
#endif

namespace platform {

namespace {

class HostClock final : public Clock {
public:
    void sleepMs(unsigned ms) override {
        sleepFor(std::chrono::milliseconds(ms));
    }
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
        for (const auto& candidate : {self.parent_path() / "drive_c",
                                      self.parent_path().parent_path() / "share/kfetch/drive_c"}) {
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

void startPlatform(int argc, char** argv) {
    // First of all, so that no device or file opened below takes their numbers.
    makeStandardDescriptorsValid();
    // Before anything the operator names is looked at: down to the real
    // user's rights, keeping only what direct port access needs for ioperm.
    dropPrivileges(portSettingsFromEnvironment().mode == PortSettings::Mode::direct ? Keep::portAccess
                                                                                    : Keep::nothing);

    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    setCommandTail(joined);

    static HostClock clock;
    Devices d;
    d.clock = &clock;
    d.consoleOut = writeToStdout;
    d.terminate = exitWithStatus;
    installDevices(d);
    installSignalHandlers();

    // A relative folder needs the current directory, which may be gone.
    if (!setDriveC(findDriveC())) {
        const char* setting = driveCSetting();
        deviceFailure(std::string("kfetch: KFETCH_DRIVE_C=") + (setting ? setting : "") +
                          ": a relative folder, and the current directory no longer exists",
                      badSettingError);
    }

    // The watch on the line sees the ports from their first event on.
    startLineWatch(lineWatchSettingsFromEnvironment());

    // The ports come first: direct access gives up its privileges before
    // the terminal is touched, and a failure is reported on a terminal still
    // in its normal mode.  (The bus connects at the first port access.)
    static std::unique_ptr<PortBackend> ports = makePortBackendFromEnvironment();
    static Terminal terminal = openTerminal();
    d.ports = ports.get();
    d.display = terminal.display.get();
    d.keyboard = terminal.keyboard.get();
    d.speaker = terminal.speaker.get();
    installDevices(d);
}

}  // namespace platform
