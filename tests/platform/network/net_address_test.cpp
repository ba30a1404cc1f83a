/*
 * Checks the parsing of HOST:PORT text into a NetAddress and its formatting back. The parser
 * returns an empty optional on failure and puts the cause into the caller's reason string; whether
 * port 0 passes is chosen per call with PortZero.
 */
#include "platform/network/net_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::PortZero;

TEST(NetAddress, TakesNamesIpv4AndBracketedIpv6) {
    struct Case {
        const char* text;
        const char* host;
        unsigned port;
    };
    // The brackets are taken off the host but a zone such as %eth0 stays, and leading zeros in a
    // port are plain decimal: 007 is 7.
    const Case cases[] = {
        {"127.0.0.1:5000", "127.0.0.1", 5000},
        {"localhost:1", "localhost", 1},
        {"knit-room.example:65535", "knit-room.example", 65535},
        {"[::1]:2217", "::1", 2217},
        {"[fe80::1%eth0]:80", "fe80::1%eth0", 80},
        {"[::ffff:10.0.0.7]:4001", "::ffff:10.0.0.7", 4001},
        {"host_1:007", "host_1", 7},
    };
    for (const Case& k : cases) {
        std::string reason;
        const std::optional<platform::NetAddress> a = platform::parseNetAddress(k.text, PortZero::refused, reason);
        ASSERT_TRUE(a) << k.text << ": " << reason;
        EXPECT_EQ(a->host, k.host) << k.text;
        EXPECT_EQ(a->port, k.port) << k.text;
    }
}

TEST(NetAddress, RefusesWhatIsNotHostColonPort) {
    struct Case {
        const char* text;
        const char* reasonPart;
    };
    // reasonPart needs to occur somewhere in the message, not to be all of it. A port takes digits
    // alone, without sign or space, and ends at 65535. An IPv6 address needs brackets because its
    // own colons would hide where the port begins.
    const Case cases[] = {
        {"127.0.0.1", "no :PORT"},
        {"", "no :PORT"},
        {":5000", "no host"},
        {"localhost:", "port"},
        {"localhost:0", "1 to 65535"},
        {"localhost:65536", "port"},
        {"localhost:123456", "port"},
        {"localhost:-1", "port"},
        {"localhost:+80", "port"},
        {"localhost:80 ", "port"},
        {"local host:80", "not a host"},
        {"::1:5000", "brackets"},
        {"[::1:5000", "no ]"},
        {"[::1]5000", "no :PORT"},
        {"[::1]:", "port"},
        {"[]:5000", "IPv6"},
        {"[localhost]:5000", "IPv6"},
    };
    for (const Case& k : cases) {
        std::string reason;
        EXPECT_FALSE(platform::parseNetAddress(k.text, PortZero::refused, reason)) << k.text;
        EXPECT_NE(reason.find(k.reasonPart), std::string::npos) << k.text << ": " << reason;
    }
}

TEST(NetAddress, PortZeroOnlyWhereTheCallerAllowsIt) {
    std::string reason;
    const auto any = platform::parseNetAddress("127.0.0.1:0", PortZero::allowed, reason);
    ASSERT_TRUE(any) << reason;
    EXPECT_EQ(any->port, 0u);
    EXPECT_FALSE(platform::parseNetAddress("127.0.0.1:0", PortZero::refused, reason));
    EXPECT_FALSE(platform::parseNetAddress("127.0.0.1:65536", PortZero::allowed, reason));
    // The reason comes from the last call, and the range it names follows PortZero: it starts at 0
    // here, at 1 where zero is refused.
    EXPECT_NE(reason.find("0 to 65535"), std::string::npos) << reason;
}

TEST(NetAddress, FormatsBackWithBracketsForIpv6) {
    // The host is stored without brackets, so formatting has to put them back for ::1.
    for (const char* text : {"127.0.0.1:5000", "[::1]:2217", "localhost:1"}) {
        std::string reason;
        const auto a = platform::parseNetAddress(text, PortZero::refused, reason);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(platform::formatNetAddress(*a), text);
    }
    EXPECT_EQ(platform::formatNetAddress({"host_1", 7}), "host_1:7");
}

}  // namespace
