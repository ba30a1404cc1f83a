/*
 * Carries port reads and writes as text lines over a Unix stream socket. An access formats a
 * request, sends it and waits for one reply line, which is then parsed, so requests and replies
 * stay paired. Received bytes collect in a buffer that outlives the single exchange. Lost
 * connections and malformed replies end the run through deviceFailure. Once the socket is closed,
 * reads give 0xFF and writes do nothing.
 */
#include "platform/bus_ports.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/bus_codec.h"
#include "platform/hex.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr int kBusFailure = 162;
constexpr std::size_t kLongestReply = 64;

// A reply as it can be shown in an error line.
std::string shown(std::string_view bytes) {
    std::string text;
    for (char c : bytes.substr(0, kLongestReply)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a backslash in the result can only be the start of an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += "\\x";
            appendHex(text, byte, 2);
        }
    }
    return text;
}

class BusPorts final : public PortBackend {
public:
    BusPorts(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~BusPorts() override { release(); }
    BusPorts(const BusPorts&) = delete;
    BusPorts& operator=(const BusPorts&) = delete;

    std::uint8_t in(std::uint16_t address) override {
        // A released bus answers like an empty slot, whose data lines read as all ones.
        if (fd_ < 0)
            return 0xFF;
        const std::string request = formatBusRequest({false, address, 0});
        const std::string line = exchange(request);
        const std::optional<std::uint8_t> value = parseInReply(line);
        // malformed does not return, so the dereference below is reached only with a parsed value.
        if (!value)
            malformed(request, line);
        return *value;
    }

    void out(std::uint16_t address, std::uint8_t value) override {
        if (fd_ < 0)
            return;
        const std::string request = formatBusRequest({true, address, value});
        const std::string line = exchange(request);
        if (!isOutReply(line))
            malformed(request, line);
    }

    void release() override {
        // The descriptor becomes -1 after the close, so a second call, such as the destructor's
        // after an explicit release, closes nothing.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // Sends one request line and waits for the reply line, without its LF.
    std::string exchange(const std::string& request) {
        const std::string line = request + '\n';
        std::string_view rest = line;
        while (!rest.empty()) {
            // send may take only part of the line, so the loop goes on with the rest. MSG_NOSIGNAL
            // makes a closed peer show up as an error here instead of a SIGPIPE that would kill
            // the process.
            const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                lost(request, errno);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        for (;;) {
            // The buffer is searched before receiving, because an earlier recv may already have
            // brought this line. With "5A\nok\n" buffered, "5A" is returned and "ok\n" stays for
            // the next exchange.
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string reply = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return reply;
            }
            // This bounds the buffer when no LF comes: more than 64 bytes without one count as
            // malformed. The bytes are copied first so that the error line can still show them.
            if (pending_.size() > kLongestReply) {
                const std::string reply = pending_;
                release();   // no line end in sight: the bus is out of step
                malformed(request, reply);
            }
            char chunk[256];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 means the peer closed the connection and errno says nothing about it,
            // so 0 is passed and the message carries no system reason.
            if (n <= 0)
                lost(request, n == 0 ? 0 : errno);
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // A lost bus is closed, so that the accesses of the end sequence find
    // absent hardware instead of failing again.
    [[noreturn]] void lost(const std::string& request, int err) {
        release();
        std::string message = "kfetch: bus " + name_ + ": connection lost at \"" + request + "\"";
        if (err != 0)
            message += std::string(": ") + std::strerror(err);
        deviceFailure(message, kBusFailure);
    }

    [[noreturn]] void malformed(const std::string& request, std::string_view reply) {
        deviceFailure("kfetch: bus " + name_ + ": malformed reply \"" + shown(reply) + "\" to \"" + request + "\"",
                      kBusFailure);
    }

    int fd_;
    std::string name_;
    std::string pending_;
};

}  // namespace

std::unique_ptr<PortBackend> makeBusPorts(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must stay below the array's so that a terminating zero fits; the zero itself comes
    // from the value-initialised address.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        deviceFailure("kfetch: bus " + socketPath + ": not a usable socket path", kBusFailure);
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        deviceFailure("kfetch: bus " + socketPath + ": " + std::strerror(errno), kBusFailure);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved because close may overwrite it before the message is built.
        const int err = errno;
        ::close(fd);
        deviceFailure("kfetch: bus " + socketPath + ": cannot connect: " + std::strerror(err), kBusFailure);
    }
    return makeBusPortsOnSocket(fd, socketPath);
}

std::unique_ptr<PortBackend> makeBusPortsOnSocket(int fd, std::string name) {
    return std::make_unique<BusPorts>(fd, std::move(name));
}

}  // namespace platform
