// The device bus's transport on Windows: none yet.  A bus over a Unix
// socket is refused, with a line that names the TCP bus as to come.
#include <cerrno>
#include <string>

#include "platform/host_bus.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr int kBusFailure = 162;

}  // namespace

WaitHandle connectBusSocket(const std::string& address) {
    if (address.starts_with("tcp:"))
        deviceFailure("kfetch: bus " + address + ": the device bus over TCP is not in this kfetch yet", kBusFailure);
    deviceFailure("kfetch: bus " + address +
                      ": the device bus over a Unix socket is not available on Windows "
                      "(bus:tcp:HOST:PORT is to come)",
                  kBusFailure);
}

void makeBusSocketNonBlocking(WaitHandle) {}

BusTransfer sendOnBusSocket(WaitHandle, const char*, std::size_t) { return {0, false, ENOTCONN}; }

BusTransfer receiveFromBusSocket(WaitHandle, char*, std::size_t) { return {0, false, ENOTCONN}; }

void closeBusSocket(WaitHandle) {}

}  // namespace platform
