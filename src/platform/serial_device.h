// A host serial device (termios) behind the UART model, and the pacing of
// line status reads that find no byte.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/uart_model.h"

namespace platform {

// A line status read that finds no byte lasts this long on average, so that
// the 32700 reads after which a transfer takes the line as silent last about
// 2 seconds whatever the speed and however fast the processor.
constexpr std::chrono::microseconds kEmptyStatusReadMicros{61};

// Opens the device for the run: raw, exclusive (flock and TIOCEXCL), input
// parity checking with in-band marks.  Returns null when the device does not
// exist (the port is absent hardware); ends the run with deviceFailure when
// it exists but cannot be used (permission, held by another program, not a
// terminal).  Nothing of the previous settings is restored when it closes.
std::unique_ptr<SerialHost> openSerialDevice(const std::string& path);

// Paces one line status read that found no byte.  Each such read moves a
// deadline on by kEmptyStatusReadMicros; only when the deadline runs ahead
// of the clock by two milliseconds does the thread sleep, in ppoll on the
// serial device (serialFd, or -1) and the keyboard, until the deadline.  So
// most reads make no system call, a byte or a key ends the sleep at once,
// and the processor stays idle.  Returns the poll events of serialFd after a
// sleep, or -1 when it did not sleep.
int paceEmptyStatusRead(int serialFd);
// A byte was taken: the next empty read starts pacing afresh.
void resetStatusPacing();

}  // namespace platform
