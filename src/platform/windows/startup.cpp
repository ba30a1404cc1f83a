// The Windows host's steps of platform start-up: the command tail as the
// command line has it, the clock, drive C and the console (or plain lines
// when standard output is not one).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/host/host_startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

void writeToStdout(std::uint8_t byte) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (output != nullptr && output != INVALID_HANDLE_VALUE)
        WriteFile(output, &byte, 1, &written, nullptr);
}

void exitWithStatus(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// The command line in the ANSI code page that the file services use, from
// the wide one.  A character with no exact form there becomes '?', which no
// DOS name may hold: a file name with it is refused before anything is sent
// (message 19), never saved under a look-alike name (GetCommandLineA would
// give SZOKE.TXT for SZ\u0150KE.TXT).
std::string ansiCommandLine() {
    const wchar_t* wide = GetCommandLineW();
    const UINT codePage = GetACP();
    // UTF-8 as the ANSI code page keeps every character, and takes no flags.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* substitute = codePage == CP_UTF8 ? nullptr : "?";
    const int size = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, substitute, nullptr);
    if (size <= 1)
        return {};
    std::string line(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(codePage, flags, wide, -1, line.data(), size, substitute, nullptr);
    return line;
}

// The command line after the program's name, as typed: DOS hands a program
// its tail unparsed, quotes and all.
std::string commandLineTail() {
    const std::string whole = ansiCommandLine();
    const std::string_view line = whole;
    std::size_t i = 0;
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', 1);
        i = close == std::string_view::npos ? line.size() : close + 1;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return std::string(line.substr(i));
}

const char* driveCSetting() {
    const char* setting = std::getenv("KFETCH_DRIVE_C");
    return setting && *setting ? setting : nullptr;
}

}  // namespace

void prepareHostProcess() {}

std::string hostCommandTail(int, char**) { return commandLineTail(); }

Devices hostBaseDevices() {
    static std::unique_ptr<Clock> clock = makeWindowsClock();
    Devices d;
    d.clock = clock.get();
    d.consoleOut = writeToStdout;
    d.terminate = exitWithStatus;
    return d;
}

// Drive C is the real one unless the setting maps it to a folder.
std::string hostDriveC() {
    const char* setting = driveCSetting();
    return setting ? setting : "C:\\";
}

HostConsole openHostConsole() {
    HostConsole console;
    // The keyboard first: it keeps the console's modes before the display changes them.
    console.keyboard = makeConsoleKeyboard();
    console.display = openConsoleDisplay();
    if (!console.display)
        console.display = makeWindowsPlainDisplay();
    console.speaker = makeBeepSpeaker();
    return console;
}

}  // namespace platform
