// The host side of DOS files on Windows: drive letters are the real drives,
// drive C the folder that KFETCH_DRIVE_C names (else the real C:).  Names
// are matched without regard to case by Windows itself.  Paths are in the
// ANSI code page, as std::filesystem gives them to the PC's file services.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/host/host_files.h"

namespace platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// errno for the last Win32 failure, as the Linux host's calls would set it.
int errnoOfLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_CRC: return EIO;
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EACCES;
    }
}

// The last name of a path is one of the devices that Windows finds in
// every folder (CON, NUL, COM1, LPT1 ...; an extension does not help).
bool namesReservedDevice(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1]) && path[start - 1] != ':')
        --start;
    std::string base = path.substr(start);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.'))
        base.pop_back();
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 4> plainDeviceNames{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plainDeviceNames.begin(), plainDeviceNames.end(), base) != plainDeviceNames.end() ||
        base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' && base[3] <= '9';
}

// A path for the wide calls.  A drive path of MAX_PATH characters or more
// (drive C a folder deep down, and a DOS path of up to 255 below it) gets
// the "\\?\" prefix, which lifts Windows' limit; shorter ones stay as they
// are, so that Windows still treats their names as it always does.
std::wstring widePath(const std::string& path) {
    std::wstring wide;
    const int size = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (size > 0) {
        wide.resize(static_cast<std::size_t>(size));
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
    }
    if (wide.size() >= MAX_PATH && wide.size() > 2 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) {
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        wide.insert(0, L"\\\\?\\");
    }
    return wide;
}

std::string narrowName(const wchar_t* name) {
    const int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string narrow(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, name, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widePath(path).c_str()); }

// A C stream on an open handle, which it then owns; null (handle closed,
// errno set) on failure.
std::FILE* streamOn(HANDLE handle, int flags, const char* mode) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOfLastError();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (!stream) {
        const int err = errno;
        _close(fd);
        errno = err;
    }
    return stream;
}

// The names of a path below its drive ("X:\a\b" -> a, b).
std::vector<std::string> namesBelow(std::string_view path) { return splitHostPath(path, "\\/"); }

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

bool hostDriveExists(char drive) {
    if (drive == 'C')
        return !driveC().empty();
    if (drive < 'A' || drive > 'Z')
        return false;
    return (GetLogicalDrives() >> (drive - 'A')) & 1u;
}

std::optional<DrivePosition> hostCurrentPosition() {
    std::array<char, MAX_PATH + 1> buffer{};
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size())
        return std::nullopt;
    const std::string cwd(buffer.data(), length);
    if (!hasDriveLetter(cwd))
        return std::nullopt;  // a network path: no drive letter to show it on
    const std::vector<std::string> here = namesBelow(std::string_view(cwd).substr(2));
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(cwd[0])));
    if (hasDriveLetter(driveC())) {
        const char rootDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(driveC()[0])));
        const std::vector<std::string> root = namesBelow(std::string_view(driveC()).substr(2));
        if (rootDrive == drive && here.size() >= root.size() &&
            std::equal(root.begin(), root.end(), here.begin(), sameName))
            return DrivePosition{'C', {here.begin() + static_cast<long>(root.size()), here.end()}};
    }
    // The real drive C stands behind the folder that KFETCH_DRIVE_C maps.
    if (drive == 'C')
        return std::nullopt;
    return DrivePosition{drive, here};
}

std::string hostDrivePath(const DrivePosition& position) {
    std::string path = position.drive == 'C' ? driveC() : std::string(1, position.drive) + ":";
    for (const std::string& name : position.names) {
        if (path.empty() || !isSeparator(path.back()))
            path += '\\';
        path += name;
    }
    if (path.size() == 2 && path[1] == ':')
        path += '\\';
    return path;
}

bool isHostFolder(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string matchHostName(const std::string& directory, const std::string& name) {
    // Windows matches names without regard to case already; wildcards and
    // device names are never entries.
    if (name.empty() || name.find_first_of("*?") != std::string::npos)
        return {};
    const std::string full = directory + "\\" + name;
    if (namesReservedDevice(full))
        return {};
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(widePath(full).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    const std::string longName = narrowName(found.cFileName);
    const std::string shortName = narrowName(found.cAlternateFileName);
    // An exact match keeps the name as given (a short 8.3 name too).
    if (name == longName || (!shortName.empty() && sameName(name, shortName)))
        return name;
    return longName;
}

std::FILE* openHostFileForReading(const std::string& path) {
    // A folder or a device is refused before it is opened.
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = errnoOfLastError();
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_DEVICE) || namesReservedDevice(path)) {
        errno = EACCES;
        return nullptr;
    }
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        errno = EACCES;
        return nullptr;
    }
    return streamOn(handle, _O_RDONLY, "rb");
}

std::FILE* createHostFile(const std::string& path) {
    if (namesReservedDevice(path)) {
        errno = EEXIST;
        return nullptr;
    }
    // CREATE_NEW: nothing already at the name, a link included, is opened.
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return streamOn(handle, _O_WRONLY, "wb");
}

bool hostEntryExists(const std::string& path) {
    return namesReservedDevice(path) || attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool mayCreateInHostFolder(const std::string& folder) {
    // Windows says it only at a creation (access lists, a read-only medium
    // or share): a file of a name of the run's own is created there and
    // deleted at its close, so that nothing is left behind.  A name that
    // is taken already is not touched; the next one is tried.
    if (!isHostFolder(folder))
        return false;
    std::string base = folder;
    if (!base.empty() && !isSeparator(base.back()) && base.back() != ':')
        base += '\\';
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const std::string probe =
            base + "~kfetch-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        const HANDLE handle =
            CreateFileW(widePath(probe).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    errno = errnoOfLastError();
    return false;
}

bool removeHostFile(const std::string& path) {
    if (DeleteFileW(widePath(path).c_str()))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace platform
