// Network lines under the UART model, against a server played by the test
// on the loopback address.  Names other than the loopback's go to a
// replaced resolver: no test here asks a name server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_net.h"
#include "platform/network/network_line.h"
#include "platform/network/telnet_codec.h"
#include "platform/uart/uart_model.h"
#include "platform/network/net_connect.h"
#include "support/fake_platform.h"

namespace {

namespace t = platform::telnet;
using Bytes = std::vector<std::uint8_t>;

// A listening TCP socket on a free port of 127.0.0.1.
struct Server {
    int listener = -1;
    int peer = -1;
    std::uint16_t port = 0;
    Server() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~Server() {
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    void accept() { peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
    void send(const Bytes& bytes) const {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    void hangUp() {
        ::close(peer);
        peer = -1;
    }
    // Everything the client has sent within a moment.
    Bytes received() const {
        Bytes all;
        std::uint8_t buffer[512];
        ssize_t n;
        while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 ||
               (n < 0 && errno == EAGAIN && all.empty() && waitReadable()))
            if (n > 0)
                all.insert(all.end(), buffer, buffer + n);
        return all;
    }
    bool waitReadable() const {
        platform::Watch w{peer, platform::readableEvent, 0};
        return platform::waitForEvents(&w, 1, std::chrono::seconds(30)) > 0;
    }
};

Bytes answer(std::uint8_t command, Bytes value) {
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

// A server that agrees to COM port control, and its confirmation of 9600 7O1.
const Bytes serverAgreement{255, 253, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3};
const Bytes serverConfirmation = concat({answer(t::setBaudrate, {0, 0, 0x25, 0x80}), answer(t::setDatasize, {7}),
                                         answer(t::setParity, {t::parityOdd}), answer(t::setStopsize, {1})});
// What the client sends for that: its option requests, then the settings.
const Bytes clientGreeting{255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3};
const Bytes clientSettings = concat({{255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240},
                                     {255, 250, 44, 2, 7, 255, 240},
                                     {255, 250, 44, 3, 2, 255, 240},
                                     {255, 250, 44, 4, 1, 255, 240},
                                     {255, 250, 44, 5, 1, 255, 240},
                                     {255, 250, 44, 10, 0x1E, 255, 240}});

// The server's side of the set-up, run beside the client: it accepts,
// sends `agreement`, and once the client's greeting and settings are in,
// `answers`; returns what it received meanwhile.
Bytes serveSetUp(Server& server, const Bytes& agreement, const Bytes& answers) {
    server.accept();
    server.send(agreement);
    Bytes got;
    const std::size_t wanted = clientGreeting.size() + clientSettings.size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
        const Bytes more = server.received();
        got.insert(got.end(), more.begin(), more.end());
    }
    server.send(answers);
    return got;
}

// The set-up of a PC UART: 9600 bit/s, 7 data bits, odd parity, 1 stop bit.
void programUart(platform::UartModel& uart) {
    uart.write(3, 0x80);
    uart.write(0, 0x0C);
    uart.write(1, 0x00);
    uart.write(3, 0x0A);
}

struct ReadBack {
    std::uint8_t status = 0;
    std::uint8_t value = 0;
};

// The next byte through the line status and data registers, waiting on the
// line's handle as the status pacing does; status 0 when none came in 20 s.
ReadBack nextByte(platform::UartModel& uart, platform::SerialHost& line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const std::uint8_t status = uart.read(5);
        if (status & platform::lineDataReady)
            return {status, uart.read(0)};
        platform::Watch w{line.wakeHandle(), platform::readableEvent, 0};
        platform::waitForEvents(&w, 1, std::chrono::milliseconds(20));
        line.woke(w.seen);
    }
    return {};
}

class NetworkLineTest : public testing::Test {
protected:
    void TearDown() override { platform::replaceNetResolver(nullptr); }
    fake::FakePlatform fake;
};

TEST_F(NetworkLineTest, KnowsTheTwoSchemes) {
    for (const char* name : {"rfc2217://127.0.0.1:2217", "socket://[::1]:4001", "socket://localhost:1"})
        EXPECT_TRUE(platform::isNetworkLineName(name)) << name;
    for (const char* name : {"/dev/pts/3", "COM1", "telnet://127.0.0.1:23", "RFC2217://127.0.0.1:1", "rfc2217:/x"})
        EXPECT_FALSE(platform::isNetworkLineName(name)) << name;
}

TEST_F(NetworkLineTest, Rfc2217SetsTheLineAndPassesEveryByte) {
    Server server;
    ASSERT_NE(server.port, 0);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    auto line = platform::openNetworkLine(name);
    Bytes greetingAndSettings;
    std::thread serving([&] { greetingAndSettings = serveSetUp(server, serverAgreement, serverConfirmation); });
    platform::UartModel uart(*line);
    programUart(uart);
    serving.join();
    EXPECT_EQ(greetingAndSettings, concat({clientGreeting, clientSettings}));

    // 0xFF goes out doubled; the server's doubled 0xFF and its commands
    // come back as the bytes alone, a parity fault with the byte after it.
    uart.write(0, 0xFF);
    uart.write(0, 0x01);
    EXPECT_EQ(server.received(), (Bytes{0xFF, 0xFF, 0x01}));
    server.send(concat({{0xFF, 0xFF, 'A', 255, 241}, answer(t::notifyLinestate, {0x04}), {'B', 255, 251, 1}}));
    struct Expected {
        std::uint8_t status;
        std::uint8_t value;
    };
    for (const Expected& e : {Expected{0x61, 0xFF}, Expected{0x61, 'A'}, Expected{0x65, 'B'}}) {
        const ReadBack got = nextByte(uart, *line);
        EXPECT_EQ(got.status, e.status) << int(e.value);
        EXPECT_EQ(got.value, e.value);
    }
    // The offer to echo was refused.
    EXPECT_EQ(server.received(), (Bytes{255, 254, 1}));
}

TEST_F(NetworkLineTest, RawSocketPassesBytesAsTheyAre) {
    Server server;
    ASSERT_NE(server.port, 0);
    auto line = platform::openNetworkLine("socket://127.0.0.1:" + std::to_string(server.port));
    server.accept();
    platform::UartModel uart(*line);
    programUart(uart);
    uart.write(0, 0xFF);
    uart.write(0, 0xFB);
    EXPECT_EQ(server.received(), (Bytes{0xFF, 0xFB}));  // no Telnet at all
    server.send({0xFF, 0xFD, 44});
    for (std::uint8_t value : {0xFF, 0xFD, 44}) {
        const ReadBack got = nextByte(uart, *line);
        EXPECT_EQ(got.status, 0x61);
        EXPECT_EQ(got.value, value);
    }
}

// Names are found by the resolver in place: the test's, which knows one.
platform::NetResolution floorNames(const std::string& host) {
    if (host == "knit-room.test")
        return {{"127.0.0.1"}, ""};
    if (host == "127.0.0.1")
        return {{host}, ""};
    return {{}, "no such host in this test"};
}

TEST_F(NetworkLineTest, FailuresEndTheRunWithALineNamingTheServer) {
    platform::replaceNetResolver(floorNames);
    Server refusing;  // agrees to nothing
    Server wrong;     // sets another speed
    Server silent;    // says nothing at all
    Server textOnly;  // COM port control, but no BINARY from the server's side
    Server closing;   // hangs up after the set-up
    struct Case {
        std::string name;
        Server* server;
        Bytes answers;
        std::string line;
    };
    const Case cases[] = {
        {"rfc2217://nowhere.test:2217",
         nullptr,
         {},
         "kfetch: rfc2217://nowhere.test:2217: cannot find the host nowhere.test: no such host in this test"},
        {"rfc2217://127.0.0.1", nullptr, {}, "kfetch: rfc2217://127.0.0.1: "},
        {"socket://[::1:2217", nullptr, {}, "kfetch: socket://[::1:2217: "},
        {"rfc2217://knit-room.test:" + std::to_string(refusing.port),
         &refusing,
         {255, 254, 44, 255, 251, 0},
         "kfetch: rfc2217://knit-room.test:" + std::to_string(refusing.port) +
             ": the server refuses COM port control (RFC 2217)"},
        {"rfc2217://127.0.0.1:" + std::to_string(wrong.port), &wrong,
         concat({answer(t::setBaudrate, {0, 0, 0x4B, 0}), answer(t::setDatasize, {7})}),
         ": the server set 19200 bit/s, not 9600 bit/s (asked for 9600 bit/s, 7 data bits, odd parity, 1 stop bit)"},
        {"rfc2217://127.0.0.1:" + std::to_string(silent.port),
         &silent,
         {},
         ": the server did not agree to COM port control (RFC 2217) within 2 s"},
        {"rfc2217://127.0.0.1:" + std::to_string(textOnly.port),
         &textOnly,
         {255, 253, 44, 255, 252, 0, 255, 253, 0, 255, 251, 3},
         ": the server refuses binary transmission (Telnet BINARY) both ways"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        std::thread serving;
        const int status = fake::runToEnd([&] {
            auto line = platform::openNetworkLine(c.name);
            if (c.server == &wrong)
                serving = std::thread([&] { serveSetUp(wrong, serverAgreement, c.answers); });
            else {
                c.server->accept();
                c.server->send(c.answers);
            }
            platform::UartModel uart(*line);
            programUart(uart);
        });
        if (serving.joinable())
            serving.join();
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 162) << c.name;
        EXPECT_NE(message.find(c.line), std::string::npos) << message;
        // Ended by its own bound (2 s at most), not left waiting: loosely.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    }

    // A connection lost later ends the run as a device that has gone away.
    auto line = platform::openNetworkLine("rfc2217://127.0.0.1:" + std::to_string(closing.port));
    std::thread serving([&] { serveSetUp(closing, serverAgreement, serverConfirmation); });
    platform::UartModel uart(*line);
    programUart(uart);
    serving.join();
    closing.hangUp();
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] { nextByte(uart, *line); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 162);
    EXPECT_NE(message.find("kfetch: rfc2217://127.0.0.1:" + std::to_string(closing.port) +
                           ": the server closed the connection"),
              std::string::npos)
        << message;
}

// After a good set-up, the server's bytes mid-program break Telnet's
// framing: the run ends with a line naming the server, not with the rest of
// the program swallowed.
TEST_F(NetworkLineTest, AFramingFaultMidProgramEndsTheRun) {
    struct Case {
        const char* what;
        Bytes program;
        std::string line;
    };
    Bytes unescaped = concat({{'a', 'b', 255, 250, 44, 106, 255, 255, 240}, Bytes(200, 'p')});
    Bytes overlong = concat({{'a', 255, 250, 44, 7}, Bytes(100, 'q'), {255, 240}});
    const Case cases[] = {
        {"NOTIFY-LINESTATE with an undoubled 0xFF", unescaped,
         ": the server sent a Telnet subnegotiation that does not end"},
        {"an over-long subnegotiation", overlong, ": the server sent a Telnet subnegotiation that does not end"},
        {"a subnegotiation broken off by a command",
         {'a', 255, 250, 44, 106, 0, 255, 251, 1, 'b'},
         ": the server sent a Telnet subnegotiation that does not end"},
        {"a subnegotiation left open",
         {'a', 'b', 255, 250, 44, 106},
         ": the server sent a Telnet command or subnegotiation that did not end within 5 s"},
    };
    for (const Case& c : cases) {
        Server server;
        const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port);
        auto line = platform::openNetworkLine(name);
        std::thread serving([&] { serveSetUp(server, serverAgreement, serverConfirmation); });
        platform::UartModel uart(*line);
        programUart(uart);
        serving.join();
        server.send(c.program);
        testing::internal::CaptureStderr();
        std::size_t taken = 0;
        const int status = fake::runToEnd([&] {
            // Reads as the transfer does, for far longer than the bound.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until)
                if (nextByte(uart, *line).status != 0)
                    ++taken;
        });
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 162) << c.what;
        EXPECT_NE(message.find("kfetch: " + name + c.line), std::string::npos) << c.what << ": " << message;
        EXPECT_LE(taken, 2u) << c.what;  // only the bytes before the fault
    }
}

}  // namespace
