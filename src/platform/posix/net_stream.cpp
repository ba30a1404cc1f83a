// TCP streams on Linux: non-blocking sockets, the descriptor being both the
// socket and what the waits watch.  Also the send and receive of the bus on
// a Unix socket (platform/host/host_bus.h), which is the same kind of stream.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/host/host_net.h"

namespace platform {

namespace {

int fdOf(const NetStream& stream) { return static_cast<int>(stream.socket); }

// What a send or receive that returned `n` did (errno read at once).
NetTransfer outcome(ssize_t n) {
    if (n > 0)
        return {static_cast<std::size_t>(n), false, 0};
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return {0, true, 0};
    // A receive that returned 0 is the end of the stream: no bytes, no wait and error 0.
    return {0, false, n < 0 ? errno : 0};
}

}  // namespace

NetResolution resolveWithHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type is asked for, since otherwise each address would be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // EAI_SYSTEM only says that the real reason is in errno.
    if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0)
        return {{}, status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status)};
    NetResolution resolution;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            resolution.addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (resolution.addresses.empty())
        resolution.reason = "no address";
    return resolution;
}

// `reason` is set only when the address text is not accepted; a failing socket or connect is told
// in the result's `error`. A stream with `pending` set is not connected yet: wait until it is
// writable, then ask netConnectOutcome.
NetConnecting startNetConnect(const std::string& numeric, std::uint16_t port, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric host and port only, so this call never waits for a name server; resolveWithHost
    // yields addresses in this form.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(numeric.c_str(), service.c_str(), &hints, &found); status != 0) {
        reason = numeric + ": " + ::gai_strerror(status);
        return {};
    }
    NetConnecting attempt;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        attempt.error = errno;
    } else if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        attempt.stream = NetStream{fd, fd};
    } else if (errno == EINPROGRESS) {
        attempt.stream = NetStream{fd, fd};
        attempt.pending = true;
    } else {
        attempt.error = errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return attempt;
}

// Zero means connected. The kernel also reports 0 while the attempt is still under way, so ask
// only after the wait has ended, and keep the answer, because reading SO_ERROR clears it.
std::optional<int> netConnectOutcome(const NetStream& stream) {
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fdOf(stream), SOL_SOCKET, SO_ERROR, &err, &size) != 0)
        err = errno;
    return err;
}

int finishNetConnect(const NetStream& stream) {
    // Each request of a line protocol goes out at once, not held back to
    // be sent with the next.
    const int on = 1;
    ::setsockopt(fdOf(stream), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
}

bool netTimedOut(int error) { return error == ETIMEDOUT; }

// May send fewer than `size` bytes; the caller sends the rest. With MSG_NOSIGNAL a connection
// closed by the far end gives the error EPIPE, not a SIGPIPE that would end the process.
NetTransfer sendOnNetStream(const NetStream& stream, const char* bytes, std::size_t size) {
    ssize_t n = 0;
    do
        n = ::send(fdOf(stream), bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return outcome(n);
}

NetTransfer receiveFromNetStream(const NetStream& stream, char* bytes, std::size_t size) {
    ssize_t n = 0;
    do
        n = ::recv(fdOf(stream), bytes, size, 0);
    while (n < 0 && errno == EINTR);
    return outcome(n);
}

// Zero also stands for a failed query, so it does not tell a quiet stream from an ended one; only
// a receive does.
std::size_t netStreamWaiting(const NetStream& stream) {
    int waiting = 0;
    if (::ioctl(fdOf(stream), FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<std::size_t>(waiting);
}

std::string netErrorText(int error) { return std::strerror(error); }

void closeNetStream(NetStream& stream) {
    if (isOpen(stream))
        ::close(fdOf(stream));
    // Forget the descriptor: the kernel may give the same number to the next file opened, which a
    // second close would then hit.
    stream = NetStream{};
}

}  // namespace platform
