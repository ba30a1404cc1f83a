// Saves the received program to a new output file, byte for byte, behind a
// header line at 300 bit/s; then waits for the space bar.
#pragma once

#include <string_view>

namespace kfetch {

void writeProgramFile();
// Removes the output file if the writer had not finished it.
void abandonOutputFile();

inline constexpr std::string_view headerText = "    VMKB-9 KERMALI V2.05";
inline constexpr std::string_view spacePrompt = "Press space button.....";
inline constexpr int cannotCreateMessage = 19;

}  // namespace kfetch
