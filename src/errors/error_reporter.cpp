/*
 * Writes a one-line message when the process ends with an error address set. installErrorReporter
 * saves the routine found in the exit hook and puts reportRunError in its place; reportRunError
 * puts the saved one back, so the chain goes on. Nothing is written when segment and offset are
 * both 0.
 */
#include "errors/error_reporter.h"

#include <cstdint>
#include <string_view>

#include "errors/run_error_texts.h"
#include "platform/watch/hex.h"
#include "platform/process/process.h"

namespace kfetch {

namespace {

// The hook's routine from before installation; empty in this program.
platform::ExitProc savedExitHook = nullptr;

void writeText(std::string_view text) {
    for (char c : text)
        platform::directConsoleOut(static_cast<std::uint8_t>(c));
}

void writeDigit(unsigned digit) {
    platform::directConsoleOut(static_cast<std::uint8_t>(platform::hexDigitChar(digit)));
}

// 1 to 3 digits, no leading zeros.
void writeDecimal(std::uint8_t value) {
    const unsigned hundreds = value / 100;
    const unsigned tens = value / 10 % 10;
    if (hundreds != 0)
        writeDigit(hundreds);
    if (tens != 0 || hundreds != 0)
        writeDigit(tens);
    writeDigit(value % 10);
}

// Four upper-case digits, leading zeros included.
void writeHexWord(std::uint16_t value) {
    // Passes the whole shifted value: for 0x1A2B the second call gets 0x1A, so hexDigitChar has to
    // use the low four bits.
    for (int shift = 12; shift >= 0; shift -= 4)
        writeDigit(value >> shift);
}

}  // namespace

void installErrorReporter() {
    savedExitHook = platform::exitHook();
    platform::setExitHook(reportRunError);
}

void reportRunError() {
    const platform::ErrorAddress address = platform::errorAddress();
    if (address.segment != 0 || address.offset != 0) {
        const auto code = static_cast<std::uint8_t>(platform::exitCode() & 0xFF);
        writeText("Dremo runtime error ");
        writeDecimal(code);
        writeText(" (");
        writeText(runErrorTexts[code]);
        writeText(") at ");
        writeHexWord(address.segment);
        writeText(":");
        writeHexWord(address.offset);
        writeText(".\r\n");
        // Cleared so that a routine later in the chain finds no error left to report.
        platform::setErrorAddress({0, 0});
    }
    platform::setExitHook(savedExitHook);
}

}  // namespace kfetch
