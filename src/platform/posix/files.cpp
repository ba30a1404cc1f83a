// The host side of DOS files on Linux: drive C is a folder of the host, Z:
// the host's root; names are matched without regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/host/host_files.h"

namespace platform {

namespace {

// A regular file, opened without blocking: a FIFO or a device is refused
// before it is opened, and the check is made again on what was opened.
int openRegularFile(const std::string& host) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Setting the flags to 0 takes O_NONBLOCK off again, so that later reads through the stream
    // are ordinary blocking ones.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Takes over `fd`: the stream owns it on success, and it is closed here on failure. A negative
// `fd` gives null and leaves the errno of the failed open for the caller.
std::FILE* streamOn(int fd, const char* mode) {
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (!stream) {
        // The close may change errno, which must still tell why fdopen failed.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return stream;
}

std::vector<std::string> splitHost(const std::string& path) { return splitHostPath(path, "/"); }

}  // namespace

bool hostDriveExists(char drive) { return drive == 'Z' || (drive == 'C' && !driveC().empty()); }

// Drive C wins over Z when the current folder is its root or lies below it. Whole names are
// compared, not characters: with C at /srv/dos, /srv/dos/GAMES is C with GAMES, while /srv/dosbox
// is Z with srv and dosbox.
std::optional<DrivePosition> hostCurrentPosition() {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec || cwd.empty() || cwd[0] != '/')
        return std::nullopt;
    const std::vector<std::string> here = splitHost(cwd);
    if (!driveC().empty()) {
        const std::vector<std::string> root = splitHost(driveC());
        if (here.size() >= root.size() && std::equal(root.begin(), root.end(), here.begin()))
            return DrivePosition{'C', {here.begin() + static_cast<long>(root.size()), here.end()}};
    }
    return DrivePosition{'Z', here};
}

std::string hostDrivePath(const DrivePosition& position) {
    std::string path = position.drive == 'C' ? driveC() : std::string();
    for (const std::string& name : position.names)
        path += "/" + name;
    // The root of Z has no names and so an empty path here; it must become "/".
    return path.empty() ? "/" : path;
}

bool isHostFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The exact spelling wins; otherwise the first entry that differs only in case is taken, in
// whatever order the folder lists them. An empty result means no match or a folder that cannot be
// read.
std::string matchHostName(const std::string& directory, const std::string& name) {
    struct stat st {};
    if (::lstat((directory + "/" + name).c_str(), &st) == 0)
        return name;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::FILE* openHostFileForReading(const std::string& path) { return streamOn(openRegularFile(path), "rb"); }

std::FILE* createHostFile(const std::string& path) {
    // O_EXCL makes an existing name fail instead of being emptied, so a file to be replaced has to
    // be removed first.
    return streamOn(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666), "wb");
}

// A link whose target is gone counts as existing, just as it does for O_EXCL in createHostFile.
bool hostEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool mayCreateInHostFolder(const std::string& folder) {
    // A new entry needs both write and search permission on the folder, asked for the effective
    // user, as open itself does.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A file that is already gone counts as removed.
bool removeHostFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace platform
