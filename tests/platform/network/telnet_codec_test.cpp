/*
 * Checks the telnet layer in three parts: a Decoder that turns a byte stream into events, append
 * functions that write the same wire form, and Options, which decides how to answer option
 * commands. The decoder takes one byte at a time and keeps its state between reads, so a command
 * may be cut anywhere. Encoder and decoder are also run against each other. Options remembers what
 * was asked and agreed, so its answers depend on the order of the calls before.
 */
#include "platform/network/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace t = platform::telnet;
using Event = t::Event;
using Kind = t::Event::Kind;
using Bytes = std::vector<std::uint8_t>;

// These helpers build expected events. The second field changes its meaning with the kind: the
// data byte, the verb, the command code, or the byte at which a subnegotiation went wrong.
Event data(std::uint8_t b) { return {Kind::data, b, 0, {}}; }
Event option(std::uint8_t verb, std::uint8_t o) { return {Kind::option, verb, o, {}}; }
Event sub(std::uint8_t o, Bytes payload) { return {Kind::subnegotiation, 0, o, std::move(payload)}; }
Event command(std::uint8_t c) { return {Kind::command, c, 0, {}}; }
Event malformed(std::uint8_t at, std::uint8_t o) { return {Kind::malformed, at, o, {}}; }

// Feeds the reads one after the other into one decoder.
std::vector<Event> decode(const std::vector<Bytes>& reads) {
    // One decoder serves the whole list of reads; a new one per read would lose a command that is
    // cut in two. push returns true only when its byte completes an event, so many bytes add
    // nothing to the list.
    t::Decoder decoder;
    std::vector<Event> events;
    for (const Bytes& read : reads) {
        for (std::uint8_t b : read) {
            Event e;
            if (decoder.push(b, e))
                events.push_back(e);
        }
    }
    return events;
}

std::string bytes(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(TelnetDecoder, SplitsTheStreamIntoEvents) {
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        std::vector<Event> events;
    };
    // Inside a subnegotiation 255 255 is one payload byte and 255 240 is the end. In the undoubled
    // case 255 255 is therefore read as one 0xFF, and 240 and 'a' become payload of a command that
    // has not ended, so no event comes out. In the broken-off case 251 after 255 ends the
    // subnegotiation as malformed; the 3 behind it is then plain data, not the option of a WILL.
    const Case cases[] = {
        {"plain data", {{0x01, 'W', 0x0D, 0x00, 0x7F}}, {data(0x01), data('W'), data(0x0D), data(0x00), data(0x7F)}},
        {"IAC IAC is one 0xFF", {{'a', 255, 255, 'b'}}, {data('a'), data(255), data('b')}},
        {"IAC IAC split", {{255}, {255}}, {data(255)}},
        {"two 0xFF", {{255, 255, 255, 255}}, {data(255), data(255)}},
        {"WILL BINARY", {{255, 251, 0}}, {option(t::willVerb, t::binaryOption)}},
        {"each verb, split after IAC",
         {{255}, {253, 3, 255, 254}, {44, 255, 252, 5}},
         {option(t::doVerb, 3), option(t::dontVerb, 44), option(t::wontVerb, 5)}},
        {"option between data", {{'x', 255, 251}, {24, 'y'}}, {data('x'), option(t::willVerb, 24), data('y')}},
        {"SET-BAUDRATE answer", {{255, 250, 44, 101, 0, 0, 37, 128, 255, 240}}, {sub(44, {101, 0, 0, 37, 128})}},
        {"subnegotiation split in every place",
         {{255}, {250}, {44}, {102}, {7}, {255}, {240}, {'z'}},
         {sub(44, {102, 7}), data('z')}},
        {"escaped 0xFF inside a subnegotiation",
         {{255, 250, 44, 101, 0, 0, 255, 255}, {255, 255, 255, 240}},
         {sub(44, {101, 0, 0, 255, 255})}},
        {"NOTIFY-LINESTATE with parity",
         {{'a', 255, 250, 44, 106, 0x04, 255, 240, 'b'}},
         {data('a'), sub(44, {106, 0x04}), data('b')}},
        {"NOP and GA are commands", {{255, 241, 'q', 255, 249}}, {command(241), data('q'), command(249)}},
        {"a command breaks off a subnegotiation: malformed, then data again",
         {{255, 250, 44, 1, 2, 255, 251, 3, 'k'}},
         {malformed(t::willVerb, 44), data(3), data('k')}},
        {"NOTIFY-LINESTATE with an undoubled 0xFF swallows its own end", {{255, 250, 44, 106, 255, 255, 240, 'a'}}, {}},
        {"empty subnegotiation", {{255, 250, 24, 255, 240}}, {sub(24, {})}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.reads), c.events) << c.what;
}

