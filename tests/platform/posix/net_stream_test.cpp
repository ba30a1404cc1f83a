// The host's TCP streams on the loopback address only; no test here asks a
// name server (names other than the loopback's go to a replaced resolver).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ports/bus_ports.h"
#include "../linux/bus_device_model.h"
#include "platform/host/host_net.h"
#include "platform/network/net_connect.h"
#include "support/fake_platform.h"

namespace {

// Handed to connectNetStream as the exit status of a failed connection; the tests expect runToEnd
// to give back this same number.
constexpr int connectFailure = 162;

// A TCP socket bound to a free loopback port; listening unless told not to.
struct Listener {
    // -1 when nothing is open, which is also how a failed constructor shows; tests look at this
    // before they use the port.
    int fd = -1;
    std::uint16_t port = 0;
    // Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
    // getsockname. Tests can therefore run side by side without agreeing on port numbers.
    explicit Listener(int family, bool listening = true) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            size = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof a;
        }
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (listening && ::listen(fd, 1) != 0)) {
            // Leaves fd at -1 and port at 0, for instance on a machine without an IPv6 loopback.
            // The caller decides whether that fails or skips the test.
            closeIt();
            return;
        }
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        // The kernel hands the port over in network byte order; `port` is kept in host order, as
        // NetAddress takes it.
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    ~Listener() { closeIt(); }
    // A copy would close the same descriptor a second time, by then perhaps someone else's.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void closeIt() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Blocks until a connection is there. The caller owns the descriptor returned.
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Fills the accept queue of a listener whose backlog is 0 at `address`:
// three connection attempts, one of which the listener takes; waits (for
// 30 s at most) until it is through, so that the listener drops every
// further attempt unanswered from then on.
void fillAcceptQueue(const sockaddr_in& address, int (&queued)[3]) {
    pollfd polls[3]{};
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so that connect returns at once with the attempt under way. Its result is
        // not looked at; the poll below finds out how each attempt went. The caller has to close
        // all three sockets.
        queued[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(queued[i], reinterpret_cast<const sockaddr*>(&address), sizeof address);
        polls[i] = {queued[i], POLLOUT, 0};
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (::poll(polls, 3, 100) > 0)
            for (const pollfd& p : polls) {
                // Starts as a non-zero value, so only an answer from getsockopt can make it 0.
                int error = -1;
                socklen_t size = sizeof error;
                // POLLOUT alone is not enough, because a failed attempt also becomes writable.
                // SO_ERROR of 0 tells that the connection was made.
                if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                    return;
            }
    }
    ADD_FAILURE() << "no connection attempt reached the listener in 30 s";
}

// The resolver is the host's own again after each test.
class NetStreamTest : public testing::Test {
protected:
    void TearDown() override { platform::replaceNetResolver(nullptr); }
    fake::FakePlatform fake;
};

// A round trip through the bus backend on a loopback address.
void expectBusRoundTrip(const platform::NetAddress& address, const Listener& listener) {
    // The kernel completes a connection from the listener's backlog before anyone accepts it, so a
    // single thread can connect first and accept afterwards.
    auto ports = platform::makeTcpBusPorts(address);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    // Plays the device at the other end: a request that starts with "in" gets the value 5a, any
    // other gets "ok". The 5a is what ports->in must turn into 0x5A below.
    test_bus::DeviceModel model(accepted, [](const std::string& request) {
        return std::optional<std::string>(request.starts_with("in") ? "5a\n" : "ok\n");
    });
    EXPECT_EQ(ports->in(0x379), 0x5A);
    ports->out(0x378, 0x07);
    // Ports travel as four hex digits and values as two, one request to a line: out(0x378, 0x07)
    // becomes "out 0378 07".
    EXPECT_EQ(model.received(), "in 0379\nout 0378 07\n");
}

TEST_F(NetStreamTest, BusRunsOverIpv4Loopback) {
    Listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    expectBusRoundTrip({"127.0.0.1", listener.port}, listener);
}

