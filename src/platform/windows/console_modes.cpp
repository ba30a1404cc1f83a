// The modes of the console of standard input and output as they were when
// the devices took them, and their return at the end.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/windows/console_modes.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

struct SavedMode {
    HANDLE handle = nullptr;
    DWORD mode = 0;
};

SavedMode savedInput, savedOutput;

}  // namespace

bool keepConsoleMode(void* handle, bool input) {
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    SavedMode& saved = input ? savedInput : savedOutput;
    if (saved.handle == nullptr)
        saved = SavedMode{handle, mode};
    return true;
}

void restoreConsoleModes() {
    for (SavedMode* saved : {&savedInput, &savedOutput}) {
        if (saved->handle != nullptr)
            SetConsoleMode(saved->handle, saved->mode);
        *saved = SavedMode{};
    }
}

}  // namespace platform
