// The console's modes, kept before a device changes them (see
// restoreConsoleModes in windows_devices.h).
#pragma once

namespace platform {

// Keeps the mode of the console handle `handle` (input or output) unless
// one is kept already; false when it is not a console.
bool keepConsoleMode(void* handle, bool input);

}  // namespace platform
