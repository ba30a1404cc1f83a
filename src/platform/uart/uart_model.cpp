#include "platform/uart/uart_model.h"

#include <array>
#include <string_view>

namespace platform {

namespace {

constexpr std::array<unsigned, 17> standardSpeeds{50,   75,   110,  134,  150,   200,   300,   600,   1200,
                                                  1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

unsigned standardSpeed(std::uint16_t divisor) {
    const double wanted = 115200.0 / (divisor == 0 ? 1 : divisor);
    unsigned best = standardSpeeds.back();
    double bestRatio = 1e9;
    for (unsigned s : standardSpeeds) {
        const double ratio = s > wanted ? s / wanted : wanted / s;
        if (ratio < bestRatio) {
            bestRatio = ratio;
            best = s;
        }
    }
    return best;
}

std::string frameText(unsigned bitsPerSecond, std::uint8_t lineControl) {
    static constexpr std::string_view parities[] = {"odd", "even", "mark", "space"};
    std::string text =
        std::to_string(bitsPerSecond) + " bit/s, " + std::to_string(5 + (lineControl & 0x03)) + " data bits, ";
    if (lineControl & 0x08)
        text += std::string(parities[(lineControl >> 4) & 0x03]) + " parity, ";
    else
        text += "no parity, ";
    text += (lineControl & 0x04) ? "2 stop bits" : "1 stop bit";
    return text;
}

bool UartModel::fetch() {
    if (dataReady_)
        return true;
    const std::optional<ReceivedByte> byte = host_.poll();
    if (!byte)
        return false;
    received_ = byte->value;
    errors_ |= byte->errors;
    dataReady_ = true;
    return true;
}

std::uint8_t UartModel::lineStatus() {
    if (!fetch()) {
        host_.waitBriefly();
        fetch();
    }
    const std::uint8_t status = lineTransmitterIdle | errors_ | (dataReady_ ? lineDataReady : 0);
    errors_ = 0;  // reading the line status clears the error bits
    return status;
}

std::uint8_t UartModel::read(unsigned offset) {
    switch (offset) {
    case 0:
        if (latchSelected())
            return divisorLow_;
        fetch();
        dataReady_ = false;  // the byte is taken; the register keeps its value
        return received_;
    case 1: return latchSelected() ? divisorHigh_ : interruptEnable_;
    case 2: return 0x01;  // no interrupt pending, FIFO off
    case 3: return lineControl_;
    case 4: return modemControl_;
    case 5: return lineStatus();
    case 6: return 0xB0;  // carrier, data set ready, clear to send: the line is local
    case 7: return scratch_;
    default: return 0xFF;
    }
}

void UartModel::write(unsigned offset, std::uint8_t value) {
    switch (offset) {
    case 0:
        if (latchSelected())
            divisorLow_ = value;
        else
            host_.send(value);
        break;
    case 1:
        if (latchSelected())
            divisorHigh_ = value;
        else
            interruptEnable_ = value & 0x0F;
        break;
    case 3:
        lineControl_ = value;
        // The divisor takes effect with the line control value that closes
        // the latch, so that a low-then-high divisor never sets a wrong speed.
        if (!latchSelected())
            host_.configure(divisor(), lineControl_);
        break;
    case 4:
        modemControl_ = value & 0x1F;  // kept, not applied to the host's lines
        break;
    case 7: scratch_ = value; break;
    default:  // FIFO control and the line status take no writes here
        break;
    }
}

void LineMarkDecoder::push(std::uint8_t raw, std::deque<ReceivedByte>& out) {
    switch (marksSeen_) {
    case 0:
        if (raw == 0xFF)
            marksSeen_ = 1;
        else
            out.push_back({raw, 0});
        return;
    case 1:
        if (raw == 0xFF) {
            out.push_back({0xFF, 0});
            marksSeen_ = 0;
        } else if (raw == 0x00) {
            marksSeen_ = 2;
        } else {
            // Not a mark after all: a lone FF, then this byte afresh.
            out.push_back({0xFF, 0});
            marksSeen_ = 0;
            push(raw, out);
        }
        return;
    default:
        out.push_back(raw == 0x00 ? ReceivedByte{0x00, lineBreakReceived} : ReceivedByte{raw, lineParityError});
        marksSeen_ = 0;
        return;
    }
}

}  // namespace platform
