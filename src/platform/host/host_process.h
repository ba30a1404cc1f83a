// The host's side of the end of the process and of Ctrl-C: what the PC
// model asks of the host, implemented by each host, and what the host's
// handlers call back.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// ---- Implemented by each host ----------------------------------------------
// Installed by platform start-up:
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

// Writes to standard error without allocating (also from a fault handler).
void writeErrorOutput(std::string_view text);

// Gives the terminal back from a fault handler: safe steps only.
void restoreTerminalAtFault();

// Removes the file at `hostPath` from a fault handler: safe steps only.
void removeFileAtFault(const char* hostPath);

// Where the executable image holding `codeAddress` is loaded, or 0 when the
// host cannot tell.
std::uintptr_t imageBaseOf(std::uintptr_t codeAddress);

// From here on Ctrl-C that does not come as a key (input that is not the
// terminal) calls `onInterrupt`, in a signal handler's context; a run
// started with Ctrl-C ignored keeps it so.
void catchInterrupt(void (*onInterrupt)());

// ---- Called by the host's handlers -----------------------------------------
// A termination request (hang-up, termination, a closed console window):
// the run ends with status 1 at the next wait or device access.  Safe in a
// signal handler.
void requestTermination();

// A processor fault: ends the run at once as run-time error `errorCode`
// with the error address of `imageOffset`, the exit hook's routines running
// as they may in a fault handler (see endingAfterFault).
[[noreturn]] void endAfterFault(int errorCode, std::uintptr_t imageOffset);

// For std::set_terminate: an exception that nobody catches ends the run as
// run-time error 203 (out of memory) or 217, with a line that names it.
[[noreturn]] void endOnUncaughtException();

}  // namespace platform
