/*
 * Checks a telnet client that drives a serial port on a remote server. UART register values become
 * ComPortSettings, setLine turns these into commands, and take reads the server's bytes, splitting
 * them into received data, replies to send back and answers kept inside the client. Those answers
 * then show through settingsConfirmed, mismatch and unanswered, so setLine has to come before the
 * answers it is compared with.
 */
#include "platform/network/com_port_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace t = platform::telnet;
using platform::ComPortClient;
using platform::ComPortSettings;
using platform::ReceivedByte;
using Bytes = std::vector<std::uint8_t>;

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

// The server's answer to one command, as the wire carries it.
Bytes answer(std::uint8_t command, Bytes value) {
    // The server answers with the command number raised by serverAnswer, so SET-PARITY, 3, comes
    // back as 103.
    std::string s;
    t::appendComPort(s, static_cast<std::uint8_t>(command + t::serverAnswer), value);
    return {s.begin(), s.end()};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Taken {
    std::deque<ReceivedByte> received;
    std::string reply;
};

// Each call returns only what this read produced. A command cut between two reads is carried over
// inside the client, so the same client must be passed for both.
Taken feed(ComPortClient& client, const Bytes& bytes) {
    Taken taken;
    client.take(bytes.data(), bytes.size(), taken.received, taken.reply);
    return taken;
}

TEST(ComPortSettings, FollowTheDivisorAndLineControl) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lineControl;
        ComPortSettings settings;
    };
    // The speed is 115200 / divisor, so 12 gives 9600, and divisor 0 counts as 1. In the line
    // control the low two bits give 5 to 8 data bits, bit 2 a longer stop, bits 3 to 5 the parity
    // and bit 6 a break. 0x7A is 0111 1010: 7 data bits, one stop bit, space parity, break on.
    // With 5 data bits bit 2 gives stop value 3 instead of stopTwo, as 0x2C shows.
    const Case cases[] = {
        {12, 0x0A, {9600, 7, t::parityOdd, t::stopOne, false}},
        {384, 0x0A, {300, 7, t::parityOdd, t::stopOne, false}},
        {1, 0x03, {115200, 8, t::parityNone, t::stopOne, false}},
        {96, 0x1F, {1200, 8, t::parityEven, t::stopTwo, false}},
        {48, 0x2C, {2400, 5, t::parityMark, 3, false}},
        {24, 0x7A, {4800, 7, t::paritySpace, t::stopOne, true}},
        {0, 0x0A, {115200, 7, t::parityOdd, t::stopOne, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::comPortSettingsFor(c.divisor, c.lineControl), c.settings)
            << c.divisor << " " << int(c.lineControl);
}

TEST(ComPortClient, SendsTheSettingsAsCommands) {
    ComPortClient client;
    // The speed travels as four bytes, high byte first: 0x25 * 256 + 0x80 = 9600. The last
    // command's mask 0x1E is 0x02 + 0x04 + 0x08 + 0x10, the fault bits that
    // LineStateFaultsGoWithTheNextByte expects with received bytes.
    const std::string sent = client.setLine(platform::comPortSettingsFor(12, 0x0A));
    EXPECT_EQ(sent, str(concat({
                        {255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240},
                        {255, 250, 44, 2, 7, 255, 240},
                        {255, 250, 44, 3, 2, 255, 240},
                        {255, 250, 44, 4, 1, 255, 240},
                        {255, 250, 44, 5, 1, 255, 240},
                        {255, 250, 44, 10, 0x1E, 255, 240},
                    })));
    EXPECT_FALSE(client.settingsConfirmed());
    // Six commands went out, but answers are awaited to just these four.
    EXPECT_EQ(client.unanswered(), "SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE");
    // A break is switched on and off by SET-CONTROL, once each.
    EXPECT_NE(client.setLine(platform::comPortSettingsFor(12, 0x4A)).find(str({255, 250, 44, 5, 5, 255, 240})),
              std::string::npos);
    // 0x4A is 0x0A plus bit 6, so only the break differs. It is on already, and a second switch-on
    // must not be sent.
    EXPECT_EQ(client.setLine(platform::comPortSettingsFor(12, 0x4A)).find(str({255, 250, 44, 5, 5, 255, 240})),
              std::string::npos);
    EXPECT_NE(client.setLine(platform::comPortSettingsFor(12, 0x0A)).find(str({255, 250, 44, 5, 6, 255, 240})),
              std::string::npos);
}

TEST(ComPortClient, ChecksTheAnswersToSpeedAndFrame) {
    const Bytes speed = answer(t::setBaudrate, {0, 0, 0x25, 0x80});
    const Bytes data = answer(t::setDatasize, {7});
    const Bytes parity = answer(t::setParity, {t::parityOdd});
    const Bytes stop = answer(t::setStopsize, {1});
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        bool confirmed;
        std::string mismatch;
        std::string unanswered;
    };
    // Each element of reads is one call of take. The split case cuts the parity answer between its
    // closing 255 and 240, and the ten bytes of the speed answer in the middle. A wrong value
    // still counts as an answer, so it shows in mismatch and not in unanswered. Of two wrong
    // values the one that arrived first is told, here parity before data bits.
    const Case cases[] = {
        {"all four, in order", {concat({speed, data, parity, stop})}, true, "", ""},
        {"all four, out of order and split",
         {{255, 250},
          {44, 103, 2, 255},
          {240},
          concat({stop, data}),
          Bytes(speed.begin(), speed.begin() + 5),
          Bytes(speed.begin() + 5, speed.end())},
         true,
         "",
         ""},
        {"no answer to SET-CONTROL needed; its answer changes nothing",
         {concat({speed, answer(t::setControl, {1}), data, parity, stop})},
         true,
         "",
         ""},
        {"speed missing", {concat({data, parity, stop})}, false, "", "SET-BAUDRATE"},
        {"nothing yet", {}, false, "", "SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE"},
        {"other speed",
         {concat({answer(t::setBaudrate, {0, 0, 0x4B, 0x00}), data, parity, stop})},
         false,
         "the server set 19200 bit/s, not 9600 bit/s",
         ""},
        {"8 data bits",
         {concat({speed, answer(t::setDatasize, {8}), parity, stop})},
         false,
         "the server set 8 data bits, not 7",
         ""},
        {"even parity",
         {concat({speed, data, answer(t::setParity, {t::parityEven}), stop})},
         false,
         "the server set even parity, not odd parity",
         ""},
        {"two stop bits",
         {concat({speed, data, parity, answer(t::setStopsize, {2})})},
         false,
         "the server set 2 stop bits, not 1 stop bit",
         ""},
        {"the first mismatch is told",
         {concat({answer(t::setParity, {1}), answer(t::setDatasize, {8})})},
         false,
         "the server set no parity, not odd parity",
         "SET-BAUDRATE, SET-STOPSIZE"},
        {"malformed speed is no answer",
         {concat({answer(t::setBaudrate, {0x25, 0x80}), data, parity, stop})},
         false,
         "",
         "SET-BAUDRATE"},
    };
    for (const Case& c : cases) {
        ComPortClient client;
        client.setLine(platform::comPortSettingsFor(12, 0x0A));
        // Answers are commands, so none of their bytes may turn up as received data.
        for (const Bytes& r : c.reads)
            EXPECT_TRUE(feed(client, r).received.empty()) << c.what;
        EXPECT_EQ(client.settingsConfirmed(), c.confirmed) << c.what;
        EXPECT_EQ(client.mismatch(), c.mismatch) << c.what;
        EXPECT_EQ(client.unanswered(), c.unanswered) << c.what;
    }
}

