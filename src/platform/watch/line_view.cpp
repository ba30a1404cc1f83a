/*
 * Builds a picture of the serial line and the switch box from single port accesses and puts it
 * into words. observeAccess is the one function here that changes a LineView; the others read it
 * and keep no state of their own. The register name of an access depends on the line control value
 * in force before it, so a caller asks registerName first and then hands the access to
 * observeAccess. The row texts pass through fitRow, which picks the most detailed wording that
 * fits the terminal line.
 */
#include "platform/watch/line_view.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/uart/uart_model.h"
#include "platform/end/run_end.h"
#include "platform/uart/io_map.h"

namespace platform {

namespace {

// While this line control bit is set, offsets 0 and 1 reach the divisor instead of the data and
// interrupt enable registers.
constexpr std::uint8_t divisorLatch = 0x80;
// Written to the data register of the port that holds the selection, this value ends it.
constexpr std::uint8_t boxIdleCode = 0x10;
// Data values below this select a machine, counted downwards: 0 is machine 8, 7 is machine 1.
constexpr unsigned boxMachines = 8;

// Clearing the low three bits maps all eight registers to their base: 0x3FD gives 0x3F8.
int uartAt(std::uint16_t address) {
    for (std::size_t i = 0; i < uartBaseAddresses.size(); ++i)
        if ((address & ~7u) == uartBaseAddresses[i])
            return static_cast<int>(i);
    return -1;
}

// A printer port has only three registers here, so a range test stands in for the mask.
int printerAt(std::uint16_t address) {
    for (std::size_t i = 0; i < printerBaseAddresses.size(); ++i)
        if (address >= printerBaseAddresses[i] && address <= printerBaseAddresses[i] + 2)
            return static_cast<int>(i);
    return -1;
}

// Times in the wrong order give 0, so no text shows a negative duration.
double secondsBetween(LineTime from, LineTime to) {
    return to > from ? std::chrono::duration<double>(to - from).count() : 0.0;
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string whole(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string bytesText(unsigned long bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// Kinds with a zero count are left out: 2 parity and 1 overrun give "2 parity, 1 overrun".
std::string errorsText(const LineErrorCounts& e) {
    if (e == LineErrorCounts{})
        return "none";
    std::string text;
    auto add = [&](unsigned count, std::string_view kind) {
        if (count == 0)
            return;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + std::string(kind);
    };
    add(e.parity, "parity");
    add(e.framing, "framing");
    add(e.overrun, "overrun");
    return text;
}

// Empty for fewer than two bytes or no elapsed time, which also keeps the division from a zero
// divisor. Callers leave the rate out then. 960 bytes in 2 s give "480 B/s".
std::string rateText(const LineView& view, LineTime end) {
    const double seconds = secondsBetween(view.firstByte, end);
    if (view.bytes < 2 || seconds <= 0)
        return "";
    return whole(static_cast<double>(view.bytes) / seconds) + " B/s";
}

// Port, device and box: the part of the row that does not change with time.
// The row is one line of the terminal: it never takes more columns.
constexpr std::size_t rowColumns = 80;
constexpr std::string_view elided = "...";

// The set-up and then one of `rests` (each part after " | "), in the row's
// columns: the first of them (the most detailed first) that fits whole;
// else the last, showing the device's start only ("..." for the rest), or
// no device at all, and cut where even that does not fit.
std::string fitRow(const LineView& view, std::initializer_list<std::string> rests) {
    const std::string device = view.line >= 0 ? view.uarts[static_cast<std::size_t>(view.line)].device : std::string();
    std::string box;
    if (view.boxPort >= 0)
        box = " | LPT" + std::to_string(view.boxPort + 1) + " M" + std::to_string(view.machine);
    // `rests` must hold at least one entry, since its last one is the fallback.
    const std::string& last = *(rests.end() - 1);
    const auto joined = [&](const std::string& shown, const std::string& rest) {
        return portText(view) + (shown.empty() ? "" : " " + shown) + box + rest;
    };
    for (const std::string& rest : rests)
        if (std::string text = joined(device, rest); text.size() <= rowColumns)
            return text;
    // The loop has just found this same text too long, so the difference is at least 1 and cannot
    // wrap.
    const std::size_t over = joined(device, last).size() - rowColumns;
    // With 5 columns too many, a 20-character device keeps 20 - 5 - 3 = 12 characters plus "...",
    // which fills the row exactly. The test leaves at least four characters of the name; a shorter
    // rest is dropped altogether.
    if (device.size() > over + 2 * elided.size())
        return joined(device.substr(0, device.size() - over - elided.size()) + std::string(elided), last);
    std::string text = joined("", last);
    if (text.size() > rowColumns)
        text.resize(rowColumns);
    return text;
}

}  // namespace

void observeAccess(LineView& view, bool write, std::uint16_t address, std::uint8_t value, LineTime at) {
    if (const int index = uartAt(address); index >= 0) {
        UartSeen& uart = view.uarts[static_cast<std::size_t>(index)];
        const unsigned offset = address & 7u;
        // Taken from the line control value before this access, which decides what offsets 0 and 1
        // mean.
        const bool latch = (uart.lineControl & divisorLatch) != 0;
        if (write) {
            if (offset == 3) {
                uart.lineControl = value;
            } else if (latch && offset <= 1) {
                (offset == 0 ? uart.divisorLow : uart.divisorHigh) = value;
                // Either half sets this, so between the two writes portText combines the new half
                // with the old one.
                uart.programmed = true;
            }
            return;
        }
        if (offset == 5) {
            // Moving to another UART changes only `line`: the first poll time, byte count and
            // errors run on across all of them.
            if (view.line != index || !view.polled) {
                view.line = index;
                if (!view.polled)
                    view.firstPoll = at;
                view.polled = true;
            }
            // The no-answer value is ruled out first, because its bits are no line status.
            uart.byteWaiting = value != nothingAnswers && (value & lineDataReady) != 0;
            if (value != nothingAnswers) {
                // Each comparison adds 0 or 1, so the counts are status reads that showed the
                // error.
                view.errors.parity += (value & lineParityError) != 0;
                view.errors.framing += (value & lineFramingError) != 0;
                view.errors.overrun += (value & lineOverrun) != 0;
            }
        } else if (offset == 0 && !latch && uart.byteWaiting) {
            // One status that showed a byte pays for one counted read. Reading the register again
            // without a new status adds nothing.
            uart.byteWaiting = false;
            if (view.bytes == 0)
                view.firstByte = at;
            ++view.bytes;
            view.lastByte = at;
        }
        return;
    }
    // Only writes to the data register select a machine; status and control accesses pass without
    // effect.
    if (const int index = printerAt(address);
        index >= 0 && write && address == printerBaseAddresses[static_cast<std::size_t>(index)]) {
        if (value < boxMachines) {
            view.boxPort = index;
            view.machine = static_cast<int>(boxMachines - value);
        } else if (value == boxIdleCode && view.boxPort == index) {
            // The idle code on another printer port leaves the current selection alone.
            view.boxPort = -1;
            view.machine = 0;
        }
    }
}

LinePhase linePhase(const LineView& view, LineTime now) {
    if (!view.polled)
        return LinePhase::idle;
    if (view.bytes == 0)
        return LinePhase::waiting;
    // A byte after a silence moves lastByte on, so the phase goes back to receiving.
    return now - view.lastByte >= lineSilentAfter ? LinePhase::silent : LinePhase::receiving;
}

std::string registerName(const LineView& view, bool write, std::uint16_t address) {
    if (const int index = uartAt(address); index >= 0) {
        static constexpr std::array<std::string_view, 8> reads{"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
        // Reads and writes differ at offset 0 (RBR, THR) and offset 2 (IIR, FCR).
        static constexpr std::array<std::string_view, 8> writes{"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
        const unsigned offset = address & 7u;
        std::string_view name = write ? writes[offset] : reads[offset];
        if ((view.uarts[static_cast<std::size_t>(index)].lineControl & divisorLatch) && offset <= 1)
            name = offset == 0 ? "DLL" : "DLM";
        return "COM" + std::to_string(index + 1) + "." + std::string(name);
    }
    if (const int index = printerAt(address); index >= 0) {
        static constexpr std::array<std::string_view, 3> names{"DATA", "STATUS", "CTRL"};
        // printerAt accepts no address past base + 2, which keeps this index within the three
        // names.
        return "LPT" + std::to_string(index + 1) + "." +
               std::string(names[address - printerBaseAddresses[static_cast<std::size_t>(index)]]);
    }
    return "";
}

std::string portText(const LineView& view) {
    if (view.line < 0)
        return "";
    const UartSeen& uart = view.uarts[static_cast<std::size_t>(view.line)];
    std::string text = "COM" + std::to_string(view.line + 1);
    if (!uart.programmed)
        return text;
    // Indexed by line control bits 4 and 5, and used only when bit 3 turns parity on.
    static constexpr std::array<char, 4> parities{'O', 'E', 'M', 'S'};
    const std::uint8_t control = uart.lineControl;
    const auto divisor = static_cast<std::uint16_t>(uart.divisorHigh << 8 | uart.divisorLow);
    // Line control 0x0A with divisor 12 gives "9600 7O1": the low bits 2 make 5 + 2 data bits, bit
    // 3 is set with parity index 0, and bit 2 is clear.
    text += ": " + std::to_string(standardSpeed(divisor)) + " " + std::to_string(5 + (control & 0x03));
    text += (control & 0x08) ? parities[(control >> 4) & 0x03] : 'N';
    text += (control & 0x04) ? '2' : '1';
    return text;
}

std::string statusText(const LineView& view, LineTime now) {
    const std::string errors =
        view.errors != LineErrorCounts{} ? " | line errors: " + errorsText(view.errors) : std::string();
    switch (linePhase(view, now)) {
    case LinePhase::idle: return fitRow(view, {errors});
    case LinePhase::waiting:
        return fitRow(view,
                      {" | waiting for the machine " + whole(secondsBetween(view.firstPoll, now)) + " s" + errors});
    case LinePhase::receiving: {
        const std::string received = " | receiving " + bytesText(view.bytes);
        const std::string since = ", " + oneDecimal(secondsBetween(view.firstByte, now)) + " s";
        const std::string rate = rateText(view, now);
        // The rate is the first thing to go when the row is too long; the elapsed time stays.
        return fitRow(view, {received + (rate.empty() ? "" : ", " + rate) + since + errors, received + since + errors});
    }
    // The silent text is returned below the switch, so that every path ends in a return.
    case LinePhase::silent: break;
    }
    return fitRow(view, {" | line silent " + whole(secondsBetween(view.lastByte, now)) + " s, " +
                         bytesText(view.bytes) + errors});
}

// The count is every byte the line brought, the machine's answer to the
// wake-up among them, not the bytes the program saved: the row says so.
// What does not fit the row's columns goes, the times first.
std::string finalStatusText(const LineView& view, LineTime now) {
    if (!view.polled)
        return fitRow(view, {""});
    const std::string end = " | end: " + bytesText(view.bytes) + " from the line";
    // Unlike the running row, the final one names the errors even when there are none.
    const std::string errors = " | line errors: " + errorsText(view.errors);
    const std::string run = ", run " + oneDecimal(secondsBetween(view.firstPoll, now)) + " s";
    std::string timed = end;
    if (view.bytes > 0) {
        // Measured from first to last byte, so the silence at the end does not lower the rate:
        // 1200 bytes in 2.5 s show as 480 B/s. The run time counts from the first status read.
        timed += " in " + oneDecimal(secondsBetween(view.firstByte, view.lastByte)) + " s";
        if (const std::string rate = rateText(view, view.lastByte); !rate.empty())
            timed += " (" + rate + ")";
    }
    // The byte timing goes first, then the run time; the count and the errors are in every choice.
    return fitRow(view, {timed + run + errors, end + run + errors, end + errors});
}

std::string summaryLine(const LineView& view, LineTime now) {
    if (!view.polled)
        return "";
    std::string port = portText(view);
    // `polled` is set together with `line`, so after the test above the index is not negative.
    const std::string& device = view.uarts[static_cast<std::size_t>(view.line)].device;
    if (!device.empty())
        port += " " + device;
    return std::string(errorLinePrefix) + port + ": " + bytesText(view.bytes) + " received in " +
           oneDecimal(secondsBetween(view.firstPoll, now)) + " s, line errors: " + errorsText(view.errors);
}

}  // namespace platform
