// Start values of each platform module, used when devices are installed.
#pragma once

namespace platform {

void resetConsole();
void resetIoState();
void resetProcess();

}  // namespace platform
