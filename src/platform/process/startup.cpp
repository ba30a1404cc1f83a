// Platform start-up, in the one order every host shares; the host gives
// its steps (platform/host/host_startup.h).
#include "platform/process/startup.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/end/run_end.h"
#include "platform/files/dos_files.h"
#include "platform/host/host_process.h"
#include "platform/host/host_startup.h"
#include "platform/ports/port_backends.h"
#include "platform/watch/line_watch.h"

namespace platform {

void startPlatform(int argc, char** argv) {
    prepareHostProcess();
    setCommandTail(hostCommandTail(argc, argv));

    Devices d = hostBaseDevices();
    installDevices(d);
    installSignalHandlers();

    // A relative folder needs the current directory, which may be gone.
    if (!setDriveC(hostDriveC())) {
        const char* setting = std::getenv("KFETCH_DRIVE_C");
        deviceFailure(std::string("KFETCH_DRIVE_C=") + (setting ? setting : "") +
                          ": a relative folder, and the current directory no longer exists",
                      badSettingError);
    }

    // The watch on the line sees the ports from their first event on.
    startLineWatch(lineWatchSettingsFromEnvironment());

    // The ports before the console, so that a failure is reported on a
    // terminal still in its normal modes (and direct port access gives up
    // its privileges before the terminal is touched).  The bus connects at
    // the first port access.
    static std::unique_ptr<PortBackend> ports = makePortBackendFromEnvironment();
    static HostConsole console = openHostConsole();
    d.ports = ports.get();
    d.display = console.display.get();
    d.keyboard = console.keyboard.get();
    d.speaker = console.speaker.get();
    installDevices(d);
}

}  // namespace platform
