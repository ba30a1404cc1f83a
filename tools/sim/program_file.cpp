/*
 * Reads a whole program file into memory, with a limit on its size. loadProgramFile checks the
 * type and size first, then reads until the end of the file or one byte past the limit, and judges
 * the outcome only after closing the descriptor. Whenever `error` is set, `bytes` is empty; a
 * warning comes with usable bytes.
 */
#include "sim/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::string cannotRead(const std::string& path, int err) {
    return "cannot read the program file " + path + ": " + std::strerror(err);
}

std::string tooLarge(const std::string& path) { return "the program file " + path + " is larger than 16 MiB"; }

}  // namespace

ProgramFile loadProgramFile(const std::string& path) {
    ProgramFile result;
    struct stat st {};
    // Looked at before it is opened: opening a device or a FIFO can block
    // or act on the device.
    if (::stat(path.c_str(), &st) != 0) {
        result.error = cannotRead(path, errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = "the program file " + path + " is not a regular file";
        return result;
    }
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the check,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = cannotRead(path, errno);
        return result;
    }
    // The name may have been given to something else in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = "the program file " + path + " is not a regular file";
        return result;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxProgramFileSize) {
        ::close(fd);
        result.error = tooLarge(path);
        return result;
    }
    // One byte more than the limit at most, for a file that grows meanwhile.
    result.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < result.bytes.size()) {
        const ssize_t n = ::read(fd, result.bytes.data() + got, result.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = cannotRead(path, errno);
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        // A full buffer means that the file grew, so the buffer doubles, up to the limit plus one.
        // When that is full too, it is not enlarged, the loop ends and the size test below refuses
        // the file.
        if (got == result.bytes.size() && got <= maxProgramFileSize)
            result.bytes.resize(std::min(got * 2, maxProgramFileSize + 1));
    }
    ::close(fd);
    result.bytes.resize(got);
    if (!result.error.empty()) {
        // A read that failed midway must not pass on the part it got.
        result.bytes.clear();
    } else if (got > maxProgramFileSize) {
        result.bytes.clear();
        result.error = tooLarge(path);
    } else if (got == 0) {
        result.error = "the program file " + path + " is empty";
    } else if (result.bytes.front() >= 31) {
        result.warning = "warning: the program starts with a byte of 31 or above, which the receiver drops";
    }
    return result;
}

}  // namespace sim
