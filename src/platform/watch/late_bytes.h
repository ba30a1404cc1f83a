// Bytes a line delivers after the transfer on it ended: the sign of a
// program that was cut.
//
// The transfer ends when the program's line status reads have found no
// byte silentStatusReads times in a row and it takes the receive register
// one last time.  From then on the program does not read that line again,
// but the run still holds it (the file is written, the tones, the prompt,
// the closing wait).  A byte that comes on it meanwhile means the machine
// was still sending after a pause longer than the silence: the file holds
// only the first part of the program.  The platform looks at the line while
// the program waits (the bytes wait in the host's buffer, or in the far
// end's UART, meanwhile), takes what came, and once a file was saved after
// the silence it tells the operator: two rows at the foot of the screen (24
// and 25, below the work window) while the run goes on, the same words in
// plain mode at the end, and one line on standard error at the end:
//   kfetch: incomplete: 12 more bytes came after the line fell silent; OUT.TXT holds only the first part of the program
// The file is left as it is, for inspection; the exit status stays the
// program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class PortBackend;

// Empty line status reads in a row that end a transfer (its idle limit).
inline constexpr unsigned silentStatusReads = 32700;

namespace detail {
extern bool lateBytesWatched;
void lookForLateBytes();
}  // namespace detail

// Every program access to a port, before the backend answers it
// (ports.cpp): the receive register read that ends a silence starts the
// watch on that line (a byte that the silence's last status read showed is
// one after it: the program takes it and keeps it nowhere); any later
// access of the program to the line ends the watch and forgets what it saw.
void noteUartAccess(std::uint16_t address, bool write);
// Every line status value the program read.
void noteLineStatus(std::uint16_t address, std::uint8_t status);
// A file created new and closed whole, by the DOS path it was created at.
void noteFileSaved(std::string_view dosPath);

// Where the program waits (delays, key tests): a look at the watched lines,
// at most every few milliseconds, and true while a line is watched (the
// console then shows lateBytesRows).  Nothing but a test of a flag otherwise.
inline bool watchForLateBytes() {
    if (!detail::lateBytesWatched)
        return false;
    detail::lookForLateBytes();
    return true;
}

// The two rows at the foot of the screen (24 and 25, below the work window)
// that tell of bytes after the silence, kept there while there is something
// to tell and the display is a screen: the console draws them.
struct LateBytesRows {
    int firstRow = 0;
    std::string first;
    std::string second;
};
std::optional<LateBytesRows> lateBytesRows();

// The end of the run: a last look and, in plain mode, the words as two
// lines (on a screen the console shows lateBytesRows) before the display
// closes; then, once it has closed, the line for standard error (code page
// 437), given once, empty otherwise.
void showLateBytes();
std::string takeLateBytesLine();

// What was seen so far (for tests): bytes after the silence, whether the
// line lost some of them (an overrun: there were more), and the file saved
// after the silence.
struct LateBytes {
    std::size_t count = 0;
    bool overrun = false;
    std::string savedFile;
};
LateBytes lateBytesSeen();

// The words for `seen`, or empty when there is nothing to tell: no byte, or
// no file saved after the silence.
std::string incompleteLine(const LateBytes& seen);

void resetLateBytes();

}  // namespace platform
