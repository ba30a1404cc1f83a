// A host serial device (termios) behind the UART model.
#pragma once

#include <memory>
#include <string>

#include "platform/uart_model.h"

namespace platform {

// Opens the device for the run: raw, exclusive (flock and TIOCEXCL), input
// parity checking with in-band marks.  Returns null when the device does not
// exist (the port is absent hardware); ends the run with deviceFailure when
// it exists but cannot be used (permission, held by another program, not a
// terminal).  Nothing of the previous settings is restored when it closes.
// Its wakeHandle is the device itself; a sleep that saw it hang up or fail ends
// the run as its reads do.
std::unique_ptr<SerialHost> openSerialDevice(const std::string& path);

}  // namespace platform
