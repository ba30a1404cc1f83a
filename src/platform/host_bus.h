// The host side of the device bus: a connected stream socket that is never
// blocked on (its waits go through platform/host_wait.h).  Implemented by
// each host.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host_wait.h"

namespace platform {

// Connects to the bus at `address`; ends the run with deviceFailure
// (run-time error 162) when it cannot be reached.
WaitHandle connectBusSocket(const std::string& address);

// Makes a connected socket's sends and receives return at once.
void makeBusSocketNonBlocking(WaitHandle socket);

// What one send or receive did: `count` bytes moved; none because the
// socket would block; or none because it failed (`error`, an errno value)
// or, on a receive, because the other side closed it (`error` 0).
struct BusTransfer {
    std::size_t count = 0;
    bool wouldBlock = false;
    int error = 0;
};
BusTransfer sendOnBusSocket(WaitHandle socket, const char* bytes, std::size_t size);
BusTransfer receiveFromBusSocket(WaitHandle socket, char* bytes, std::size_t size);

void closeBusSocket(WaitHandle socket);

}  // namespace platform
