// The command line on arbitrary arguments: the split into parameters, the
// number rule and the whole parse with the output path built from the
// current directory, against the shipped message file.
//
// Input: the current directory's depth below drive C (1 byte, low two bits),
// then the command tail.

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/message_viewer.h"
#include "driver/command_line.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "fuzz_input.h"
#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/process/startup.h"
#include "support/fake_platform.h"

namespace {

using fuzz::require;

// Folders the run may start in; the long names make the output path longer
// than a text can hold.
const std::array<std::string, 3> folderNames{"Work", std::string(120, 'D'), std::string(200, 'x')};

void checkSplit(std::string_view tail) {
    const std::vector<std::string> parameters = kfetch::splitCommandTail(tail);
    std::string joined;
    bool cut = false;
    for (const std::string& p : parameters) {
        require(!p.empty() && p.size() <= kfetch::maxTextLength, "a parameter is empty or too long");
        for (char c : p)
            require(static_cast<unsigned char>(c) > 0x20, "a parameter holds a separator");
        cut = cut || p.size() == kfetch::maxTextLength;
        joined += p;
    }
    if (!cut) {
        std::string kept;
        for (char c : tail)
            if (static_cast<unsigned char>(c) > 0x20)
                kept += c;
        require(joined == kept, "the split lost or added characters");
    }
}

void checkNumber(std::string_view text) {
    const std::int32_t value = kfetch::parseNumber(text);
    // Every value reads back from its decimal text.
    require(kfetch::parseNumber(std::to_string(value)) == value, "a number does not read back from its decimal text");
    // Plain decimal text in range means what it says.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);  // one sign only: "+" and a digit
        if (digits.empty() || digits[0] < '0' || digits[0] > '9')
            return;
    }
    std::int64_t expected = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    if (error == std::errc{} && end == digits.data() + digits.size() && expected >= INT32_MIN && expected <= INT32_MAX)
        require(value == expected, "a decimal number in range was misread");
}

void checkSettings(const std::string& directory) {
    const kfetch::RunSettings& s = kfetch::settings;
    require(s.outputPath.size() <= kfetch::maxTextLength, "the output path is too long");
    const std::string prefix = directory.size() < s.outputPath.size() ? directory : s.outputPath;
    require(s.outputPath.compare(0, prefix.size(), prefix) == 0,
            "the output path does not start at the current directory");
    require(s.portName.size() == 5 && s.portName.compare(0, 3, "COM") == 0, "a bad port was accepted");
    require(!s.selectorOption.empty() || s.skipSelectorRelease, "no switch box, but the exit would release one");
    if (!s.selectorOption.empty())
        require(s.machineCode <= 7 && s.lptStatusPort == s.lptDataPort + 1 && s.lptControlPort == s.lptDataPort + 2,
                "the switch box settings do not fit together");
    // The output path never leaves drive C.
    const std::string host = platform::hostPath(s.outputPath);
    const std::string& root = platform::driveC();
    require(host.empty() ||
                (host.compare(0, root.size(), root) == 0 && (host.size() == root.size() || host[root.size()] == '/')),
            "the output path leads out of drive C");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const unsigned depth = in.byte() & 3;
    const std::string tail = in.rest();

    checkSplit(tail);
    checkNumber(tail);
    for (const std::string& p : kfetch::splitCommandTail(tail))
        checkNumber(p);

    fake::FakePlatform fake;
    fake.installMessageFile();
    std::filesystem::path here = fake.driveC;
    for (unsigned i = 0; i < depth; ++i)
        here /= folderNames[i];
    std::filesystem::create_directories(here);
    std::filesystem::current_path(here);

    platform::disableBreakKey();
    kfetch::settings = kfetch::RunSettings{};
    kfetch::settings.skipSelectorRelease = true;
    kfetch::settings.settleDelayMs = 200;
    kfetch::bindMessageFile(kfetch::messageFileName);
    platform::setCommandTail(tail);
    fake.typeKeys(std::string(fake.readFile("Korvo/Khelp.txt").size() / kfetch::linesPerPage + 3, ' '));
    const std::string directory = platform::currentDirectory();

    try {
        kfetch::parseCommandLine();
    } catch (const fake::ProcessEnded& end) {
        require(end.status == 1, "a refused command line ended with a status other than 1");
        return 0;
    }
    checkSettings(directory);
    return 0;
}
