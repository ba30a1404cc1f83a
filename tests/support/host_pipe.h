// A one-way byte pipe whose read end a host wait (platform/host/host_wait.h) can
// watch: readable while a byte waits and, once the writing end is closed,
// for good (as input that has ended is).  Each host has its own (a pipe on
// Linux, an event beside a queue on Windows).
#pragma once

#include <memory>
#include <optional>

#include "platform/host/host_wait.h"

namespace fake {

class HostPipe {
public:
    HostPipe();
    ~HostPipe();
    HostPipe(const HostPipe&) = delete;
    HostPipe& operator=(const HostPipe&) = delete;

    void put(char c);
    // The next byte, or nullopt when none waits (or the pipe has ended).
    std::optional<char> take();
    void closeWrite();
    platform::WaitHandle readHandle() const;

    struct Ends;

private:
    std::unique_ptr<Ends> ends_;
};

}  // namespace fake