TEST_F(NetStreamTest, BusRunsOverIpv6Loopback) {
    Listener listener(AF_INET6);
    if (listener.fd < 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    expectBusRoundTrip({"::1", listener.port}, listener);
}

// Names are found by the resolver in place, whatever it answers.
platform::NetResolution toLoopback(const std::string& host) {
    if (host == "knit-room.test")
        return {{"192.0.2.1x", "127.0.0.1"}, ""};  // the first is no address: the next one is tried
    if (host == "127.0.0.1")
        return {{host}, ""};
    return {{}, "no such host in this test"};
}

TEST_F(NetStreamTest, NamesGoThroughTheReplacedResolver) {
    platform::replaceNetResolver(toLoopback);
    Listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    // Passes only if the malformed first address is skipped rather than ending the run.
    expectBusRoundTrip({"knit-room.test", listener.port}, listener);
}

TEST_F(NetStreamTest, FailuresEndTheRunNamingWhatTheCallerNamed) {
    platform::replaceNetResolver(toLoopback);
    // Holding the port bound also keeps any other program from listening on it during the test.
    Listener bound(AF_INET, false);  // bound, never listening: refused
    ASSERT_GE(bound.fd, 0);
    struct Case {
        platform::NetAddress address;
        const char* line;
    };
    // One failure in the look-up and one in the connection. The second gives only the end of its
    // line, since its port differs from run to run.
    const Case cases[] = {
        {{"nowhere.test", 4001},
         "kfetch: link nowhere.test:4001: cannot find the host nowhere.test: "
         "no such host in this test"},
        {{"127.0.0.1", bound.port}, "cannot connect: Connection refused"},
    };
    for (const Case& k : cases) {
        testing::internal::CaptureStderr();
        // connectNetStream does not return on failure but ends the run; runToEnd gives back the
        // status it ended with.
        const int status = fake::runToEnd([&] {
            platform::connectNetStream(k.address, "link " + platform::formatNetAddress(k.address), connectFailure);
        });
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, connectFailure) << k.line;
        EXPECT_NE(message.find(k.line), std::string::npos) << message;
    }
}

TEST_F(NetStreamTest, AConnectionThatIsNotAnsweredIsGivenUpWithinTheBound) {
    // A listener whose queue is full drops further connection requests
    // unanswered: the loopback's own way of a host that does not answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    // With a backlog of 0 Linux still queues one connection, which is the one fillAcceptQueue
    // waits for.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int queued[3];
    // Has to come before the connection under test, which would otherwise take the free place in
    // the queue and succeed.
    fillAcceptQueue(address, queued);

    const platform::NetAddress at{"127.0.0.1", ntohs(address.sin_port)};
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const int status = fake::runToEnd([&] { platform::connectNetStream(at, "bus tcp:127.0.0.1", connectFailure); });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string message = testing::internal::GetCapturedStderr();
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
    EXPECT_EQ(status, connectFailure);
    EXPECT_NE(message.find("kfetch: bus tcp:127.0.0.1: cannot connect: no answer within 5 s"), std::string::npos)
        << message;
    // The message promises 5 s. The lower limit shows that the attempt really waited and was not
    // refused at once; the upper one leaves a loaded machine some slack.
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(15));
}

// A resolver whose name server never answers.
platform::NetResolution neverAnswers(const std::string&) {
    // Twice the 15 s the test allows. If the caller waited for the resolver to return, the test
    // would fail on the time, and the text below would stand in the message instead of "no answer
    // within 5 s".
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return {{}, "answered after all"};
}

TEST_F(NetStreamTest, ALookUpThatDoesNotAnswerCountsWithinTheBound) {
    platform::replaceNetResolver(neverAnswers);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const int status = fake::runToEnd([] {
        platform::connectNetStream({"slow.test", 4001}, "link slow.test", connectFailure);
    });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, connectFailure);
    EXPECT_NE(message.find("kfetch: link slow.test: cannot find the host slow.test: no answer within 5 s"),
              std::string::npos)
        << message;
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(15));
}

