// The server side of a Telnet connection with COM port control (RFC 2217),
// as a serial device server speaks it, free of sockets: it takes what the
// client sent and gives the bytes to send back, the machine's data bytes and
// the line settings the client asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/network/telnet_codec.h"

namespace sim {

// How the server misbehaves, for tests of the client's failure lines.
enum class ServerFault {
    none,
    refuseComPort,  // answers WILL COM-PORT-OPTION with DONT
    wrongSpeed,     // answers SET-BAUDRATE with the double of what was asked
    wrongFrame,     // answers SET-PARITY with even
    silent,         // never answers a COM port command
};

bool parseServerFault(std::string_view text, ServerFault& fault);

struct LineSettings {
    std::uint32_t bitsPerSecond = 9600;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = platform::telnet::parityNone;
    std::uint8_t stopBits = platform::telnet::stopOne;
    std::uint8_t control = platform::telnet::controlNoFlow;
    std::uint8_t linestateMask = 0;
};

struct ComPortServer {
    ServerFault fault = ServerFault::none;
    LineSettings settings{};
    platform::telnet::Options options{
        {platform::telnet::binaryOption, platform::telnet::suppressGoAheadOption},
        {platform::telnet::binaryOption, platform::telnet::suppressGoAheadOption, platform::telnet::comPortOption}};
    platform::telnet::Decoder decoder{};
};

// What one read from the client came to.
struct ServerInput {
    std::vector<std::uint8_t> data;    // the client's data bytes, unescaped
    std::string reply;                 // to send back at once
    std::vector<std::string> changes;  // settings taken, e.g. "SET-BAUDRATE 9600"
};

// The server's first words on a new connection: its option requests.
std::string serverGreeting(ComPortServer& server);

void serverTake(ComPortServer& server, const std::uint8_t* bytes, std::size_t count, ServerInput& input);

// "9600 bit/s, 7 data bits, odd parity, 1 stop bit".
std::string settingsText(const LineSettings& settings);

}  // namespace sim
