/*
 * Matches the port name in the settings against a table, turns the speed text into divisor bytes,
 * writes these and the frame to that UART, and stores its register addresses back in the settings.
 */
#include "link/serial_setup.h"

#include <array>
#include <string_view>

#include "driver/run_settings.h"
#include "link/port_io.h"

namespace kfetch {

std::uint16_t divisorLow = 0;
std::uint16_t divisorHigh = 0;

namespace {

struct UartPort {
    std::string_view name;
    std::uint16_t base;
};
constexpr std::array<UartPort, 4> uartPorts{{
    {"COM1:", 0x3F8},
    {"COM2:", 0x2F8},
    {"COM3:", 0x3E8},
    {"COM4:", 0x2E8},
}};

// Divisors of the UART's 1.8432 MHz clock: 115200 / speed.
struct Divisor {
    std::string_view speed;
    std::uint16_t low, high;
};
// For 300 the divisor is 115200 / 300 = 384 = 0x180, so low is 0x80 and high is 0x01.
constexpr std::array<Divisor, 6> divisors{{
    {"300", 0x80, 0x01},
    {"600", 0xC0, 0x00},
    {"1200", 0x60, 0x00},
    {"2400", 0x30, 0x00},
    {"4800", 0x18, 0x00},
    {"9600", 0x0C, 0x00},
}};

constexpr std::uint8_t divisorLatchAccess = 0x80;
constexpr std::uint8_t sevenDataBitsOddParity = 0x0A;  // 7 data bits, 1 stop bit, odd parity

}  // namespace

void lookUpDivisor() {
    divisorLow = 0;
    for (const Divisor& row : divisors) {
        if (settings.baudText == row.speed) {
            divisorLow = row.low;
            divisorHigh = row.high;
        }
    }
}

void setUpSerialLine() {
    for (const UartPort& port : uartPorts) {
        if (settings.portName != port.name)
            continue;
        lookUpDivisor();
        // While bit 7 of the line control register is set, offsets 0 and 1 take the divisor
        // instead of data and interrupt enables; the frame value written last has bit 7 clear and
        // switches them back.
        writePort(port.base + 3, divisorLatchAccess);
        writePort(port.base + 0, static_cast<std::uint8_t>(divisorLow));
        writePort(port.base + 1, static_cast<std::uint8_t>(divisorHigh));
        writePort(port.base + 3, sevenDataBitsOddParity);
        settings.uartReceivePort = port.base;
        settings.uartDataPort = port.base;
        settings.uartStatusPort = port.base + 5;
    }
}

}  // namespace kfetch