TEST(TelnetDecoder, AnOverlongSubnegotiationIsMalformedAtItsFirstByteTooMany) {
    t::Decoder decoder;
    const Bytes start{255, 250, 44};
    Event e;
    for (std::uint8_t b : start)
        EXPECT_FALSE(decoder.push(b, e));
    // maxPayload counts the bytes after the option number. The filling counts up from 0 and must
    // not reach 255, which would be read as IAC and not as payload.
    for (std::size_t i = 0; i < t::maxPayload; ++i) {
        EXPECT_FALSE(decoder.push(static_cast<std::uint8_t>(i), e)) << i;
        EXPECT_TRUE(decoder.midCommand());
    }
    // This byte is one too many. The event names it together with the option, and the decoder is
    // out of the command at once, without waiting for 255 240.
    ASSERT_TRUE(decoder.push('x', e));
    EXPECT_EQ(e, malformed('x', 44));
    EXPECT_FALSE(decoder.midCommand());
    // A payload of exactly the longest passes.
    const Bytes longest = [] {
        Bytes b{255, 250, 44};
        b.insert(b.end(), t::maxPayload, 7);
        b.insert(b.end(), {255, 240});
        return b;
    }();
    const std::vector<Event> events = decode({longest});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], sub(44, Bytes(t::maxPayload, 7)));
}

