/*
 * Opens a report file that several runs may share, and claims file names through hidden marker
 * files. openReport sees to the header and the last line end, using appendWhole, which also adds
 * later text and cuts a partial write off again. Reports and claims are held by owning pointers
 * whose deleters close the handles.
 */
#include "floor/host_files.h"

#include <windows.h>

#include <string>

#include "floor/windows/wide_text.h"

namespace kfloor {

struct ReportFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

struct NameClaim {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

bool sizeOf(HANDLE h, LONGLONG& size) {
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h, &s))
        return false;
    size = s.QuadPart;
    return true;
}

}  // namespace

void ReportFileDeleter::operator()(ReportFile* file) const {
    if (file->handle != INVALID_HANDLE_VALUE)
        CloseHandle(file->handle);
    delete file;
}

// A null file means the open failed; a file with ready false was opened, but measuring it or
// writing its header or line end failed.
OpenedReport openReport(const std::string& path, std::string_view header) {
    OpenedReport opened;
    // Not inheritable: no security attributes.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return opened;
    opened.file.reset(new ReportFile{h});
    OVERLAPPED whole{};
    // Waits for another holder, so that two runs opening a new report do not both find it empty
    // and write the header.
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    LONGLONG size = 0;
    opened.ready = sizeOf(h, size);
    if (opened.ready && size == 0) {
        opened.ready = appendWhole(*opened.file, header);
    } else if (opened.ready) {
        LARGE_INTEGER at{};
        // In a report of 120 bytes this is offset 119; when that byte is no newline, or cannot be
        // read, one is added so that the next row starts its own line.
        at.QuadPart = size - 1;
        char last = '\n';
        DWORD n = 0;
        const bool endsLine = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, &last, 1, &n, nullptr) &&
                              n == 1 && last == '\n';
        if (!endsLine)
            opened.ready = appendWhole(*opened.file, "\n");
    }
    if (locked)
        UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    return opened;
}

bool appendWhole(ReportFile& file, std::string_view text) {
    LARGE_INTEGER end{};
    // The old length is kept in end: if 30 of 80 bytes reach a 500-byte file, it is cut back to
    // 500.
    if (!SetFilePointerEx(file.handle, LARGE_INTEGER{}, &end, FILE_END))
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    if (ok)
        return true;
    // Cut the part row off again.
    LARGE_INTEGER back{};
    back.QuadPart = end.QuadPart;
    if (written > 0 && SetFilePointerEx(file.handle, back, nullptr, FILE_BEGIN))
        SetEndOfFile(file.handle);
    return false;
}

void NameClaimDeleter::operator()(NameClaim* claim) const {
    CloseHandle(claim->handle);  // the system deletes the claim with it
    delete claim;
}

Claimed claimName(const std::string& folder, const std::string& name) {
    // Windows names are without regard to case already; CREATE_NEW is the
    // atomic step, and the claim goes when its handle closes, however this
    // process ends.
    const std::string path = folder + "\\." + name + std::string(claimSuffix);
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The second value tells a name already claimed from other failures, such as a folder that
        // does not exist.
        return {nullptr,
                error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION};
    }
    return {ClaimHandle(new NameClaim{h}), false};
}

// Nothing to remove, since a claim does not outlive its handle.
void removeStaleClaims(const std::string&) {}

}  // namespace kfloor
