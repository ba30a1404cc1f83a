// Start values of each platform module, used when devices are installed.
#pragma once

#include <string_view>

namespace platform {

void resetConsole();
void resetIoState();
void resetProcess();

// A port access or a delay: key tests on either side of it are not one
// wait for a key.
void noteDeviceAccess();

// Puts code page 437 text on screen row `row`, columns 2 to 79 (the work
// window's), light red, the rest of them blank; the cursor, the window and
// the current attribute stay.  True when a cell changed.
bool showNoticeRow(int row, std::string_view cp437);

}  // namespace platform
