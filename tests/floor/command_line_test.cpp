// The Windows host's quoting of kfetch's command line (no Windows header in
// it, so it is checked here too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floor/windows/command_line.h"

namespace {

TEST(WindowsCommandLine, QuotesSoThatTheRuntimeSplitsItBack) {
    // (argument, as written on the command line)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"M3-20261224-020304.TXT", "M3-20261224-020304.TXT"},
        {"COM1:", "COM1:"},
        {"/1", "/1"},
        {"", "\"\""},
        {"C:\\Program Files\\kfetch\\kfetch.exe", "\"C:\\Program Files\\kfetch\\kfetch.exe\""},
        {"C:\\a b\\", "\"C:\\a b\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [arg, written] : cases)
        EXPECT_EQ(kfloor::quoteArgument(arg), written) << arg;
    EXPECT_EQ(kfloor::commandLine({"C:\\k f\\kfetch.exe", "OUT.TXT", "COM1:", "9600"}),
              "\"C:\\k f\\kfetch.exe\" OUT.TXT COM1: 9600");
}

}  // namespace
