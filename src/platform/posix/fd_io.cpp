/*
 * Hands a buffer to the kernel piece by piece, dropping from its front what each write took, until
 * nothing is left or an error cannot be waited out.
 */
#include "platform/posix/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool writeAll(int fd, std::string_view bytes, WaitWritable waitWritable) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitWritable && waitWritable(fd))
            continue;
        // A write that returns zero sets no errno, so one is supplied here.
        if (n == 0)
            errno = EIO;
        return false;
    }
    return true;
}

}  // namespace platform
