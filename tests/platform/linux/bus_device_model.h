// A small device model at the far end of the bus socket: it records every
// byte of the requests and answers each request line as told.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/host_net.h"

namespace test_bus {

class DeviceModel {
public:
    // The reply to one request line (without its LF), sent as it is; a '|'
    // in it splits the reply into pieces sent a little apart.  nullopt hangs
    // up at once, a reply that does not end with LF right after it is sent.
    using Answer = std::function<std::optional<std::string>(const std::string& request)>;

    // Serves `fd`, the model's end of a connected socket (owned from here on).
    DeviceModel(int fd, Answer answer) : fd_(fd), answer_(std::move(answer)), thread_([this] { serve(); }) {}
    ~DeviceModel() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void serve() {
        std::string pending;
        char buf[256];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buf, static_cast<std::size_t>(n));
            }
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::optional<std::string> reply = answer_(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (!reply) {
                    ::shutdown(fd_, SHUT_RDWR);
                    return;
                }
                std::size_t start = 0;
                for (std::size_t bar; (bar = reply->find('|', start)) != std::string::npos; start = bar + 1) {
                    sendAll(reply->substr(start, bar - start));
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                sendAll(reply->substr(start));
                if (reply->empty() || reply->back() != '\n') {
                    ::shutdown(fd_, SHUT_RDWR);
                    return;
                }
            }
        }
    }

    void sendAll(const std::string& text) {
        if (!text.empty())
            ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }

    int fd_;
    Answer answer_;
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// A connected pair: first the program's end, then the model's (both
// blocking; see programStream).
inline std::pair<int, int> socketPair() {
    int fds[2] = {-1, -1};
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    return {fds[0], fds[1]};
}

// The program's end as the bus takes it: a stream that never blocks.
inline platform::NetStream programStream(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return {fd, fd};
}

}  // namespace test_bus
