// The `bus:PATH` port backend: every port access is one request to a device
// model over a Unix stream socket, answered before the next one is made.
//   in AAAA\n        answered  VV\n
//   out AAAA VV\n    answered  ok\n
// AAAA is the address as four upper-case hexadecimal digits, VV a byte as
// two; replies are taken in either case (the lines: platform/bus_codec.h).
// A lost connection, a malformed reply or a request left unanswered for
// kBusReplyTimeout ends the run with deviceFailure (run-time error 162).  The socket is never blocked on: a termination
// signal ends the wait for a reply at once, and the bus, out of step then,
// is closed before the run ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/devices.h"

namespace platform {

inline constexpr std::chrono::milliseconds kBusReplyTimeout{5000};

// Connects at once; ends the run when the socket cannot be reached.
std::unique_ptr<PortBackend> makeBusPorts(const std::string& socketPath);

// The same protocol over a socket that is already connected; the backend
// owns `socket` from here on.  `name` stands for the socket in error lines.
std::unique_ptr<PortBackend> makeBusPortsOnSocket(WaitHandle socket, std::string name,
                                                  std::chrono::milliseconds replyTimeout = kBusReplyTimeout);

}  // namespace platform
