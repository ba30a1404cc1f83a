// The client side of a serial line on a serial device server with COM port
// control (RFC 2217), free of sockets: what to send when the connection
// opens and when the UART is programmed, what the server's bytes come to,
// and whether the server took the settings.  The network line
// (platform/network/network_line.h) moves the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/network/telnet_codec.h"
#include "platform/uart/uart_model.h"

namespace platform {

// The settings a divisor and line control value ask of the server.
struct ComPortSettings {
    std::uint32_t bitsPerSecond = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = telnet::parityNone;
    std::uint8_t stopSize = telnet::stopOne;
    bool breakOn = false;
    bool operator==(const ComPortSettings&) const = default;
};

ComPortSettings comPortSettingsFor(std::uint16_t divisor, std::uint8_t lineControl);

class ComPortClient {
public:
    // The option requests that open the connection: BINARY both ways,
    // SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION.
    std::string greeting();

    // Takes bytes from the server: data bytes go to `received` (with the
    // fault bits of a line state notification before them), and the answers
    // that the Telnet options call for to `reply`.
    void take(const std::uint8_t* bytes, std::size_t count, std::deque<ReceivedByte>& received, std::string& reply);

    // Has the server agreed to (or refused) COM-PORT-OPTION?
    bool comPortAgreed() const { return options_.localOn(telnet::comPortOption); }
    bool comPortRefused() const { return options_.localRefused(telnet::comPortOption); }
    // Has the server agreed to BINARY both ways, or refused (or ended) it
    // either way?  Without it, Telnet has the server send a bare CR as CR
    // NUL and may hold back the client's: the program would not pass as it is.
    bool binaryAgreed() const {
        return options_.localOn(telnet::binaryOption) && options_.remoteOn(telnet::binaryOption);
    }
    bool binaryRefused() const {
        return options_.localRefused(telnet::binaryOption) || options_.remoteRefused(telnet::binaryOption);
    }

    // A framing fault in what the server sent (a subnegotiation that does
    // not end as it should), as a text for the failure line; empty while
    // there was none.  Nothing after it is taken.
    const std::string& protocolFault() const { return protocolFault_; }
    // Inside a command or subnegotiation that has not ended yet.
    bool midCommand() const { return decoder_.midCommand(); }

    // The commands that set the line: speed, data size, parity, stop size,
    // no flow control, the line state mask of the faults, and the break
    // condition when it changes.  From now on the answers to speed, data
    // size, parity and stop size are awaited (SET-CONTROL's is not: servers
    // on lines without modem lines may never send one).
    std::string setLine(const ComPortSettings& settings);

    // After setLine: every awaited answer came and matched.
    bool settingsConfirmed() const;
    // An answer that does not match what was asked, as a text for the
    // failure line ("the server set 19200 bit/s, not 9600 bit/s"); empty
    // while none did.
    const std::string& mismatch() const { return mismatch_; }
    // The commands whose answers are still awaited ("SET-BAUDRATE, SET-PARITY").
    std::string unanswered() const;

private:
    void takeComPort(const std::vector<std::uint8_t>& payload);
    void check(std::uint8_t command, std::uint32_t answered);

    telnet::Options options_{{telnet::binaryOption, telnet::suppressGoAheadOption, telnet::comPortOption},
                             {telnet::binaryOption, telnet::suppressGoAheadOption}};
    telnet::Decoder decoder_{};
    ComPortSettings asked_{};
    bool breakOn_ = false;
    bool lineSet_ = false;
    std::array<bool, 5> awaited_{};  // by command number, SET-BAUDRATE to SET-STOPSIZE
    std::string mismatch_;
    std::string protocolFault_;
    std::uint8_t pendingFaults_ = 0;  // from a line state notification, for the next byte
};

}  // namespace platform
