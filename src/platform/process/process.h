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
// ends the process with the exit code.  A failure met on the way (a clean-up
// step whose device fails, ending the run again) keeps the first end's exit
// code and error address and goes on with the steps still to come, so the
// hook chain and the error line are never lost.
[[noreturn]] void endProcess(int exitStatus);

// Ends the run as a run-time error of that number, with the caller's address.
[[noreturn]] void runtimeError(int code);
[[noreturn]] void runtimeErrorAt(int code, std::uintptr_t codeAddress);

// The run-time error of a platform setting that cannot be used.
inline constexpr int badSettingError = 1;

// A host device that the run needs cannot be used: the line goes to standard
// error once the terminal is restored, then the run ends as run-time error `code`.
// Met while the run is already ending, the line goes out at once.
[[noreturn]] void deviceFailure(std::string_view message, int code);

// DOS direct console output (interrupt 0x21, function 0x06) of one byte.
void directConsoleOut(std::uint8_t byte);

// Installed by platform start-up (each host's own, in its folder):
// - processor faults (an access violation or an illegal instruction: 216;
//   integer division by zero: 200; a stack overflow: 202) end the run inside
//   the handler with safe steps only (see endingAfterFault);
// - the host's requests to end a program (on Linux: SIGTERM, SIGHUP,
//   SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2 and SIGPIPE) end the run in
//   order with status 1, taken at the next wait or device access; a request
//   that the caller set to be ignored (nohup) stays ignored;
// - a file size limit is a failing write, not an end;
// - an exception that nobody catches ends the run as run-time error 203
//   (out of memory) or 217, with a line that names it.
void installSignalHandlers();

// Ends the process (status 1) if a termination signal came.  The platform
// calls it where the program waits or touches a device, so that a run is
// never ended in the middle of a port access, a screen update or a file write.
// While the run is ending already it does nothing.
void endIfTerminationRequested();

// Whether a termination signal came that has not been acted on.
bool terminationPending();

// True while a processor fault ends the run: the exit hook's routines then
// run inside the signal handler and may do async-signal-safe work only
// (no allocation, no stdio, no locks), which the reporter's line is.
bool endingAfterFault();

// The host path of an output file that is being written: a processor fault
// removes it (the fault cannot use the file services).  Cleared when the file
// is complete or removed.  Paths longer than the platform keeps are not kept.
void setFileToRemoveAtFault(std::string_view hostPath);
void clearFileToRemoveAtFault();

// The error address for a code address: its offset in the executable's image,
// split into high and low words, never both zero.
ErrorAddress imageAddress(std::uintptr_t codeAddress);

}  // namespace platform
