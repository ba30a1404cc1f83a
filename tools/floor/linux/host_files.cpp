#include "floor/host_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kfloor {

struct ReportFile {
    int fd = -1;
};

struct NameClaim {
    int fd = -1;
    std::string path;
};

namespace {

std::string lower(std::string_view s) {
    std::string l(s);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return l;
}

std::string claimPath(const std::string& folder, std::string_view name) {
    return folder + "/." + lower(name) + std::string(claimSuffix);
}

// The claim at path when no live run holds its lock: removed while locked,
// and only when the entry is still the file that was locked.
bool removeIfStale(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

// appendWhole with the report's lock held.
bool appendUnlocked(ReportFile& file, std::string_view text) {
    struct stat before {};
    if (::fstat(file.fd, &before) != 0)
        return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(file.fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Cut the part row off again, unless another writer appended since.
        struct stat now {};
        if (written > 0 && ::fstat(file.fd, &now) == 0 && now.st_size == before.st_size + static_cast<off_t>(written))
            [[maybe_unused]]
            const int cut = ::ftruncate(file.fd, before.st_size);
        return false;
    }
    return true;
}

}  // namespace

void ReportFileDeleter::operator()(ReportFile* file) const {
    if (file->fd >= 0)
        ::close(file->fd);
    delete file;
}

OpenedReport openReport(const std::string& path, std::string_view header) {
    OpenedReport opened;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return opened;
    opened.file.reset(new ReportFile{fd});
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    struct stat st {};
    opened.ready = ::fstat(fd, &st) == 0;
    char last = '\n';
    if (opened.ready && st.st_size == 0)
        opened.ready = appendUnlocked(*opened.file, header);
    else if (opened.ready && (::pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n'))
        opened.ready = appendUnlocked(*opened.file, "\n");
    if (locked)
        ::flock(fd, LOCK_UN);
    return opened;
}

bool appendWhole(ReportFile& file, std::string_view text) {
    // Other runs appending to the same report wait for the row (and for its
    // cutting off), so that rows never interleave.
    const bool locked = ::flock(file.fd, LOCK_EX) == 0;
    const bool whole = appendUnlocked(file, text);
    if (locked)
        ::flock(file.fd, LOCK_UN);
    return whole;
}

void NameClaimDeleter::operator()(NameClaim* claim) const {
    ::unlink(claim->path.c_str());
    ::close(claim->fd);
    delete claim;
}

Claimed claimName(const std::string& folder, const std::string& name) {
    // A locked file under a name of this run's own, then linked to the
    // claim's name: the link is the atomic step, and the claim is locked
    // from the moment it is seen.
    const std::string path = claimPath(folder, name);
    const std::string own = folder + "/." + std::to_string(::getpid()) + ".new" + std::string(claimSuffix);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST && removeIfStale(own))
                continue;
            return {};
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool linked = locked && ::link(own.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(own.c_str());
        if (linked)
            return {ClaimHandle(new NameClaim{fd, path}), false};
        ::close(fd);
        if (!locked || linkError != EEXIST)
            return {};
        if (!removeIfStale(path))
            return {nullptr, true};
    }
    return {nullptr, true};
}

void removeStaleClaims(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> claims;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n.size() > claimSuffix.size() + 1 && n[0] == '.' && n.ends_with(claimSuffix))
            claims.emplace_back(n);
    }
    ::closedir(dir);
    for (const std::string& n : claims) {
        std::string path = folder;
        path += '/';
        path += n;
        removeIfStale(path);
    }
}

}  // namespace kfloor
