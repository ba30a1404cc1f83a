// The connect policy that both hosts share, over the host's TCP streams
// (platform/host/host_net.h): one resolver for every connection, and a
// connect that tries each address in turn within netConnectBound.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/host_net.h"
#include "platform/network/net_address.h"

namespace platform {

using NetResolver = NetResolution (*)(const std::string& host);

// Every connection finds its addresses through one resolver, the host's own
// (getaddrinfo) unless replaced here; nullptr puts the host's back.  For
// tests, which must never ask a name server.
void replaceNetResolver(NetResolver resolver);
NetResolution resolveNetHost(const std::string& host);

// Connects to `address`, trying each address the resolver gives in turn,
// within netConnectBound in all; the stream's sends and receives return at
// once from here on.  A termination request ends the wait for it as any
// other wait.  When the host cannot be found or reached, ends the run with
// deviceFailure(what + ": " + reason, failureStatus).
NetStream connectNetStream(const NetAddress& address, std::string_view what, int failureStatus);

// One attempt at one numeric address until `deadline`, over the host's
// steps (platform/host/host_net.h): the connected stream, or a closed one
// with `reason` set.
NetStream connectToAddress(const std::string& numeric, std::uint16_t port,
                           std::chrono::steady_clock::time_point deadline, std::string& reason);

}  // namespace platform
