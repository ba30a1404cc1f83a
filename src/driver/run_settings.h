// The one record of the run: the parsed command line and what follows from it.
#pragma once

#include <cstdint>
#include <string>

namespace kfetch {

struct RunSettings {
    std::string outputPath;  // current directory, a backslash, parameter 1
    // The output path names what the operator gave: the current directory
    // was known and the joined text was not cut.  False: nothing may be
    // created under outputPath.
    bool outputPathWhole = false;
    std::string portName;           // "COM1:" .. "COM4:", upper-cased
    std::string baudText;           // "300" .. "9600"
    std::string selectorOption;     // "", "/1", "/2", "/3"
    std::string machineName;        // "M1" .. "M8"
    std::uint16_t machineCode = 0;  // 7 for M1 down to 0 for M8
    std::int32_t settleDelayMs = 0;
    std::uint16_t lptDataPort = 0;
    std::uint16_t lptStatusPort = 0;
    std::uint16_t lptControlPort = 0;
    std::uint16_t uartReceivePort = 0;
    std::uint16_t uartDataPort = 0;
    std::uint16_t uartStatusPort = 0;
    bool skipSelectorRelease = false;  // true: the exit must not release the switch box
};

extern RunSettings settings;

// Texts hold at most 255 characters; a longer result is cut.
inline constexpr std::size_t maxTextLength = 255;
std::string cutText(std::string text);

}  // namespace kfetch
