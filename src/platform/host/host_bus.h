// The host side of the device bus on a local socket (`bus:PATH`): a Unix
// stream socket on Linux, refused on Windows.  Once connected it is a
// stream like a TCP one (platform/host/host_net.h), which the bus over TCP uses
// directly.  Implemented by each host.
#pragma once

#include <string>

#include "platform/host/host_net.h"

namespace platform {

// Connects to the bus at `path`, non-blocking from here on; ends the run
// with deviceFailure (run-time error 162) when it cannot be reached.
NetStream connectBusSocket(const std::string& path);

}  // namespace platform
