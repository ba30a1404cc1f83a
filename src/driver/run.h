// The main routine and the single exit of the run.
#pragma once

#include <string>
#include <string_view>

namespace kfetch {

// Runs the whole program once, from start-up to the end of the process.
[[noreturn]] void runProgram();

// Ends every run that is not a run-time error: releases the switch box when a
// valid selector option was read, restores the full screen, writes the
// closing banner, waits 2000 ms and ends the process with exit code 1.
[[noreturn]] void abortRun();

inline constexpr std::string_view presenceTestPath = "c:\\korvo\\Khelp.txt";
inline constexpr std::string_view messageFileName = "c:\\Korvo\\Khelp.txt";
inline constexpr std::string_view missingMessageFileLine = "C:\\Korvo\\Khelp.txt not found !";
// "Kapcsolódás a kötögéphez " in code page 437.
inline constexpr std::string_view connectText =
    "Kapcsol\xA2"
    "d\xA0s a k\x94t\x94g\x82phez ";
inline constexpr std::string_view connectArrows = ">>>>";
inline constexpr std::string_view closingBanner = "kfetch finished.";

}  // namespace kfetch
