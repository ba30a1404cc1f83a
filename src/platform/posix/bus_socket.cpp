// The device bus on a Unix stream socket (bus:PATH).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/host_bus.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

constexpr int busFailure = 162;

}  // namespace

NetStream connectBusSocket(const std::string& path) {
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof socketAddress.sun_path)
        deviceFailure("bus " + path + ": not a usable socket path", busFailure);
    std::memcpy(socketAddress.sun_path, path.data(), path.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        deviceFailure("bus " + path + ": " + std::strerror(errno), busFailure);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        const int err = errno;
        ::close(fd);
        deviceFailure("bus " + path + ": cannot connect: " + std::strerror(err), busFailure);
    }
    // Never blocked in send or receive: every wait goes through the host waits.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return {fd, fd};
}

}  // namespace platform
