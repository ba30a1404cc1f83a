// Programs the UART of the chosen COM port for the chosen speed and the frame
// 7 data bits, odd parity, 1 stop bit, and records its register addresses.
#pragma once

#include <cstdint>

namespace kfetch {

void setUpSerialLine();
void lookUpDivisor();

// The divisor bytes for the speed text, set by lookUpDivisor.
extern std::uint16_t divisorLow;
extern std::uint16_t divisorHigh;

}  // namespace kfetch
