// A serial line as the UART model (platform/uart/uart_model.h) drives it:
// the host's serial device, a network line, or a device model.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/host/host_wait.h"

namespace platform {

// A byte as it came off the line, with the line status error bits it arrived with.
struct ReceivedByte {
    std::uint8_t value = 0;
    std::uint8_t errors = 0;
    bool operator==(const ReceivedByte&) const = default;
};

// The far side of one serial line: the host's device, or a device model.
class SerialHost {
public:
    virtual ~SerialHost() = default;
    // Line settings as the divisor latch and line control register encode
    // them: speed 115200 / divisor, data bits, stop bits, parity and break.
    virtual void configure(std::uint16_t divisor, std::uint8_t lineControl) = 0;
    // The next received byte, if one is waiting; never blocks.
    virtual std::optional<ReceivedByte> poll() = 0;
    // Sends one byte at once.
    virtual void send(std::uint8_t byte) = 0;
    // Called after a line status read that found no byte: gives the line
    // a brief moment to deliver one (and lets a model count the reads).
    virtual void waitBriefly() = 0;
    // A handle that becomes readable when a byte arrives (noWaitHandle:
    // none), and what a sleep on it saw (Watch::seen, 0 when it ran its full time).
    virtual WaitHandle wakeHandle() const { return noWaitHandle; }
    virtual void woke(unsigned seen) { (void)seen; }
    // True when bytes that come while nobody reads wait in the host (a
    // serial driver's buffer), as on every line with a wake handle, so that
    // a read may come a few milliseconds late without losing one.
    virtual bool keepsReceivedBytes() const { return wakeHandle() != noWaitHandle; }
    // True when the line crosses a network (a serial device server), whose
    // stalls (a TCP retransmission) are gaps between two bytes that a local
    // line never has.
    virtual bool crossesNetwork() const { return false; }
};

// What the lines that read ahead share (the host's serial device, the
// Windows comm line, the network line): each read takes what the line
// holds into `received_`, and poll hands it out a byte at a time.  While
// nothing is known to be waiting (no wake-up, no full chunk) the line is
// read again after readInterval at the latest.
class ReadAheadLine : public SerialHost {
public:
    std::optional<ReceivedByte> poll() final {
        if (received_.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (!readHint_ && now < nextRead_) {
                nothingYet(now);
                return std::nullopt;
            }
            readFromLine();
            nextRead_ = now + readInterval;
        }
        if (received_.empty()) {
            nothingAfterRead();
            return std::nullopt;
        }
        const ReceivedByte byte = received_.front();
        received_.pop_front();
        return byte;
    }

protected:
    static constexpr std::chrono::milliseconds readInterval{1};

    // Takes what the line holds into received_, without blocking; sets
    // readHint_ when more may be waiting.
    virtual void readFromLine() = 0;
    // A poll that found nothing: before the next read was due (`now`), or
    // right after a read.
    virtual void nothingYet(std::chrono::steady_clock::time_point now) { (void)now; }
    virtual void nothingAfterRead() {}

    std::deque<ReceivedByte> received_;
    bool readHint_ = true;
    std::chrono::steady_clock::time_point nextRead_{};
};

}  // namespace platform