TEST(TelnetEncoder, EscapesIacInDataAndSubnegotiations) {
    struct Case {
        const char* what;
        std::string encoded;
        Bytes expected;
    };
    // The append functions add to the end of a string, so each of these helpers starts with an
    // empty one to get the bytes of a single call.
    auto dataOf = [](Bytes b) {
        std::string s;
        t::appendData(s, b);
        return s;
    };
    auto comPort = [](std::uint8_t c, Bytes v) {
        std::string s;
        t::appendComPort(s, c, v);
        return s;
    };
    auto opt = [](std::uint8_t verb, std::uint8_t o) {
        std::string s;
        t::appendOption(s, verb, o);
        return s;
    };
    // Doubling applies to values and not to the framing: the mask 0xFF gives 255 255, followed by
    // the closing 255 240, three 255 in a row.
    const Case cases[] = {
        {"data untouched", dataOf({0x01, 0x01, 0x01, 'W', '-', 0x0D}), {0x01, 0x01, 0x01, 'W', '-', 0x0D}},
        {"0xFF doubled", dataOf({0xFF, 0x00, 0xFF}), {0xFF, 0xFF, 0x00, 0xFF, 0xFF}},
        {"WILL COM-PORT-OPTION", opt(t::willVerb, t::comPortOption), {255, 251, 44}},
        {"SET-BAUDRATE 9600",
         comPort(t::setBaudrate, {0, 0, 0x25, 0x80}),
         {255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}},
        {"SET-DATASIZE 7", comPort(t::setDatasize, {7}), {255, 250, 44, 2, 7, 255, 240}},
        {"value 0xFF doubled", comPort(t::setLinestateMask, {0xFF}), {255, 250, 44, 10, 255, 255, 255, 240}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, bytes(c.expected)) << c.what;
}

// Whatever one end encodes, the decoder gives back as it was.
TEST(TelnetEncoder, DecoderReadsBackWhatWasEncoded) {
    Bytes all;
    for (unsigned b = 0; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    std::string stream;
    t::appendData(stream, all);
    // The value holds three 0xFF bytes, two of them next to each other and just before the closing
    // IAC, where a missing doubling would show.
    t::appendComPort(stream, t::setBaudrate + t::serverAnswer, t::bigEndian(0xFF00FFFFu));
    const std::vector<Event> events = decode({Bytes(stream.begin(), stream.end())});
    // 256 data events, the doubled 0xFF being one of them, and one subnegotiation.
    ASSERT_EQ(events.size(), 257u);
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(events[b], data(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(events[256], sub(t::comPortOption, {101, 0xFF, 0x00, 0xFF, 0xFF}));
    // The payload starts with the command byte 101, so the number begins one byte later. Three
    // bytes, as below, are no number.
    EXPECT_EQ(t::fromBigEndian(std::span(events[256].payload).subspan(1)), 0xFF00FFFFu);
    EXPECT_FALSE(t::fromBigEndian(Bytes{1, 2, 3}));
}

// A client that performs BINARY and COM-PORT-OPTION and wants the server's
// BINARY and SUPPRESS-GO-AHEAD, as kfetch's network line does.
t::Options client() {
    // The first list holds the options this end performs and offers with WILL, the second those it
    // wants from the other end and asks for with DO.
    return t::Options({t::binaryOption, t::suppressGoAheadOption, t::comPortOption},
                      {t::binaryOption, t::suppressGoAheadOption});
}

TEST(TelnetOptions, StartsWithItsRequests) {
    t::Options o = client();
    EXPECT_EQ(o.start(), bytes({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
    EXPECT_EQ(o.start(), "");  // asked once only
    EXPECT_FALSE(o.localOn(t::comPortOption));
}

TEST(TelnetOptions, AnswersEachCommandOnce) {
    // An empty answer means that nothing may be sent. Answering a mere confirmation could make the
    // other end confirm again, without end.
    struct Step {
        std::uint8_t verb;
        std::uint8_t option;
        Bytes answer;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool comPortOn;
        bool comPortRefused;
        bool binaryInOn;
    };
    // DONT as the first reply to an offer needs no answer, but ending an option that was on is
    // acknowledged once with WONT or DONT. For COM-PORT-OPTION both ways count as refused.
    const Case cases[] = {
        {"server agrees to everything",
         {{t::doVerb, 44, {}}, {t::doVerb, 0, {}}, {t::willVerb, 0, {}}, {t::willVerb, 3, {}}, {t::doVerb, 3, {}}},
         true,
         false,
         true},
        {"agreement repeated: no answer, no loop",
         {{t::doVerb, 44, {}}, {t::doVerb, 44, {}}, {t::willVerb, 0, {}}, {t::willVerb, 0, {}}},
         true,
         false,
         true},
        {"server refuses COM-PORT-OPTION", {{t::dontVerb, 44, {}}, {t::dontVerb, 44, {}}}, false, true, false},
        {"server offers ECHO: refused", {{t::willVerb, 1, {255, 254, 1}}, {t::wontVerb, 1, {}}}, false, false, false},
        {"server asks for TERMINAL-TYPE: refused", {{t::doVerb, 24, {255, 252, 24}}}, false, false, false},
        {"server asks for NAWS and LINEMODE",
         {{t::doVerb, 31, {255, 252, 31}}, {t::doVerb, 34, {255, 252, 34}}},
         false,
         false,
         false},
        {"server ends BINARY after agreeing",
         {{t::willVerb, 0, {}}, {t::wontVerb, 0, {255, 254, 0}}, {t::wontVerb, 0, {}}},
         false,
         false,
         false},
        {"server ends COM-PORT-OPTION after agreeing",
         {{t::doVerb, 44, {}}, {t::dontVerb, 44, {255, 252, 44}}},
         false,
         true,
         false},
        {"server refuses BINARY", {{t::wontVerb, 0, {}}, {t::doVerb, 44, {}}}, true, false, false},
    };
    for (const Case& c : cases) {
        t::Options o = client();
        // Sends the requests first, so that a later DO 44 is read as the agreement to one of them.
        // Without this call it would be a request from the server and get an answer, as in
        // AgreesUnaskedToWhatItWants.
        o.start();
        for (const Step& s : c.steps)
            EXPECT_EQ(o.take(s.verb, s.option), bytes(s.answer))
                << c.what << ": " << int(s.verb) << " " << int(s.option);
        EXPECT_EQ(o.localOn(t::comPortOption), c.comPortOn) << c.what;
        EXPECT_EQ(o.localRefused(t::comPortOption), c.comPortRefused) << c.what;
        EXPECT_EQ(o.remoteOn(t::binaryOption), c.binaryInOn) << c.what;
    }
}

// A server's side: it agrees to what the client asks for when it wants it,
// and asks nothing for an option that the client already started.
TEST(TelnetOptions, AgreesUnaskedToWhatItWants) {
    // start has not been called, so a WILL for a wanted option is answered with DO, and a DO for
    // one this end performs with WILL. Three of the four listed options are settled that way,
    // which leaves just WILL 3 for start.
    t::Options server({t::binaryOption, t::suppressGoAheadOption}, {t::binaryOption, t::comPortOption});
    EXPECT_EQ(server.take(t::willVerb, t::comPortOption), bytes({255, 253, 44}));
    EXPECT_EQ(server.take(t::doVerb, t::binaryOption), bytes({255, 251, 0}));
    EXPECT_EQ(server.take(t::willVerb, t::binaryOption), bytes({255, 253, 0}));
    EXPECT_TRUE(server.remoteOn(t::comPortOption));
    EXPECT_TRUE(server.localOn(t::binaryOption));
    // Only what is still open is asked at the start.
    EXPECT_EQ(server.start(), bytes({255, 251, 3}));
    // Option 5 is in neither list, so the offer is turned down with DONT.
    EXPECT_EQ(server.take(t::willVerb, 5), bytes({255, 254, 5}));
}

TEST(TelnetNames, NameCommandsAndParities) {
    // The texts are made to fit into a sentence: "no" for parityNone gives "no parity" in the
    // client's mismatch message. Unknown numbers get a text as well.
    EXPECT_EQ(t::comPortCommandName(t::setBaudrate), "SET-BAUDRATE");
    EXPECT_EQ(t::comPortCommandName(t::setLinestateMask), "SET-LINESTATE-MASK");
    EXPECT_EQ(t::comPortCommandName(99), "an unknown command");
    EXPECT_EQ(t::parityName(t::parityOdd), "odd");
    EXPECT_EQ(t::parityName(t::parityNone), "no");
    EXPECT_EQ(t::parityName(0), "unknown");
}

}  // namespace
