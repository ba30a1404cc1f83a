// Wakes the machine's controller, asks for its program, receives it into the
// buffer pool until the line falls silent, has it saved and ends the run.
#pragma once

#include <cstdint>
#include <string_view>

namespace kfetch {

[[noreturn]] void receiveProgram();

inline constexpr std::int16_t idleLimit = 32700;   // status reads without a byte that end the program
inline constexpr std::uint8_t byteWaiting = 0x61;  // line status: a byte waits, no error, transmitter idle
inline constexpr std::uint8_t readyByte = 0x2A;    // "*"
inline constexpr std::uint8_t firstProgramByteBelow = 31;

inline constexpr int outputExistsMessage = 10;
inline constexpr int cancelledMessage = 30;

inline constexpr std::string_view programTooLongLine = "The program was longer than 120000 bytes and was not saved.";
inline constexpr std::string_view noMemoryLine = "There was too little memory to hold the program; it was not saved.";

}  // namespace kfetch
