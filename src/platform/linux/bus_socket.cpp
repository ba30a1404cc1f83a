// The device bus's transport on Linux: a Unix stream socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host_bus.h"
#include "platform/process.h"

namespace platform {

namespace {

// Connects a Unix stream socket to the bus and moves bytes over it, keeping no state between
// calls. Connecting leaves the socket blocking, so the caller makes it non-blocking before the
// first transfer. Sends and receives share one helper that turns a system call's result into a
// BusTransfer.
constexpr int kBusFailure = 162;

int fdOf(WaitHandle socket) { return static_cast<int>(socket); }

// What a send or receive that returned `n` did (errno read at once).
BusTransfer outcome(ssize_t n) {
    if (n > 0)
        return {static_cast<std::size_t>(n), false, 0};
    if (n < 0 && errno == EAGAIN)
        return {0, true, 0};
    // On 0 no call failed, so errno may be stale and is not reported.
    return {0, false, n < 0 ? errno : 0};
}

}  // namespace

WaitHandle connectBusSocket(const std::string& address) {
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    // With Linux's 108-byte sun_path, 107 bytes is the longest path accepted; the zeroed last byte
    // terminates it.
    if (address.empty() || address.size() >= sizeof socketAddress.sun_path)
        deviceFailure("kfetch: bus " + address + ": not a usable socket path", kBusFailure);
    std::memcpy(socketAddress.sun_path, address.data(), address.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        deviceFailure("kfetch: bus " + address + ": " + std::strerror(errno), kBusFailure);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        deviceFailure("kfetch: bus " + address + ": cannot connect: " + std::strerror(err), kBusFailure);
    }
    return fd;
}

void makeBusSocketNonBlocking(WaitHandle socket) {
    if (const int flags = ::fcntl(fdOf(socket), F_GETFL); flags >= 0)
        ::fcntl(fdOf(socket), F_SETFL, flags | O_NONBLOCK);
}

BusTransfer sendOnBusSocket(WaitHandle socket, const char* bytes, std::size_t size) {
    ssize_t n = 0;
    // An interrupted send moved nothing, so repeating it duplicates no bytes. MSG_NOSIGNAL turns a
    // closed peer into EPIPE instead of SIGPIPE.
    do
        n = ::send(fdOf(socket), bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return outcome(n);
}

BusTransfer receiveFromBusSocket(WaitHandle socket, char* bytes, std::size_t size) {
    ssize_t n = 0;
    do
        n = ::recv(fdOf(socket), bytes, size, 0);
    while (n < 0 && errno == EINTR);
    return outcome(n);
}

void closeBusSocket(WaitHandle socket) { ::close(fdOf(socket)); }

}  // namespace platform
