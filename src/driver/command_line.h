// Reads the six positional parameters into the run's settings.  The first bad
// parameter is shown by its message number and ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfetch {

void parseCommandLine();

// Splits a command tail at every run of characters 0x00 to 0x20.
std::vector<std::string> splitCommandTail(std::string_view tail);

// The settling-delay number: optional sign, decimal or "$" hexadecimal,
// signed 32-bit; a malformed text gives 0.
std::int32_t parseNumber(std::string_view text);

// Messages shown for a bad command line.
inline constexpr int usageMessage = 3;
inline constexpr int badPortOrSpeedMessage = 25;
inline constexpr int badSelectorMessage = 39;
inline constexpr int badMachineMessage = 40;

}  // namespace kfetch
