/*
 * Runs the telnet COM port client against the simulator's server in memory, with strings carried
 * between them in place of a network. talk passes each side's output to the other until both are
 * quiet, and collects the data and setting changes that come out. Each test exchanges the
 * greetings first and then uses the same pair, so the later exchange starts from what was agreed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/network/com_port_client.h"
#include "sim/com_port_server.h"

namespace {

namespace t = platform::telnet;
using Bytes = std::vector<std::uint8_t>;

// Starts from an empty ServerInput, so the result holds only what these bytes caused.
sim::ServerInput feed(sim::ComPortServer& server, const std::string& bytes) {
    sim::ServerInput in;
    serverTake(server, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), in);
    return in;
}

// kfetch's client and the simulator's server, talking until neither has
// anything more to say; returns what reached each side as data.
struct Talk {
    std::deque<platform::ReceivedByte> atClient;
    std::vector<std::uint8_t> atServer;
    std::vector<std::string> changes;
};

Talk talk(platform::ComPortClient& client, sim::ComPortServer& server, std::string toServer, std::string toClient) {
    Talk talk;
    // The limit of ten rounds ends the loop even if the two sides keep answering each other.
    for (int round = 0; round < 10 && (!toServer.empty() || !toClient.empty()); ++round) {
        sim::ServerInput in = feed(server, toServer);
        talk.atServer.insert(talk.atServer.end(), in.data.begin(), in.data.end());
        talk.changes.insert(talk.changes.end(), in.changes.begin(), in.changes.end());
        // Replies go after what already waits for the client, so a greeting passed in as toClient
        // arrives first.
        toClient += in.reply;
        // Emptied before take, which puts the client's answers into it; otherwise the server would
        // get the old bytes again in the next round.
        toServer.clear();
        client.take(reinterpret_cast<const std::uint8_t*>(toClient.data()), toClient.size(), talk.atClient, toServer);
        toClient.clear();
    }
    return talk;
}

TEST(ComPortServer, SetsTheLineAsTheClientAsksAndConfirmsIt) {
    struct Case {
        sim::ServerFault fault;
        bool agreed;
        bool confirmed;
        std::string mismatch;
        std::string settings;
    };
    // With a wrong speed or frame the server still sets what was asked and only its answer
    // differs, so the mismatch text is filled while the settings are right. A silent server gives
    // no answer to compare, so the line is unconfirmed without a mismatch.
    const Case cases[] = {
        {sim::ServerFault::none, true, true, "", "9600 bit/s, 7 data bits, odd parity, 1 stop bit"},
        {sim::ServerFault::wrongSpeed, true, false, "the server set 19200 bit/s, not 9600 bit/s",
         "9600 bit/s, 7 data bits, odd parity, 1 stop bit"},
        {sim::ServerFault::wrongFrame, true, false, "the server set even parity, not odd parity",
         "9600 bit/s, 7 data bits, odd parity, 1 stop bit"},
        {sim::ServerFault::silent, true, false, "", "300 bit/s, 8 data bits, no parity, 1 stop bit"},
        {sim::ServerFault::refuseComPort, false, false, "", "300 bit/s, 8 data bits, no parity, 1 stop bit"},
    };
    for (const Case& c : cases) {
        platform::ComPortClient client;
        sim::ComPortServer server;
        server.fault = c.fault;
        // Differs from the 9600 asked for below, so a server that did not apply the request still
        // shows 300.
        server.settings.bitsPerSecond = 300;
        talk(client, server, client.greeting(), serverGreeting(server));
        EXPECT_EQ(client.comPortAgreed(), c.agreed);
        EXPECT_EQ(client.comPortRefused(), !c.agreed);
        if (c.agreed) {
            // Divisor 12 is 115200 / 12 = 9600 bit/s, and line control 0x0A is 7 data bits, odd
            // parity and 1 stop bit.
            const Talk set = talk(client, server, client.setLine(platform::comPortSettingsFor(12, 0x0A)), "");
            if (c.fault != sim::ServerFault::silent) {
                EXPECT_EQ(set.changes,
                          (std::vector<std::string>{"SET-BAUDRATE 9600", "SET-DATASIZE 7", "SET-PARITY odd",
                                                    "SET-STOPSIZE 1", "SET-CONTROL 1", "SET-LINESTATE-MASK 30"}));
            }
        }
        EXPECT_EQ(client.settingsConfirmed(), c.confirmed);
        EXPECT_EQ(client.mismatch(), c.mismatch);
        EXPECT_EQ(sim::settingsText(server.settings), c.settings);
    }
}

TEST(ComPortServer, DataPassesBothWaysWithEveryByteValue) {
    platform::ComPortClient client;
    sim::ComPortServer server;
    talk(client, server, client.greeting(), serverGreeting(server));
    std::string up;
    std::string down;
    Bytes all;
    for (unsigned b = 0; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    // Byte 255 introduces a telnet command, so as data it must be escaped on the way and come out
    // once; the comparison of all 256 values covers this.
    t::appendData(up, all);
    t::appendData(down, all);
    const Talk data = talk(client, server, up, down);
    EXPECT_EQ(data.atServer, all);
    // Checked with ASSERT so that the loop below does not index past the end.
    ASSERT_EQ(data.atClient.size(), all.size());
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(data.atClient[b].value, b);
}

}  // namespace
