// The registers of a PC serial port's UART (8250/16550 kind, FIFO unused),
// kept free of host calls.  The line itself stands behind SerialHost
// (platform/host/serial_host.h).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/host/serial_host.h"

namespace platform {

// The standard line speed nearest to 115200 / divisor (divisor 0 counts as
// 1): what a host line is set to for a divisor latch value.
unsigned standardSpeed(std::uint16_t divisor);

// "9600 bit/s, 7 data bits, odd parity, 1 stop bit": a speed and the frame a
// line control value selects, for failure lines.
std::string frameText(unsigned bitsPerSecond, std::uint8_t lineControl);

// Line status register bits.
constexpr std::uint8_t lineDataReady = 0x01;
constexpr std::uint8_t lineOverrun = 0x02;
constexpr std::uint8_t lineParityError = 0x04;
constexpr std::uint8_t lineFramingError = 0x08;
constexpr std::uint8_t lineBreakReceived = 0x10;
constexpr std::uint8_t lineTransmitterIdle = 0x60;  // holding register and shift register empty

class UartModel {
public:
    explicit UartModel(SerialHost& host) : host_(host) {}

    // One register access at base + offset (0 to 7).
    std::uint8_t read(unsigned offset);
    void write(unsigned offset, std::uint8_t value);

    // What the registers hold, seen without an access (which could take a
    // byte or clear error bits): for device models and their tests.
    std::uint16_t divisor() const { return static_cast<std::uint16_t>(divisorHigh_ << 8 | divisorLow_); }
    std::uint8_t lineControl() const { return lineControl_; }
    bool byteWaiting() const { return dataReady_; }  // a byte is in the receive register, not yet taken

private:
    bool latchSelected() const { return (lineControl_ & 0x80) != 0; }
    bool fetch();  // moves a byte from the host into the receive buffer register
    std::uint8_t lineStatus();

    SerialHost& host_;
    std::uint8_t divisorLow_ = 0x0C;  // 9600 bit/s, the BIOS's usual start value
    std::uint8_t divisorHigh_ = 0x00;
    std::uint8_t lineControl_ = 0x03;
    std::uint8_t interruptEnable_ = 0;
    std::uint8_t modemControl_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint8_t received_ = 0;  // receive buffer register
    bool dataReady_ = false;
    std::uint8_t errors_ = 0;  // latched until the line status is read
};

// Turns the bytes of a terminal line with in-band fault marking (PARMRK)
// back into bytes with their error bits:
//   FF FF    a data byte 0xFF
//   FF 00 00 a break (byte 0x00 with the break bit)
//   FF 00 X  byte X received with a parity or framing fault; the host
//            cannot tell which, and it is reported as a parity error.
class LineMarkDecoder {
public:
    // Takes one byte as read from the host; appends every byte it completes.
    void push(std::uint8_t raw, std::deque<ReceivedByte>& out);

private:
    int marksSeen_ = 0;  // 0: none, 1: after FF, 2: after FF 00
};

}  // namespace platform
