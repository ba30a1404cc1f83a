// The end of the process as a DOS program sees it: the exit hook, the exit
// code, the error address of a run-time error and the platform's own error line.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/end/run_end.h"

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

// DOS direct console output (interrupt 0x21, function 0x06) of one byte.
void directConsoleOut(std::uint8_t byte);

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

// The error address of an offset in the executable's image: high and low
// words, never both zero.
ErrorAddress errorAddressOfOffset(std::uintptr_t imageOffset);

// Start values, used when devices are installed.
void resetProcess();

}  // namespace platform
