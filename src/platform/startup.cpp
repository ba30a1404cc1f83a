/*
 * Connects the program to its host. startPlatform stores the command tail and the drive C folder,
 * installs the terminal, clock and process functions as devices, then sets up signal handling and
 * the port backend. The devices are handed over as raw pointers, so their owners are static and
 * outlive the call.
 */
#include "platform/startup.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/devices.h"
#include "platform/dos_files.h"
#include "platform/port_backends.h"
#include "platform/process.h"
#include "platform/terminal.h"

#ifndef KFETCH_INSTALLED_DRIVE_C
#define KFETCH_INSTALLED_DRIVE_C "/usr/local/share/kfetch/drive_c"
#endif

namespace platform {

namespace {

class HostClock final : public Clock {
public:
    void sleepMs(unsigned ms) override {
        // Split because nanosleep takes less than a second of nanoseconds: 1500 ms becomes 1 s and
        // 500000000 ns. After a signal, left holds the remainder, so the loop sleeps only the
        // rest.
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

void writeToStdout(std::uint8_t byte) {
    while (::write(1, &byte, 1) < 0 && errno == EINTR) {
    }
}

void exitWithStatus(int status) {
    // _Exit runs no exit handlers or static destructors and need not flush stdio, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}

// Drive C: the setting, else drive_c beside the executable (build tree),
// else the installed data folder.
std::string findDriveC() {
    // A variable that is set but empty counts as not set.
    if (const char* setting = std::getenv("KFETCH_DRIVE_C"); setting && *setting)
        return setting;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "drive_c";
        if (std::filesystem::is_directory(beside, ec))
            return beside.string();
    }
    return KFETCH_INSTALLED_DRIVE_C;
}

}  // namespace

void startPlatform(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        // Quoting is not kept: the arguments a and "b c" give the tail "a b c".
        joined += argv[i];
    }
    setCommandTail(joined);
    setDriveC(findDriveC());

    static Terminal terminal = openTerminal();
    static HostClock clock;
    Devices d;
    d.display = terminal.display.get();
    d.keyboard = terminal.keyboard.get();
    d.speaker = terminal.speaker.get();
    d.clock = &clock;
    d.consoleOut = writeToStdout;
    d.terminate = exitWithStatus;
    installDevices(d);
    installSignalHandlers();

    static std::unique_ptr<PortBackend> ports = makePortBackendFromEnvironment();
    setPortBackend(ports.get());
}

}  // namespace platform
