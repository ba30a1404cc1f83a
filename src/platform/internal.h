// Start values of each platform module, used when devices are installed.
#pragma once

namespace platform {

void resetConsole();
void resetIoState();
void resetProcess();

// A port access or a delay: key tests on either side of it are not one
// wait for a key.
void noteDeviceAccess();

}  // namespace platform
