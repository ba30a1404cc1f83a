// The device bus on a local socket is not available on Windows: bus:PATH is
// refused with a line that names the bus over TCP in its place.
#include <string>

#include "platform/host/host_bus.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

constexpr int busFailure = 162;

}  // namespace

NetStream connectBusSocket(const std::string& path) {
    deviceFailure("bus " + path +
                      ": the device bus over a Unix socket is not available on Windows "
                      "(use bus:tcp:HOST:PORT)",
                  busFailure);
}

}  // namespace platform
