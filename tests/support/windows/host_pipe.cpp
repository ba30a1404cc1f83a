// HostPipe on Windows: the bytes in a queue, and a manual-reset event that
// is set while one waits or once the writing end is closed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "support/host_pipe.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace fake {

struct HostPipe::Ends {
    HANDLE event = nullptr;
    std::mutex mutex;
    std::deque<char> bytes;
    bool closed = false;
};

HostPipe::HostPipe() : ends_(std::make_unique<Ends>()) {
    ends_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ends_->event)
        ADD_FAILURE() << "no event";
}

HostPipe::~HostPipe() {
    if (ends_->event)
        CloseHandle(ends_->event);
}

void HostPipe::put(char c) {
    std::lock_guard<std::mutex> lock(ends_->mutex);
    ASSERT_FALSE(ends_->closed) << "a byte put after the writing end was closed";
    ends_->bytes.push_back(c);
    SetEvent(ends_->event);
}

std::optional<char> HostPipe::take() {
    std::lock_guard<std::mutex> lock(ends_->mutex);
    if (ends_->bytes.empty())
        return std::nullopt;
    const char c = ends_->bytes.front();
    ends_->bytes.pop_front();
    if (ends_->bytes.empty() && !ends_->closed)
        ResetEvent(ends_->event);
    return c;
}

void HostPipe::closeWrite() {
    std::lock_guard<std::mutex> lock(ends_->mutex);
    ends_->closed = true;
    SetEvent(ends_->event);
}

platform::WaitHandle HostPipe::readHandle() const { return reinterpret_cast<platform::WaitHandle>(ends_->event); }

}  // namespace fake
