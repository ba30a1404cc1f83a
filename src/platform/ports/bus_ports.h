// The `bus:PATH` and `bus:tcp:HOST:PORT` port backend: every port access is
// one request to a device model over a stream (a Unix socket, or TCP),
// answered before the next one is made.
//   in AAAA\n        answered  VV\n
//   out AAAA VV\n    answered  ok\n
// AAAA is the address as four upper-case hexadecimal digits, VV a byte as
// two; replies are taken in either case (the lines: platform/ports/bus_codec.h).
// A run of paced line status reads (PortBackend::lineStatusRun) is one
// `reads` request to a server whose answer to `hello`, asked at the first
// run, names it; any other server gets one `in` a read.
// A bus that cannot be reached, a lost connection, a malformed reply or a
// request left unanswered for busReplyTimeout ends the run with
// deviceFailure (run-time error 162).  The stream is never blocked on: a
// termination signal ends the wait for a reply at once, and the bus, out of
// step then, is closed before the run ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/devices.h"
#include "platform/host/host_net.h"
#include "platform/network/net_address.h"

namespace platform {

inline constexpr std::chrono::milliseconds busReplyTimeout{5000};

// Connects at once to the Unix socket at `socketPath` (Linux only; refused
// on Windows).
std::unique_ptr<PortBackend> makeBusPorts(const std::string& socketPath);

// Connects at once to the bus served at `address` over TCP; error lines
// name it "bus tcp:HOST:PORT".
std::unique_ptr<PortBackend> makeTcpBusPorts(const NetAddress& address);

// The same protocol over a stream that is already connected and does not
// block; the backend owns `stream` from here on.  `name` stands for the bus
// in error lines.
std::unique_ptr<PortBackend> makeBusPortsOnStream(NetStream stream, std::string name,
                                                  std::chrono::milliseconds replyTimeout = busReplyTimeout);

}  // namespace platform
