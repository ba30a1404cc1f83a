// A pipe for a test, closed at the end of the scope.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        closeReader();
        closeWriter();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int reader() const { return fds[0]; }
    int writer() const { return fds[1]; }
    void closeReader() { closeEnd(fds[0]); }
    void closeWriter() { closeEnd(fds[1]); }

private:
    static void closeEnd(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};
