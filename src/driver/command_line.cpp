/*
 * Splits the command tail and turns it into run settings in a fixed order: output path, port and
 * speed, then selector, machine and delay. A value that fails its check goes to refuse, which
 * shows a numbered message and ends the run through abortRun, so the steps after a check can rely
 * on it. The message file must be bound before parseCommandLine runs, because refuse reads from
 * it. Without a selector option the parse ends early and the printer port settings stay as they
 * were.
 */
#include "driver/command_line.h"

#include <array>

#include "console/message_viewer.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "platform/files/dos_files.h"
#include "platform/watch/hex.h"
#include "platform/process/startup.h"

namespace kfetch {

RunSettings settings;

std::string cutText(std::string text) {
    if (text.size() > maxTextLength)
        text.resize(maxTextLength);
    return text;
}

namespace {

struct SelectorPorts {
    std::string_view option;
    std::uint16_t data, status, control;
};
constexpr std::array<SelectorPorts, 3> selectorPorts{{
    {"/1", 0x378, 0x379, 0x37A},
    {"/2", 0x278, 0x279, 0x27A},
    {"/3", 0x3BC, 0x3BD, 0x3BE},
}};

constexpr std::array<std::string_view, 4> portNames{"COM1:", "COM2:", "COM3:", "COM4:"};
constexpr std::array<std::string_view, 6> speedTexts{"300", "600", "1200", "2400", "4800", "9600"};
constexpr std::array<std::string_view, 8> machineNames{"M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8"};

std::string upperCased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

template <std::size_t N>
bool oneOf(const std::string& text, const std::array<std::string_view, N>& accepted) {
    for (std::string_view candidate : accepted)
        if (text == candidate)
            return true;
    return false;
}

// skipRelease true makes abortRun leave the switch box alone; false keeps the flag as it stands,
// so a run with an accepted selector still releases it.
[[noreturn]] void refuse(int message, bool skipRelease) {
    showMessage(static_cast<std::int16_t>(message));
    if (skipRelease)
        settings.skipSelectorRelease = true;
    abortRun();
}

}  // namespace

std::vector<std::string> splitCommandTail(std::string_view tail) {
    std::vector<std::string> parameters;
    std::string current;
    for (char c : tail) {
        // The cast matters where char is signed: a byte such as 0x82 would be negative there and
        // count as a separator.
        if (static_cast<unsigned char>(c) <= 0x20) {
            // A run of separators adds no empty parameter, so a parameter in the middle cannot be
            // left out.
            if (!current.empty())
                parameters.push_back(cutText(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parameters.push_back(cutText(current));
    return parameters;
}

// Works out the sign, then the base, then the digits: "-$10" gives -16, "$FFFFFFFF" gives -1,
// "12x" gives 0.
std::int32_t parseNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const bool hex = !text.empty() && text[0] == '$';
    if (hex)
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex ? platform::hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return 0;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checked after each digit, so value stays below 2^32 before the next multiplication and
        // cannot overflow 64 bits.
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    if (hex) {
        // All 32 bits are the two's-complement pattern; "-" negates it.
        const auto pattern = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    // The negative side reaches one further: -2147483648 is kept, while 2147483648 gives 0.
    if (negative)
        return value > 0x80000000ull ? 0 : static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    return value > 0x7FFFFFFFull ? 0 : static_cast<std::int32_t>(value);
}

void parseCommandLine() {
    std::vector<std::string> parameters = splitCommandTail(platform::commandTail());
    // Pads missing parameters with empty texts and drops extra ones, so indexes 0 to 5 exist.
    parameters.resize(6);

    const std::string& first = parameters[0];
    if (first == "/?" || first == "/h" || first.empty())
        refuse(usageMessage, true);

    // An empty directory: the current one is gone or cannot be named.
    std::string directory = platform::currentDirectory();
    // Taken before the backslash is added, after which directory is no longer empty.
    const bool directoryKnown = !directory.empty();
    if (directory.empty() || directory.back() != '\\')
        directory += '\\';
    const std::string joined = directory + first;
    settings.outputPath = cutText(joined);
    // A parameter cut at 255 already makes the joined text longer than that.
    settings.outputPathWhole = directoryKnown && joined.size() <= maxTextLength;

    settings.portName = parameters[1];
    settings.baudText = parameters[2].empty() ? "9600" : parameters[2];
    settings.selectorOption = parameters[3];
    settings.machineName = parameters[4];

    settings.portName = upperCased(settings.portName);
    if (!oneOf(settings.portName, portNames))
        refuse(badPortOrSpeedMessage, true);
    if (!oneOf(settings.baudText, speedTexts))
        refuse(badPortOrSpeedMessage, true);

    if (settings.selectorOption.empty())
        return;
    const SelectorPorts* chosen = nullptr;
    for (const SelectorPorts& row : selectorPorts)
        if (settings.selectorOption == row.option)
            chosen = &row;
    if (!chosen)
        refuse(badSelectorMessage, true);
    settings.lptDataPort = chosen->data;
    settings.lptStatusPort = chosen->status;
    settings.lptControlPort = chosen->control;
    // From here on abortRun releases the switch box, even when the machine name below is refused.
    settings.skipSelectorRelease = false;

    settings.machineName = upperCased(settings.machineName);
    if (!oneOf(settings.machineName, machineNames))
        refuse(badMachineMessage, false);
    for (std::size_t i = 0; i < machineNames.size(); ++i)
        if (settings.machineName == machineNames[i])
            settings.machineCode = static_cast<std::uint16_t>(7 - i);

    // Without a sixth parameter the delay set by runProgram stays; a malformed one gives 0.
    if (!parameters[5].empty())
        settings.settleDelayMs = parseNumber(parameters[5]);
}

}  // namespace kfetch
