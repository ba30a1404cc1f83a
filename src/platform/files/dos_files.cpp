/*
 * Maps DOS paths to host paths and runs text file operations under one shared error state. The
 * public text operations do nothing while an error is pending, record the first failure, and
 * finish with checkIoFrom, which ends the run if checking is on. With checking off, the error
 * stays until ioResult reads and clears it. hostPath is the base for opening, looking up and
 * erasing: it walks the path name by name from a drive position, and an empty result means that
 * the path is not usable.
 */
#include "platform/files/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/watch/late_bytes.h"
#include "platform/end/run_end.h"

namespace platform {

namespace fs = std::filesystem;

// ---- I/O error state -------------------------------------------------------

namespace {
int ioState = 0;
bool checking = true;
std::string driveCRoot;
}  // namespace

void resetIoState() {
    ioState = 0;
    checking = true;
}

int ioResult() {
    const int result = ioState;
    ioState = 0;
    return result;
}

void setIoError(int errorCode) {
    // A later failure is often a result of the first, so 2 followed by 103 stays 2.
    if (ioState == 0)
        ioState = errorCode;
}

bool ioErrorPending() { return ioState != 0; }

bool ioCheckingOn() { return checking; }

void checkIoFrom(std::uintptr_t codeAddress) {
    if (checking && ioState != 0) {
        const int failed = ioState;
        // Cleared before the run ends, since a state left set would turn later text operations
        // into no-ops.
        ioState = 0;
        runtimeErrorAt(failed, codeAddress);
    }
}

// The return address has to be taken in the function that the program calls directly; inside a
// helper it would point into this file. The KFETCH_CALLER uses below follow the same rule.
void checkIo() { checkIoFrom(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))); }

// The old value is saved rather than assumed to be on, so scopes can nest.
IoCheckingOff::IoCheckingOff() : saved_(checking) { checking = false; }
IoCheckingOff::~IoCheckingOff() { checking = saved_; }

int dosErrorFromErrno(int err) {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY:
    case EAGAIN: return 32;
    case EEXIST: return 80;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT  // a disk quota; not every C library has the number
    case EDQUOT:
#endif
        return 101;
    case ENXIO:
    case ENODEV: return 152;
    case EIO: return 162;
    default: return 5;
    }
}

// ---- Drives and paths ------------------------------------------------------

bool setDriveC(const std::string& hostDirectory) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(hostDirectory, ec);
    if (ec)
        return false;
    // Links are resolved where the path exists, and a tail that does not exist yet is allowed. If
    // that fails, the absolute path is used as it is.
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    driveCRoot = ec ? absolute.string() : canonical.string();
    // Trailing slashes go, but a lone "/" stays.
    while (driveCRoot.size() > 1 && driveCRoot.back() == '/')
        driveCRoot.pop_back();
    return true;
}

const std::string& driveC() { return driveCRoot; }

