#include "platform/watch/late_bytes.h"

#include <array>
#include <chrono>

#include "platform/host/devices.h"
#include "platform/watch/line_watch.h"
#include "platform/uart/uart_model.h"
#include "platform/end/run_end.h"
#include "platform/uart/io_map.h"

namespace platform {

namespace detail {
bool lateBytesWatched = false;
}

namespace {

// Looks come at most this often: a look costs a status read or two per
// line (over the bus, a round trip each).
constexpr std::chrono::milliseconds lookEvery{20};
// A look takes at most this many bytes, so that a line that never stops
// cannot hold the run; the next look takes more.
constexpr std::size_t mostBytesALook = 4096;
// The rows under the work window (rows 2 to 23) where the words stand.
constexpr int lateBytesRow = 24;

struct Line {
    unsigned emptyReads = 0;       // line status reads without a byte since the last one with
    unsigned readsBeforeByte = 0;  // empty ones before the last that showed a byte
    bool byteSeen = false;         // the line delivered a byte to the program
    bool watched = false;          // the transfer on it ended and the program no longer reads it
};

std::array<Line, 4> lines;
LateBytes seen;
bool silenceEnded = false;  // a transfer ended by its silence
bool lineWritten = false;
std::chrono::steady_clock::time_point nextLook{};

int uartIndex(std::uint16_t address) {
    for (std::size_t i = 0; i < uartBaseAddresses.size(); ++i)
        if ((address & ~7u) == uartBaseAddresses[i])
            return static_cast<int>(i);
    return -1;
}

bool showsByte(std::uint8_t status) { return status != nothingAnswers && (status & lineDataReady) != 0; }

std::chrono::steady_clock::time_point now() {
    Clock* clock = devices().clock;
    return clock ? clock->now() : std::chrono::steady_clock::now();
}

void updateWatched() {
    detail::lateBytesWatched = false;
    for (const Line& line : lines)
        detail::lateBytesWatched = detail::lateBytesWatched || line.watched;
}

std::string bytesText(const LateBytes& s) {
    return std::string(s.overrun ? "at least " : "") + std::to_string(s.count) +
           (s.count == 1 ? " more byte" : " more bytes");
}

// Takes what waits in the UART at `base`, through the backend (the program
// does not see these accesses; the trace notes what they found).
void takeWaiting(PortBackend& ports, std::uint16_t base) {
    std::size_t taken = 0;
    while (taken < mostBytesALook) {
        const std::uint8_t status = ports.in(static_cast<std::uint16_t>(base + lineStatusOffset));
        if (!showsByte(status))
            break;
        if (status & lineOverrun)
            seen.overrun = true;
        ports.in(base);
        ++taken;
    }
    seen.count += taken;
    if (taken > 0 && hostEventsTraced())
        noteHostEvent("COM" + std::to_string(uartIndex(base) + 1) + ": " + std::to_string(taken) +
                      " bytes after the line fell silent, not read by the program");
}

void look() {
    if (PortBackend* ports = devices().ports)
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].watched)
                takeWaiting(*ports, uartBaseAddresses[i]);
}

}  // namespace

// Kept there: a clear of the whole screen takes them; the next look puts them back.
std::optional<LateBytesRows> lateBytesRows() {
    Display* display = devices().display;
    if (seen.count == 0 || seen.savedFile.empty() || (display && display->plainLines()))
        return std::nullopt;
    return LateBytesRows{lateBytesRow, "The machine sent " + bytesText(seen) + " after the line fell silent:",
                         seen.savedFile + " holds only the first part of the program."};
}

void noteUartAccess(std::uint16_t address, bool write) {
    const int index = uartIndex(address);
    if (index < 0)
        return;
    Line& line = lines[static_cast<std::size_t>(index)];
    if (line.watched) {
        // The program is at the line again: that was no end of a transfer.
        line.watched = false;
        seen = LateBytes{};
        updateWatched();
    }
    if (write || (address & 7u) != 0 || !line.byteSeen)
        return;
    // The read that ends the transfer: after the silence, or of a byte
    // that the last status read of the silence showed, which the program
    // then keeps nowhere.
    const bool afterSilence = line.emptyReads >= silentStatusReads;
    const bool droppedByte = line.emptyReads == 0 && line.readsBeforeByte == silentStatusReads - 1;
    if (!afterSilence && !droppedByte)
        return;
    line.emptyReads = 0;
    line.readsBeforeByte = 0;
    seen = LateBytes{};
    seen.count = droppedByte ? 1 : 0;
    line.watched = true;
    silenceEnded = true;
    updateWatched();
}

void noteLineStatus(std::uint16_t address, std::uint8_t status) {
    const int index = uartIndex(address);
    if (index < 0)
        return;
    Line& line = lines[static_cast<std::size_t>(index)];
    if (showsByte(status)) {
        line.readsBeforeByte = line.emptyReads;
        line.emptyReads = 0;
        line.byteSeen = true;
    } else if (line.emptyReads < silentStatusReads) {
        ++line.emptyReads;
    }
}

void noteFileSaved(std::string_view dosPath) {
    if (silenceEnded)
        seen.savedFile = std::string(dosPath);
}

void detail::lookForLateBytes() {
    const auto at = now();
    if (at >= nextLook) {
        nextLook = at + lookEvery;
        look();
    }
}

void showLateBytes() {
    if (detail::lateBytesWatched)
        look();
    const std::string line = incompleteLine(seen);
    if (line.empty())
        return;
    Display* display = devices().display;
    if (display && display->plainLines()) {
        display->text("The machine sent " + bytesText(seen) + " after the line fell silent:");
        display->lineBreak();
        display->text(seen.savedFile + " holds only the first part of the program.");
        display->lineBreak();
    }
    noteHostEvent(line.substr(errorLinePrefix.size()));
}

std::string takeLateBytesLine() {
    std::string line = incompleteLine(seen);
    if (line.empty() || lineWritten)
        return {};
    lineWritten = true;
    return line;
}

LateBytes lateBytesSeen() { return seen; }

std::string incompleteLine(const LateBytes& s) {
    if (s.count == 0 || s.savedFile.empty())
        return {};
    return std::string(errorLinePrefix) + "incomplete: " + bytesText(s) + " came after the line fell silent; " +
           s.savedFile + " holds only the first part of the program";
}

void resetLateBytes() {
    lines = {};
    seen = LateBytes{};
    silenceEnded = false;
    lineWritten = false;
    nextLook = {};
    updateWatched();
}

}  // namespace platform
