// The Windows host's TCP streams, run under wine on the loopback address: the
// socket's event as the waits see it (set by what came, never left set by
// what was read already), the peer's close, and the replaceable resolver.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/host/host_net.h"
#include "platform/host/host_wait.h"
#include "platform/network/net_connect.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The exit code handed to connectNetStream, which the death tests below expect back from the ended
// process.
constexpr int connectFailure = 162;

// A listening socket on a free loopback port (winsock started by the test).
struct Listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    // Port 0 in the bind lets the system choose a free one, and getsockname reads it back. If any
    // step fails, port stays 0, which the tests check before they use it.
    Listener() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(s, 1) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::closesocket(s); }
    // Not copyable, as a second copy would close the same socket again.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// Knows a single name. The error text for any other turns up in the message that the first death
// test expects.
NetResolution toLoopback(const std::string& host) {
    if (host == "knit-room.test")
        return {{"127.0.0.1"}, ""};
    return {{}, "no such host in this test"};
}

int waitFor(const NetStream& stream, std::chrono::milliseconds timeout) {
    Watch w{stream.waitHandle, readableEvent, 0};
    return waitForEvents(&w, 1, timeout);
}

TEST(WindowsNet, TheStreamsEventIsSetByWhatComesAndNotLeftSet) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    replaceNetResolver(toLoopback);
    // Needs no second thread: the system completes the connection into the listener's queue,
    // before accept is called. The resolver is replaced only for this call and put back at once.
    NetStream stream = connectNetStream({"knit-room.test", listener.port}, "test", connectFailure);
    replaceNetResolver(nullptr);
    ASSERT_TRUE(isOpen(stream));
    const SOCKET peer = ::accept(listener.s, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);

    char buffer[16];
    EXPECT_TRUE(receiveFromNetStream(stream, buffer, sizeof buffer).wouldBlock);
    // The connection itself must not leave the event set either.
    EXPECT_EQ(waitFor(stream, 100ms), 0) << "set with nothing to read";

    const NetTransfer sent = sendOnNetStream(stream, "in 03FD\n", 8);
    EXPECT_EQ(sent.count, 8u);
    char got[8] = {};
    // MSG_WAITALL gathers all eight bytes, even when TCP delivers them in pieces.
    ASSERT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 8);
    EXPECT_EQ(std::string(got, 8), "in 03FD\n");

    ASSERT_EQ(::send(peer, "6A\n", 3, 0), 3);
    ASSERT_EQ(waitFor(stream, 30000ms), 1);
    const NetTransfer reply = receiveFromNetStream(stream, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, reply.count), "6A\n");
    // The three bytes are read already, so this finds nothing, and the wait after it must run its
    // full 100 ms.
    EXPECT_TRUE(receiveFromNetStream(stream, buffer, sizeof buffer).wouldBlock);
    EXPECT_EQ(waitFor(stream, 100ms), 0) << "left set after everything was read";

    ::closesocket(peer);
    ASSERT_EQ(waitFor(stream, 30000ms), 1);
    // The peer's close wakes the wait like data does. It shows as a count of 0 with neither
    // wouldBlock nor an error, which sets it apart from an empty but open stream.
    const NetTransfer closed = receiveFromNetStream(stream, buffer, sizeof buffer);
    EXPECT_EQ(closed.count, 0u);
    EXPECT_FALSE(closed.wouldBlock);
    EXPECT_EQ(closed.error, 0);

    closeNetStream(stream);
    EXPECT_FALSE(isOpen(stream));
}

// Sets the resolver itself, as it runs in the death test's child process.
void connectNowhere() {
    replaceNetResolver(toLoopback);
    connectNetStream({"nowhere.test", 4001}, "link nowhere.test:4001", connectFailure);
}

void connectRefused(std::uint16_t port) { connectNetStream({"127.0.0.1", port}, "link", connectFailure); }

TEST(WindowsNet, FailuresEndTheRunNamingWhatTheCallerNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The label before the second colon is the caller's text, here with a port; the host's bare
    // name comes from the address.
    EXPECT_EXIT(connectNowhere(), testing::ExitedWithCode(connectFailure),
                "kfetch: link nowhere.test:4001: cannot find the host nowhere.test: no such host in this test");
    std::uint16_t closedPort = 0;
    {
        // The inner block closes the listener before the connection is tried, while its number
        // lives on in closedPort. The child runs the test from its start, so it finds a port of
        // its own here.
        Listener gone;  // a port that was free a moment ago, closed again
        closedPort = gone.port;
    }
    ASSERT_NE(closedPort, 0);
    // The pattern stops after the colon, since the system's own words for the refusal may differ.
    EXPECT_EXIT(connectRefused(closedPort), testing::ExitedWithCode(connectFailure), "kfetch: link: cannot connect: ");
}

}  // namespace
}  // namespace platform
