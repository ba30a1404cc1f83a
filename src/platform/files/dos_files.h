// DOS-style drives, paths and text files on the host, with the one sticky
// I/O error state that every text operation honours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- I/O error state -------------------------------------------------------
// While the state is set, every text operation (files and console output)
// does nothing.  With automatic checking on (the default) an operation that
// leaves the state set ends the run as a run-time error of that number.
int ioResult();             // reads the state and clears it
void setIoError(int code);  // records a failure (first one wins)
bool ioErrorPending();
void checkIo();  // automatic checking after an operation
// The same, reporting the run-time error at the program's call site.
void checkIoFrom(std::uintptr_t codeAddress);
// The start value: no error, checking on (used when devices are installed).
void resetIoState();

// Turns automatic checking off for a scope: the call sites that read the state.
class IoCheckingOff {
public:
    IoCheckingOff();
    ~IoCheckingOff();
    IoCheckingOff(const IoCheckingOff&) = delete;
    IoCheckingOff& operator=(const IoCheckingOff&) = delete;

private:
    bool saved_;
};
bool ioCheckingOn();

// ---- Drives and paths ----------------------------------------------------
// C: is a host directory; the host says which other drives there are (on
// Linux Z:, the host's root).  A relative folder is taken from the current
// directory; false (drive C unchanged) when that is gone.
bool setDriveC(const std::string& hostDirectory);
const std::string& driveC();

// The names of a host path, between any of `separators` (doubled and
// trailing separators give no empty names): for the hosts' drive positions.
std::vector<std::string> splitHostPath(std::string_view path, std::string_view separators);

// Current directory as DOS shows it: "C:\WORK", or "C:\" at a drive's root.
// Empty when there is none that a DOS path can name: the folder was removed,
// or a name in it holds a character that DOS names cannot hold.
std::string currentDirectory();

// Whether a DOS name can hold the host name: no separator (\ or /), no
// ':', none of " * < > ? | and no control character.
bool fitsDosName(std::string_view name);

// Host path for a DOS path, each existing name matched without regard to
// case; a name that does not exist keeps its spelling.  Empty, with DOS
// error 3 in `error`, when the path names no host path exactly: an unknown
// drive, a ':' after the drive, an empty name (two separators in a row, a
// separator at the end), a name that fitsDosName refuses, a folder on the
// way that does not exist or is no folder, or a relative path while there
// is no current directory.
std::string hostPath(std::string_view dosPath, int* error = nullptr);

// ---- Text files ------------------------------------------------------------
struct TextFile {
    struct Closer {
        void operator()(std::FILE* f) const;
    };
    std::unique_ptr<std::FILE, Closer> stream;
    bool forWriting = false;
    std::string hostName;
    std::string dosName;  // the DOS path it was opened by
};

// Opens a regular file; anything else (a folder, a FIFO, a device) fails
// with error 5 without being opened, so that no open can hang.
void openForReading(TextFile& file, std::string_view dosPath);
// Creates a new file.  An entry of any kind already at the name (a symbolic
// link too, dangling or not) is never followed or emptied: error 80.
void createNewFile(TextFile& file, std::string_view dosPath);
// One line: CR ends it, an LF right after the CR belongs to the line end, any
// other LF is text; Ctrl-Z ends the file; at most 255 characters are kept.
std::string readLine(TextFile& file);
bool atEof(TextFile& file);
void writeByte(TextFile& file, std::uint8_t byte);
void writeBytes(TextFile& file, std::string_view bytes);
void closeFile(TextFile& file);
// Whether the file opens for reading; it is closed again at once, a failing
// close is ignored, and the I/O error state is left clear.
bool opensForReading(std::string_view dosPath);
// Whether any directory entry stands at the DOS path: a file whatever its
// permissions, a symbolic link (dangling or not), a folder, a FIFO, a
// device.  It is looked up, never opened.  False when the path names no
// host path (see hostPath) or the entry cannot be looked up.
bool entryExists(std::string_view dosPath);
// Whether createNewFile could make a file at the DOS path: it names a host
// path, and its folder is one the run may create files in.  Nothing is
// created; an entry already at the name is createNewFile's error 80.
bool canCreateNewFile(std::string_view dosPath);
// Removes a file by its DOS path; true when it is gone.
bool eraseFile(std::string_view dosPath);

// DOS error number for a host errno.
int dosErrorFromErrno(int err);

}  // namespace platform
