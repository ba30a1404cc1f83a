// Byte-wide access to the PC's I/O ports: one access per call, at once and in
// call order.  What stands behind them is the installed PortBackend.  A
// read of a UART's line status register that finds no byte is paced
// (status_pacing.h), whatever the backend.
#pragma once

#include <cstdint>

namespace platform {

std::uint8_t readPort(std::uint16_t address);
void writePort(std::uint16_t address, std::uint8_t value);

}  // namespace platform
