// Telnet framing and option negotiation, and the COM port control option
// (RFC 2217) that serial device servers speak on top of it: the decoder of
// what comes off the connection, the encoders of what goes onto it, and the
// option states of one end.  Portable; shared by kfetch's network line and
// kfetch-sim's server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::telnet {

// Commands.
inline constexpr std::uint8_t se = 240;  // end of subnegotiation
inline constexpr std::uint8_t nop = 241;
inline constexpr std::uint8_t goAhead = 249;
inline constexpr std::uint8_t sb = 250;  // start of subnegotiation
inline constexpr std::uint8_t willVerb = 251;
inline constexpr std::uint8_t wontVerb = 252;
inline constexpr std::uint8_t doVerb = 253;
inline constexpr std::uint8_t dontVerb = 254;
inline constexpr std::uint8_t iac = 255;  // "interpret as command"; doubled in data

// Options.
inline constexpr std::uint8_t binaryOption = 0;
inline constexpr std::uint8_t suppressGoAheadOption = 3;
inline constexpr std::uint8_t comPortOption = 44;

// COM port control commands as the client sends them; the server's
// answers and notifications carry the same number plus serverAnswer.
inline constexpr std::uint8_t setBaudrate = 1;      // 4 bytes, big-endian
inline constexpr std::uint8_t setDatasize = 2;      // 5 to 8
inline constexpr std::uint8_t setParity = 3;        // below
inline constexpr std::uint8_t setStopsize = 4;      // 1, 2, or 3 (1.5)
inline constexpr std::uint8_t setControl = 5;       // controlNoFlow and others
inline constexpr std::uint8_t notifyLinestate = 6;  // server to client: line state bits
inline constexpr std::uint8_t notifyModemstate = 7;
inline constexpr std::uint8_t flowSuspend = 8;
inline constexpr std::uint8_t flowResume = 9;
inline constexpr std::uint8_t setLinestateMask = 10;
inline constexpr std::uint8_t setModemstateMask = 11;
inline constexpr std::uint8_t purgeData = 12;
inline constexpr std::uint8_t serverAnswer = 100;

inline constexpr std::uint8_t parityNone = 1;
inline constexpr std::uint8_t parityOdd = 2;
inline constexpr std::uint8_t parityEven = 3;
inline constexpr std::uint8_t parityMark = 4;
inline constexpr std::uint8_t paritySpace = 5;
inline constexpr std::uint8_t stopOne = 1;
inline constexpr std::uint8_t stopTwo = 2;
inline constexpr std::uint8_t controlNoFlow = 1;

// Line state bits: the UART's line status bits, bit for bit.  These four
// are the faults that a received byte can carry.
inline constexpr std::uint8_t linestateFaults = 0x1E;  // break, framing, parity, overrun

// One thing that came off the connection.
struct Event {
    enum class Kind {
        data,            // `value` is a data byte (IAC IAC already made one 0xFF)
        option,          // `value` is WILL, WONT, DO or DONT; `option` the option
        subnegotiation,  // `option`, and the bytes after it in `payload`, unescaped
        command,         // `value` is another command (NOP, GA, ...), taken as nothing
        malformed,       // a subnegotiation longer than maxPayload, or one left by a
                         // command other than IAC IAC and IAC SE: the stream's framing
                         // cannot be trusted from here on (an unescaped 0xFF, a lost SE)
    };
    Kind kind = Kind::data;
    std::uint8_t value = 0;
    std::uint8_t option = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const Event&) const = default;
};

// Splits the byte stream into events; a command or subnegotiation may end
// in a later read than it began.
class Decoder {
public:
    // Takes the next byte; true when it completes an event, then in `event`.
    bool push(std::uint8_t byte, Event& event);
    // Inside a command or subnegotiation that has not ended yet.
    bool midCommand() const { return state_ != State::data; }

private:
    // Adds a payload byte; a malformed event once there are too many.
    bool keep(std::uint8_t byte, Event& event);

    enum class State { data, command, option, subOption, sub, subCommand };
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::uint8_t subOption_ = 0;
    std::vector<std::uint8_t> payload_;
};

// Longest subnegotiation payload; a longer one is malformed.  The longest
// that COM port control has is a 4-byte value after its command.
inline constexpr std::size_t maxPayload = 64;

// Encoders; each appends to `out`.
void appendData(std::string& out, std::uint8_t byte);  // 0xFF doubled
void appendData(std::string& out, std::span<const std::uint8_t> bytes);
void appendOption(std::string& out, std::uint8_t verb, std::uint8_t option);
void appendSubnegotiation(std::string& out, std::uint8_t option, std::span<const std::uint8_t> payload);
// IAC SB COM-PORT-OPTION command value... IAC SE.
void appendComPort(std::string& out, std::uint8_t command, std::span<const std::uint8_t> value);

std::array<std::uint8_t, 4> bigEndian(std::uint32_t value);
// The number in a 4-byte big-endian value; none for another length.
std::optional<std::uint32_t> fromBigEndian(std::span<const std::uint8_t> value);

// The option states of one end of a Telnet connection, negotiated so that
// no two ends ever loop: an end answers only a request that changes a
// state, and every option it does not want is refused (DO with WONT, WILL
// with DONT).  "Local" options are the ones this end performs (WILL), the
// peer's ones "remote" (DO).
class Options {
public:
    Options(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote);

    // The requests for every wanted option, to be sent at the start.
    std::string start();
    // The answer to one WILL, WONT, DO or DONT of the peer (often none).
    std::string take(std::uint8_t verb, std::uint8_t option);

    bool localOn(std::uint8_t option) const { return local_[option].on; }
    bool remoteOn(std::uint8_t option) const { return remote_[option].on; }
    // The peer refused a request of ours (or ended an option we want).
    bool localRefused(std::uint8_t option) const { return local_[option].refused; }
    bool remoteRefused(std::uint8_t option) const { return remote_[option].refused; }

private:
    struct Side {
        bool wanted = false;
        bool on = false;
        bool asked = false;  // our request is out, not yet answered
        bool refused = false;
    };
    // One side of one option: `enable` is the peer's DO (for local) or WILL
    // (for remote); `yes`/`no` are the verbs this end answers with.
    static void take(Side& side, bool enable, std::uint8_t yes, std::uint8_t no, std::uint8_t option, std::string& out);

    std::array<Side, 256> local_{};
    std::array<Side, 256> remote_{};
};

// Texts for failure lines and logs: "SET-BAUDRATE", "odd", ...
std::string_view comPortCommandName(std::uint8_t command);  // without the server offset
std::string_view parityName(std::uint8_t parity);

}  // namespace platform::telnet
