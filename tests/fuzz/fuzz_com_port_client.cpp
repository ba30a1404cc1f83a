// The client side of COM port control (RFC 2217) on whatever a server might
// send: the same stream read whole or in pieces gives the same bytes,
// answers and verdict on the settings; every data byte comes through
// unchanged when escaped; the answers are whole option commands.
//
// Input: the size of the pieces (1 byte, 1 to 256), then the server's stream.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/network/com_port_client.h"
#include "platform/network/telnet_codec.h"

namespace {

namespace t = platform::telnet;
using fuzz::require;

struct Outcome {
    std::deque<platform::ReceivedByte> received;
    std::string reply;
    bool agreed = false;
    bool refused = false;
    bool confirmed = false;
    std::string mismatch;
};

Outcome readStream(const std::string& stream, std::size_t piece) {
    platform::ComPortClient client;
    Outcome out;
    out.reply = client.greeting();
    out.reply += client.setLine(platform::comPortSettingsFor(12, 0x0A));
    out.reply.clear();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::string part = stream.substr(at, piece);
        client.take(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), out.received, out.reply);
    }
    out.agreed = client.comPortAgreed();
    out.refused = client.comPortRefused();
    out.confirmed = client.settingsConfirmed();
    out.mismatch = client.mismatch();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input{data, size};
    const std::size_t piece = std::size_t{input.byte()} + 1;
    const std::string stream = input.rest();

    const Outcome whole = readStream(stream, stream.size() + 1);
    const Outcome pieces = readStream(stream, piece);
    require(whole.received == pieces.received, "the bytes depend on how the stream was split");
    require(whole.reply == pieces.reply, "the answers depend on how the stream was split");
    require(whole.agreed == pieces.agreed && whole.refused == pieces.refused && whole.confirmed == pieces.confirmed &&
                whole.mismatch == pieces.mismatch,
            "the verdict depends on how the stream was split");
    require(!(whole.agreed && whole.refused), "COM port control both agreed and refused");
    require(whole.received.size() <= stream.size(), "more bytes than the stream held");
    for (const platform::ReceivedByte& b : whole.received)
        require((b.errors & ~t::linestateFaults) == 0, "an error bit that is no line fault");

    require(whole.reply.size() % 3 == 0, "an answer that is not whole option commands");
    for (std::size_t i = 0; i < whole.reply.size(); i += 3) {
        const auto verb = static_cast<std::uint8_t>(whole.reply[i + 1]);
        require(static_cast<std::uint8_t>(whole.reply[i]) == t::iac && verb >= t::willVerb,
                "an answer that is no option command");
    }

    // Every byte value, escaped, comes back as it was.
    std::string escaped;
    for (char c : stream)
        t::appendData(escaped, static_cast<std::uint8_t>(c));
    const Outcome plain = readStream(escaped, piece);
    require(plain.received.size() == stream.size(), "escaped data lost or gained bytes");
    for (std::size_t i = 0; i < stream.size(); ++i)
        require(plain.received[i].value == static_cast<std::uint8_t>(stream[i]) && plain.received[i].errors == 0,
                "escaped data changed");
    require(plain.reply.empty(), "data alone was answered");
    return 0;
}
