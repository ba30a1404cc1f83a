// The PC's I/O addresses of its serial and printer ports, as the program
// and every room that watches or routes its accesses know them.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// COM1 to COM4: each UART takes eight addresses from its base.
inline constexpr std::array<std::uint16_t, 4> uartBaseAddresses{0x3F8, 0x2F8, 0x3E8, 0x2E8};
// The line status register among a UART's eight.
inline constexpr std::uint16_t lineStatusOffset = 5;
// LPT1 to LPT3: data, status and control from each base.
inline constexpr std::array<std::uint16_t, 3> printerBaseAddresses{0x378, 0x278, 0x3BC};
// What a read gives where nothing answers: an open bus.
inline constexpr std::uint8_t nothingAnswers = 0xFF;

}  // namespace platform