// Two addresses of one name: the first drops every attempt unanswered (a
// listener on 127.0.0.2 whose queue is full), the second listens.
platform::NetResolution droppingFirst(const std::string&) { return {{"127.0.0.2", "127.0.0.1"}, ""}; }

TEST_F(NetStreamTest, AnAddressThatDropsTheAttemptLeavesTimeForTheNext) {
    Listener good(AF_INET);
    ASSERT_GE(good.fd, 0);
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // 127.0.0.2. The port must equal that of `good`, because both addresses of the name are tried
    // with the one port of the NetAddress.
    address.sin_addr.s_addr = htonl(0x7F000002);
    address.sin_port = htons(good.port);
    if (::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(full);
        GTEST_SKIP() << "127.0.0.2 cannot be bound here: " << std::strerror(errno);
    }
    ASSERT_EQ(::listen(full, 0), 0);
    int queued[3];
    fillAcceptQueue(address, queued);

    platform::replaceNetResolver(droppingFirst);
    const auto start = std::chrono::steady_clock::now();
    platform::NetStream stream = platform::connectNetStream({"two.test", good.port}, "link two.test", connectFailure);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(platform::isOpen(stream));
    // Less than a second would mean that the full listener was never waited for. Staying under
    // netConnectBound shows that the first address did not use up the whole time.
    EXPECT_GE(took, std::chrono::seconds(1));  // the first address had its share
    EXPECT_LT(took, platform::netConnectBound);
    platform::closeNetStream(stream);
    for (int fd : queued)
        ::close(fd);
    ::close(full);
}

TEST_F(NetStreamTest, SendsAndReceivesNeverBlockAndSeeThePeerClose) {
    Listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    platform::NetStream stream = platform::connectNetStream({"127.0.0.1", listener.port}, "test", connectFailure);
    ASSERT_TRUE(platform::isOpen(stream));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    char buffer[16];
    // The peer has sent nothing yet. A count of 0 with wouldBlock set means "nothing now"; the
    // same count without it, at the end of this test, means that the peer has closed.
    const platform::NetTransfer nothing = platform::receiveFromNetStream(stream, buffer, sizeof buffer);
    EXPECT_TRUE(nothing.wouldBlock);
    EXPECT_EQ(nothing.count, 0u);

    const platform::NetTransfer sent = platform::sendOnNetStream(stream, "in 03FD\n", 8);
    EXPECT_EQ(sent.count, 8u);
    char got[8] = {};
    // MSG_WAITALL because TCP keeps no message borders: the eight bytes could arrive in pieces.
    ASSERT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 8);
    EXPECT_EQ(std::string(got, 8), "in 03FD\n");

    ASSERT_EQ(::send(peer, "6A\n", 3, 0), 3);
    platform::Watch w{stream.waitHandle, platform::readableEvent, 0};
    // The receive itself never waits, so the test waits here until the reply has arrived.
    ASSERT_EQ(platform::waitForEvents(&w, 1, std::chrono::seconds(30)), 1);
    const platform::NetTransfer reply = platform::receiveFromNetStream(stream, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, reply.count), "6A\n");

    ::close(peer);
    // The end of the stream also wakes a wait for readability, so the close is noticed without a
    // separate event.
    ASSERT_EQ(platform::waitForEvents(&w, 1, std::chrono::seconds(30)), 1);
    const platform::NetTransfer closed = platform::receiveFromNetStream(stream, buffer, sizeof buffer);
    EXPECT_EQ(closed.count, 0u);
    EXPECT_FALSE(closed.wouldBlock);
    EXPECT_EQ(closed.error, 0);

    platform::closeNetStream(stream);
    EXPECT_FALSE(platform::isOpen(stream));
    platform::closeNetStream(stream);  // closing twice does nothing
}

}  // namespace