std::vector<std::string> splitHostPath(std::string_view path, std::string_view separators) {
    std::vector<std::string> names;
    std::string name;
    for (char c : path) {
        if (separators.find(c) != std::string_view::npos) {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

bool fitsDosName(std::string_view name) {
    for (char c : name) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '"':
        case '*':
        case '<':
        case '>':
        case '?':
        case '|': return false;
        default: break;
        }
    }
    return true;
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string currentDirectory() {
    const std::optional<DrivePosition> here = hostCurrentPosition();
    if (!here)
        return {};
    std::string text{here->drive, ':', '\\'};
    for (std::size_t i = 0; i < here->names.size(); ++i) {
        if (!fitsDosName(here->names[i]))
            return {};
        // Separators go only between names, so a root stays "C:\" and the names A and B give
        // "C:\A\B".
        if (i)
            text += '\\';
        text += here->names[i];
    }
    return text;
}

std::string hostPath(std::string_view dosPath, int* error) {
    auto fail = [&](int number) {
        if (error)
            *error = number;
        return std::string();
    };
    std::string_view rest = dosPath;
    std::optional<char> drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (!hostDriveExists(*drive))
            return fail(3);
        rest.remove_prefix(2);
    }
    // Only one leading separator is removed. A second one leaves an empty name in front, which is
    // refused below.
    const bool fromRoot = !rest.empty() && isSeparator(rest[0]);
    if (fromRoot)
        rest.remove_prefix(1);

    // A drive's root needs no current directory; every other start does.
    const std::optional<DrivePosition> here = hostCurrentPosition();
    // The start is chosen from drive and root: "C:\A" starts at C's root, "\A" at the current
    // drive's root, and "A" in the current directory. "D:A" starts in the current directory only
    // if that is on D, and otherwise at D's root.
    DrivePosition position;
    if (drive && fromRoot)
        position = {*drive, {}};
    else if (!here)
        return fail(3);
    else if (!drive)
        position = fromRoot ? DrivePosition{here->drive, {}} : *here;
    else
        position = *drive == here->drive ? *here : DrivePosition{*drive, {}};

    // Names between separators; an empty one (two separators in a row, or
    // one at the end) is no name a DOS path can hold.
    std::vector<std::string> names;
    if (!rest.empty()) {
        std::string name;
        // The loop runs one step past the end so that the last name is closed like the others:
        // "A\B" gives A and B, while "A\" meets an empty name there and fails with 3.
        for (std::size_t i = 0; i <= rest.size(); ++i) {
            if (i == rest.size() || isSeparator(rest[i])) {
                if (name.empty() || !fitsDosName(name))
                    return fail(3);
                names.push_back(name);
                name.clear();
            } else {
                name += rest[i];
            }
        }
    }
    // No names are left for "C:" or "C:\", so the start position itself is the answer.
    if (names.empty())
        return hostDrivePath(position);

    // Each folder on the way must exist; the last name may be new.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& part = names[i];
        const bool last = i + 1 == names.size();
        if (part == "." || part == "..") {
            if (part == ".." && !position.names.empty())
                position.names.pop_back();  // ".." stops at the drive's root
        } else {
            const std::string directory = hostDrivePath(position);
            // An existing entry supplies its own spelling: with a host folder Work,
            // "\work\NEW.TXT" continues in Work, and NEW.TXT is kept as typed if nothing matches
            // it. A missing name is accepted only in last place.
            const std::string match = matchHostName(directory, part);
            if (match.empty() && !last)
                return fail(3);
            position.names.push_back(match.empty() ? part : match);
        }
        if (!last && !isHostFolder(hostDrivePath(position)))
            return fail(3);
    }
    return hostDrivePath(position);
}

// ---- Text files ------------------------------------------------------------

void TextFile::Closer::operator()(std::FILE* f) const {
    if (f)
        std::fclose(f);
}

namespace {

void openFile(TextFile& file, std::string_view dosPath, bool forWriting) {
    // Any file still open in this object is closed first. If the open then fails, the stream stays
    // empty and later operations report 103, once the first error is cleared.
    file.stream.reset();
    int error = 0;
    const std::string host = hostPath(dosPath, &error);
    if (host.empty()) {
        setIoError(error ? error : 3);
        return;
    }
    // Cleared so that a failure that sets no errno maps to the default 5 and not to a stale
    // number.
    errno = 0;
    std::FILE* stream = forWriting ? createHostFile(host) : openHostFileForReading(host);
    if (!stream) {
        setIoError(dosErrorFromErrno(errno));
        return;
    }
    file.stream.reset(stream);
    file.forWriting = forWriting;
    file.hostName = host;
    file.dosName = std::string(dosPath);
}

int nextByte(TextFile& file) {
    const int c = std::getc(file.stream.get());
    // getc returns EOF for the end and for a read error alike; only the error is recorded, as 100,
    // and callers stop in both cases.
    if (c == EOF && std::ferror(file.stream.get()))
        setIoError(100);
    return c;
}

// A text operation on a file that is not open for it.
bool unusable(const TextFile& file, bool forWriting) {
    // A pending error comes first and is left as it is. Otherwise 103 means not open, 104 not open
    // for reading and 105 not open for writing.
    if (ioErrorPending())
        return true;
    if (!file.stream) {
        setIoError(103);
        return true;
    }
    if (file.forWriting != forWriting) {
        setIoError(forWriting ? 105 : 104);
        return true;
    }
    return false;
}

}  // namespace

