// PortIo: byte-wide I/O port access, one access per call, in call order.
#pragma once

#include "platform/ports/ports.h"

namespace kfetch {

using platform::readPort;
using platform::writePort;

}  // namespace kfetch
