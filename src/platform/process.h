// The end of the process as a DOS program sees it: the exit hook, the exit
// code, the error address of a run-time error and the platform's own error line.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

using ExitProc = void (*)();

// One slot; at every end the platform empties it and calls what it held,
// for as long as the slot holds a routine again after the call.
ExitProc exitHook();
void setExitHook(ExitProc proc);

struct ErrorAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    bool set() const { return segment != 0 || offset != 0; }
};

int exitCode();
void setExitCode(int value);
ErrorAddress errorAddress();
void setErrorAddress(ErrorAddress value);

// Restores the terminal, runs the exit hook chain, writes the platform's own
// error line if the error address is still set, releases host devices and
// ends the process with the exit code.
[[noreturn]] void endProcess(int exitStatus);

// Ends the run as a run-time error of that number, with the caller's address.
[[noreturn]] void runtimeError(int code);
[[noreturn]] void runtimeErrorAt(int code, std::uintptr_t codeAddress);

// The run-time error of a platform setting that cannot be used.
inline constexpr int badSettingError = 1;

// A host device that the run needs cannot be used: the line goes to standard
// error once the terminal is restored, then the run ends as run-time error `code`.
[[noreturn]] void deviceFailure(std::string_view message, int code);

// DOS direct console output (interrupt 0x21, function 0x06) of one byte.
void directConsoleOut(std::uint8_t byte);

// Turns processor faults (216, 200) into the normal end sequence at once, and
// SIGTERM, SIGHUP, SIGQUIT into a request to end with status 1.  Installed by
// platform start-up.
void installSignalHandlers();

// Ends the process (status 1) if a termination signal came.  The platform
// calls it where the program waits or touches a device, so that a run is
// never ended in the middle of a port access, a screen update or a file write.
void endIfTerminationRequested();

// The error address for a code address: its offset in the executable's image,
// split into high and low words, never both zero.
ErrorAddress imageAddress(std::uintptr_t codeAddress);

}  // namespace platform
