// HostPipe on Linux: a pipe, both ends non-blocking.
#include "support/host_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fake {

// -1 marks an end that is not open, which closing then skips.
struct HostPipe::Ends {
    int read = -1, write = -1;
};

HostPipe::HostPipe() : ends_(std::make_unique<Ends>()) {
    int fds[2];
    // Non-blocking, so that take returns at once on an empty pipe; close-on-exec, so that a
    // started program does not hold the writing end open and keep the input from ending.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        ends_->read = fds[0];
        ends_->write = fds[1];
    } else {
        ADD_FAILURE() << "no pipe";
    }
}

HostPipe::~HostPipe() {
    closeWrite();
    if (ends_->read >= 0)
        ::close(ends_->read);
}

void HostPipe::put(char c) { ASSERT_EQ(::write(ends_->write, &c, 1), 1); }

std::optional<char> HostPipe::take() {
    char c = 0;
    // read gives -1 while the pipe is empty and 0 once it has ended; both become nullopt.
    if (::read(ends_->read, &c, 1) != 1)
        return std::nullopt;
    return c;
}

void HostPipe::closeWrite() {
    if (ends_->write >= 0)
        ::close(ends_->write);
    // The destructor calls closeWrite again, and without this it would close the same descriptor
    // number twice.
    ends_->write = -1;
}

platform::WaitHandle HostPipe::readHandle() const { return ends_->read; }

}  // namespace fake
