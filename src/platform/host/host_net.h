// TCP streams of the host, for the device bus and other links over a
// network: connected within a bound, never blocked on afterwards (every
// wait goes through platform/host/host_wait.h).  The resolver and the
// connect policy are the PC model's (platform/network/net_connect.h); all
// here is implemented by each host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_wait.h"

namespace platform {

// A connected stream.  `socket` is the host's socket (a descriptor on Linux,
// a SOCKET on Windows); `waitHandle` is what the host waits watch for it
// (the descriptor itself on Linux, the socket's event on Windows).
struct NetStream {
    std::intptr_t socket = -1;
    WaitHandle waitHandle = noWaitHandle;
};

inline bool isOpen(const NetStream& stream) { return stream.waitHandle != noWaitHandle; }

// What one send or receive did: `count` bytes moved; none because the
// stream would block; or none because it failed (`error`, the host's error
// number, see netErrorText) or, on a receive, because the peer closed it
// (`error` 0).
struct NetTransfer {
    std::size_t count = 0;
    bool wouldBlock = false;
    int error = 0;
};

// How long a connection may take, every address of a host name together.
inline constexpr std::chrono::seconds netConnectBound{5};

// The numeric addresses a host name stands for ("127.0.0.1", "::1"), best
// first; or none, with `reason` saying why.
struct NetResolution {
    std::vector<std::string> addresses;
    std::string reason;
};
// A wait for readableEvent is taken after a receive that would block, and one
// for writableEvent after a send that would block (on Windows the stream's
// event is edge-like: it is set by what came since that call).
NetTransfer sendOnNetStream(const NetStream& stream, const char* bytes, std::size_t size);
NetTransfer receiveFromNetStream(const NetStream& stream, char* bytes, std::size_t size);

// The host's text for an error number of a NetTransfer.
std::string netErrorText(int error);

// Closes the stream and leaves it closed (isOpen false); closing a closed
// one does nothing.
void closeNetStream(NetStream& stream);

// What each host gives the connect (platform/network/net_connect.h): its
// own resolver (getaddrinfo), and the steps of one attempt at one numeric
// address, which the PC model takes in turn.
NetResolution resolveWithHost(const std::string& host);

// An attempt begun: the stream is open while the connection is being made
// (`pending`: its waitHandle shows writableEvent when there is news) or made;
// closed when it failed at once, with the host's error number, or with
// `reason` set when the host cannot take the address at all.
struct NetConnecting {
    NetStream stream;
    bool pending = false;
    int error = 0;
};
NetConnecting startNetConnect(const std::string& numeric, std::uint16_t port, std::string& reason);
// After writableEvent on a pending stream: 0 once connected, or the error it
// failed with; none while it is still under way.
std::optional<int> netConnectOutcome(const NetStream& stream);
// Makes a connected stream ready for the line protocols (its events, no
// delay for small writes); 0, or the error.
int finishNetConnect(const NetStream& stream);
// Whether a host error number means that the peer did not answer in time.
bool netTimedOut(int error);

}  // namespace platform
