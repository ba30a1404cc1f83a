// How a PC service, a device or a wait ends the run: what every room of
// the PC model and every host needs of the end of the process, declared
// below them all.  The process room carries it out (platform/process/process.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Restores the terminal, runs the exit hook chain, writes the platform's own
// error line if the error address is still set, releases host devices and
// ends the process with the exit code.  A failure met on the way (a clean-up
// step whose device fails, ending the run again) keeps the first end's exit
// code and error address and goes on with the steps still to come, so the
// hook chain and the error line are never lost.
[[noreturn]] void endProcess(int exitStatus);

// Ends the run as a run-time error of that number, with the caller's address.
[[noreturn]] void runtimeError(int code);
[[noreturn]] void runtimeErrorAt(int code, std::uintptr_t codeAddress);

// The code address that the function using it returns to: the program's
// call site of a PC service, for runtimeErrorAt.
#define KFETCH_CALLER reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))

// The run-time error of a platform setting that cannot be used.
inline constexpr int badSettingError = 1;

// The start of every line of the platform's own on standard error.
inline constexpr std::string_view errorLinePrefix = "kfetch: ";

// A host device that the run needs cannot be used: the line errorLinePrefix
// + `message` goes to standard error once the terminal is restored, then the
// run ends as run-time error `code`.  Met while the run is already ending,
// the line goes out at once.
[[noreturn]] void deviceFailure(std::string_view message, int code);

// Ends the process (status 1) if a termination signal came.  The platform
// calls it where the program waits or touches a device, so that a run is
// never ended in the middle of a port access, a screen update or a file write.
// While the run is ending already it does nothing.
void endIfTerminationRequested();

// Whether a termination signal came that has not been acted on.
bool terminationPending();

}  // namespace platform