void openForReading(TextFile& file, std::string_view dosPath) {
    if (!ioErrorPending())
        openFile(file, dosPath, false);
    checkIoFrom(KFETCH_CALLER);
}

void createNewFile(TextFile& file, std::string_view dosPath) {
    if (!ioErrorPending())
        openFile(file, dosPath, true);
    checkIoFrom(KFETCH_CALLER);
}

std::string readLine(TextFile& file) {
    std::string line;
    if (unusable(file, false)) {
        checkIoFrom(KFETCH_CALLER);
        return line;
    }
    for (;;) {
        const int c = nextByte(file);
        if (c == EOF)
            break;
        if (c == 0x1A) {
            // Because the byte is put back, atEof stays true and further calls return empty lines.
            std::ungetc(c, file.stream.get());  // Ctrl-Z stays: the file ends there
            break;
        }
        if (c == '\r') {
            // Looks one byte past the CR: "A\r\nB" loses the LF, while in "A\rB" the B is put back
            // for the next line.
            const int after = nextByte(file);
            if (after != '\n' && after != EOF)
                std::ungetc(after, file.stream.get());
            break;
        }
        // Characters beyond 255 are still read but dropped, so the next call starts after this
        // line's end and not in its middle.
        if (line.size() < 255)
            line += static_cast<char>(c);
    }
    checkIoFrom(KFETCH_CALLER);
    return line;
}

bool atEof(TextFile& file) {
    if (unusable(file, false)) {
        checkIoFrom(KFETCH_CALLER);
        // True on an error, so that a loop reading until the end stops.
        return true;
    }
    const int c = nextByte(file);
    if (c != EOF)
        std::ungetc(c, file.stream.get());
    checkIoFrom(KFETCH_CALLER);
    return c == EOF || c == 0x1A;
}

void writeByte(TextFile& file, std::uint8_t byte) {
    if (!unusable(file, true) && std::fputc(byte, file.stream.get()) == EOF)
        setIoError(101);
    checkIoFrom(KFETCH_CALLER);
}

void writeBytes(TextFile& file, std::string_view bytes) {
    if (!unusable(file, true) && std::fwrite(bytes.data(), 1, bytes.size(), file.stream.get()) != bytes.size())
        setIoError(101);
    checkIoFrom(KFETCH_CALLER);
}

void closeFile(TextFile& file) {
    // Passing the file's own direction means that only a pending error or a missing stream can
    // stop the close.
    if (!unusable(file, file.forWriting)) {
        // Written bytes may sit in the stream's buffer until now, so a full disk can first show
        // here, as 101. release gives up ownership before fclose, so the stream is not closed a
        // second time. Only a written file that closed without failure is noted as saved.
        const bool failed = std::fclose(file.stream.release()) != 0;
        if (failed && file.forWriting)
            setIoError(101);
        else if (file.forWriting)
            noteFileSaved(file.dosName);
    }
    checkIoFrom(KFETCH_CALLER);
}

bool opensForReading(std::string_view dosPath) {
    // Without this, a file that does not open would end the run inside openForReading instead of
    // giving false.
    const IoCheckingOff unchecked;
    TextFile file;
    openForReading(file, dosPath);
    if (ioResult() != 0)
        return false;
    closeFile(file);
    // Clears whatever the close recorded, so that it does not block the caller's next text
    // operation.
    ioResult();
    return true;
}

bool entryExists(std::string_view dosPath) {
    const std::string host = hostPath(dosPath);
    // A path alone proves nothing, since hostPath also accepts a last name that does not exist.
    return !host.empty() && hostEntryExists(host);
}

bool canCreateNewFile(std::string_view dosPath) {
    const std::string host = hostPath(dosPath);
    if (host.empty())
        return false;
    const std::string folder = fs::path(host).parent_path().string();
    return isHostFolder(folder) && mayCreateInHostFolder(folder);
}

bool eraseFile(std::string_view dosPath) {
    const std::string host = hostPath(dosPath);
    return !host.empty() && removeHostFile(host);
}

}  // namespace platform