TEST(ComPortClient, AnswersBeforeSetLineAreNotTaken) {
    ComPortClient client;
    // These bytes mean 19200 bit/s. Were they kept, the 9600 set next would show a mismatch.
    feed(client, answer(t::setBaudrate, {0, 0, 0x4B, 0x00}));
    client.setLine(platform::comPortSettingsFor(12, 0x0A));
    EXPECT_EQ(client.mismatch(), "");
    EXPECT_EQ(client.unanswered(), "SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE");
}

TEST(ComPortClient, LineStateFaultsGoWithTheNextByte) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<ReceivedByte> received;
    };
    // A notification's bits are masked with 0x1E and held for the next data byte, then cleared, so
    // 'c' after a faulty 'b' has 0. 0x08 | 0x02 | 0x61 is 0x6B, which leaves 0x0A; 0x80 leaves
    // nothing. Notifications before the same byte are combined: 0x04 and 0x02 give 0x06.
    const Case cases[] = {
        {"clean", {'a', 'b'}, {{'a', 0}, {'b', 0}}},
        {"parity", concat({{'a'}, answer(t::notifyLinestate, {0x04}), {'b', 'c'}}), {{'a', 0}, {'b', 0x04}, {'c', 0}}},
        {"framing and overrun, data ready and holding register bits dropped",
         concat({answer(t::notifyLinestate, {0x08 | 0x02 | 0x61}), {'x'}}),
         {{'x', 0x0A}}},
        {"break with its 0x00", concat({answer(t::notifyLinestate, {0x10}), {0x00}}), {{0x00, 0x10}}},
        {"two notifications add up",
         concat({answer(t::notifyLinestate, {0x04}), answer(t::notifyLinestate, {0x02}), {'y'}}),
         {{'y', 0x06}}},
        {"timeout bit is no fault", concat({answer(t::notifyLinestate, {0x80}), {'z'}}), {{'z', 0}}},
        {"0xFF and IAC sequences as data",
         {255, 255, 255, 255, 251, 1, 255, 255, 250},
         {{255, 0}, {255, 0}, {251, 0}, {1, 0}, {255, 0}, {250, 0}}},
        {"commands between data",
         concat({{'p', 255, 241}, answer(t::notifyModemstate, {0xB0}), {255, 249, 'q'}}),
         {{'p', 0}, {'q', 0}}},
    };
    for (const Case& c : cases) {
        ComPortClient client;
        const Taken taken = feed(client, c.stream);
        EXPECT_EQ(std::vector<ReceivedByte>(taken.received.begin(), taken.received.end()), c.received) << c.what;
        EXPECT_EQ(taken.reply, "") << c.what;
    }
}

TEST(ComPortClient, NegotiatesTheOptionsWithTheServer) {
    ComPortClient client;
    EXPECT_EQ(client.greeting(), str({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
    // A server's greeting: it offers echo and asks for terminal type, both refused.
    const Taken taken = feed(client, {255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 253, 24, 255, 253, 0, 255, 251, 0});
    // WILL and DO for options 0 and 3 only confirm what the greeting asked for, so they get no
    // reply.
    EXPECT_EQ(taken.reply, str({255, 254, 1, 255, 252, 24}));
    EXPECT_FALSE(client.comPortAgreed());
    feed(client, {255, 253, 44});
    EXPECT_TRUE(client.comPortAgreed());
    EXPECT_FALSE(client.comPortRefused());

    ComPortClient refused;
    refused.greeting();
    EXPECT_EQ(feed(refused, {255, 254, 44}).reply, "");
    EXPECT_TRUE(refused.comPortRefused());
    EXPECT_FALSE(refused.comPortAgreed());
}

}  // namespace
