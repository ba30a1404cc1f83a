#include "platform/ports/bus_ports.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bus_device_model.h"
#include "platform/watch/hex.h"
#include "platform/process/process.h"
#include "platform/process/startup.h"
#include "platform/host/host_process.h"
#include "platform/ports/bus_codec.h"
#include "platform/ports/ports.h"
#include "support/fake_platform.h"

namespace {

using Reply = std::optional<std::string>;

TEST(BusPorts, EachAccessIsOneExactRequestLineAnsweredInEitherCase) {
    fake::FakePlatform fake;
    const std::map<std::string, std::string> replies{{"in 03FD", "6a\n"},
                                                     {"out 03F8 0A", "ok\n"},
                                                     {"in 0379", "7|F\n"},
                                                     {"out 02E8 FF", "O|K\n"},
                                                     {"in 0000", "00\n"}};
    auto [programEnd, modelEnd] = test_bus::socketPair();
    test_bus::DeviceModel model(modelEnd, [&](const std::string& request) -> Reply {
        const auto found = replies.find(request);
        return found == replies.end() ? Reply("??\n") : Reply(found->second);
    });
    auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");

    EXPECT_EQ(ports->in(0x3FD), 0x6A);
    ports->out(0x3F8, 0x0A);
    EXPECT_EQ(ports->in(0x379), 0x7F);  // a reply in two pieces
    ports->out(0x2E8, 0xFF);
    EXPECT_EQ(ports->in(0x0000), 0x00);
    EXPECT_EQ(model.received(), "in 03FD\nout 03F8 0A\nin 0379\nout 02E8 FF\nin 0000\n");
}

struct BadReply {
    const char* name;
    bool write;
    Reply reply;
    const char* expected;
};

class BusFailure : public testing::TestWithParam<BadReply> {};

TEST_P(BusFailure, EndsTheRunClearly) {
    fake::FakePlatform fake;
    auto [programEnd, modelEnd] = test_bus::socketPair();
    test_bus::DeviceModel model(modelEnd, [&](const std::string&) { return GetParam().reply; });
    auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "/run/machine.sock");

    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] {
        if (GetParam().write)
            ports->out(0x3F8, 0x57);
        else
            ports->in(0x3FD);
    });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 162);
    EXPECT_NE(message.find(std::string("kfetch: bus /run/machine.sock: ") + GetParam().expected), std::string::npos)
        << message;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BusFailure,
    testing::Values(BadReply{"oneDigit", false, "6\n", "malformed reply \"6\" to \"in 03FD\""},
                    BadReply{"threeDigits", false, "6A7\n", "malformed reply"},
                    BadReply{"notHex", false, "zz\n", "malformed reply"},
                    BadReply{"okToIn", false, "ok\n", "malformed reply"},
                    BadReply{"emptyLine", false, "\n", "malformed reply"},
                    BadReply{"valueToOut", true, "61\n", "malformed reply \"61\" to \"out 03F8 57\""},
                    BadReply{"okay", true, "okay\n", "malformed reply"},
                    BadReply{"endlessLine", false, std::string(100, '6'), "malformed reply"},
                    BadReply{"hangUpOnIn", false, std::nullopt, "connection lost at \"in 03FD\""},
                    BadReply{"hangUpOnOut", true, std::nullopt, "connection lost at \"out 03F8 57\""},
                    BadReply{"halfReplyThenHangUp", false, "6", "connection lost"}),
    [](const testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

// A reply that belongs to no request ends the run with one line: a reply
// sent twice, found in the same arrival as the reply, or a line too many
// that comes after it, found waiting when the next request is to go out.
struct StrayReply {
    const char* name;
    bool write;
    const char* firstReply;  // to the first request; every later one is answered rightly
    bool comesLater;         // the stray line comes after the reply was taken
};

class BusStrayReply : public testing::TestWithParam<StrayReply> {};

TEST_P(BusStrayReply, EndsTheRunWithOneLine) {
    fake::FakePlatform fake;
    auto [programEnd, modelEnd] = test_bus::socketPair();
    bool first = true;
    test_bus::DeviceModel model(modelEnd, [&](const std::string& request) -> Reply {
        if (std::exchange(first, false))
            return Reply(GetParam().firstReply);
        return Reply(request.starts_with("in") ? "5a\n" : "ok\n");
    });
    auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "/run/machine.sock");
    auto access = [&] {
        if (GetParam().write)
            ports->out(0x3F8, 0x57);
        else
            ports->in(0x3FD);
    };

    testing::internal::CaptureStderr();
    int taken = 0;
    const int status = fake::runToEnd([&] {
        access();
        ++taken;
        if (GetParam().comesLater) {
            pollfd readable{programEnd, POLLIN, 0};  // the line too many has come
            ASSERT_EQ(::poll(&readable, 1, 10000), 1);
        }
        access();
        ++taken;
    });
    // The end sequence's accesses: the bus is in step again, or closed, and
    // says nothing more.
    for (int i = 0; i < 3; ++i)
        ports->in(0x3FD);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 162);
    EXPECT_EQ(taken, GetParam().comesLater ? 1 : 0);
    EXPECT_EQ(message.find("kfetch: bus /run/machine.sock: stray reply \""), 0u) << message;
    EXPECT_NE(message.find("\": the bus is out of step\n"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

INSTANTIATE_TEST_SUITE_P(Replies, BusStrayReply,
                         testing::Values(StrayReply{"valueSentTwice", false, "61\n61\n", false},
                                         StrayReply{"valueThenALineTooMany", false, "61\n|60\n", true},
                                         StrayReply{"okSentTwice", true, "ok\nok\n", false},
                                         StrayReply{"okThenALineTooMany", true, "ok\n|ok\n", true}),
                         [](const testing::TestParamInfo<StrayReply>& info) { return std::string(info.param.name); });

// A byte that waits before a request went out belongs to no request.
TEST(BusPorts, AByteWaitingBeforeTheRequestIsAStrayReply) {
    fake::FakePlatform fake;
    auto [programEnd, modelEnd] = test_bus::socketPair();
    test_bus::DeviceModel model(modelEnd, [&](const std::string&) { return Reply("5a\n"); });
    auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
    EXPECT_EQ(ports->in(0x3FD), 0x5A);
    ASSERT_EQ(::send(modelEnd, "60\n", 3, MSG_NOSIGNAL), 3);
    // Until it has arrived (the socket pair delivers it at once; waited for
    // all the same, with a generous bound).
    pollfd readable{programEnd, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] { ports->in(0x3F8); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 162);
    EXPECT_EQ(message, "kfetch: bus test: stray reply \"60\\n\" at \"in 03F8\": the bus is out of step\n");
    EXPECT_EQ(model.received(), "in 03FD\n");  // the request never went out
}

// A peer that takes a request and does not answer in time ends the run as a
// lost bus does; one that answers late but in time is waited for.  The
// margins between the answer and the bound are wide for a loaded machine.
TEST(BusPorts, PeerThatDoesNotAnswerInTime) {
    struct Case {
        std::chrono::milliseconds answerAfter;
        std::chrono::milliseconds timeout;
        bool write;
        const char* failure;  // nullptr: the access goes through
    } cases[] = {
        {std::chrono::milliseconds(100), std::chrono::milliseconds(10000), false, nullptr},
        {std::chrono::milliseconds(4000), std::chrono::milliseconds(200), false,
         "kfetch: bus /run/machine.sock: no reply within 200 ms to \"in 03FD\"\n"},
        {std::chrono::milliseconds(4000), std::chrono::milliseconds(300), true,
         "kfetch: bus /run/machine.sock: no reply within 300 ms to \"out 03F8 57\"\n"},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        auto [programEnd, modelEnd] = test_bus::socketPair();
        test_bus::DeviceModel model(modelEnd, [&](const std::string& request) -> Reply {
            std::this_thread::sleep_for(c.answerAfter);
            return Reply(request.starts_with("in") ? "5a\n" : "ok\n");
        });
        auto ports =
            platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "/run/machine.sock", c.timeout);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        int status = 0;
        if (c.failure) {
            status = fake::runToEnd([&] {
                if (c.write)
                    ports->out(0x3F8, 0x57);
                else
                    ports->in(0x3FD);
            });
        } else {
            EXPECT_EQ(ports->in(0x3FD), 0x5A);
        }
        const std::string message = testing::internal::GetCapturedStderr();
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.failure) {
            EXPECT_EQ(status, 162);
            EXPECT_EQ(message, c.failure);
            EXPECT_GE(took, c.timeout);
            EXPECT_LT(took, c.answerAfter);     // not waited for
            EXPECT_EQ(ports->in(0x3FD), 0xFF);  // closed: absent hardware from here on
        } else {
            EXPECT_EQ(message, "");
        }
    }
}

// ---- Runs of status reads ----------------------------------------------------

// A far end whose UART offers one byte at the `byteAt`-th status read
// (counted over single reads and the reads of runs alike), with a server
// that knows hello and reads or only in and out.
struct CountingUart {
    bool runs = false;
    unsigned byteAt = 0;
    unsigned statusReads = 0;
    bool byteTaken = false;
    bool stoppedMidRun = false;  // a reply of reads ended with a read that showed the byte

    std::uint8_t status() {
        ++statusReads;
        return !byteTaken && statusReads >= byteAt ? 0x61 : 0x60;
    }
    Reply answer(const std::string& request) {
        if (runs && request == platform::helloRequest)
            return platform::formatHelloReply() + "\n";
        if (const auto reads = platform::parseStatusReads(request); runs && reads) {
            platform::StatusReadsReply reply{status(), 0, std::nullopt};
            for (unsigned i = 0; i < reads->count; ++i) {
                const std::uint8_t value = i == 0 ? reply.repeated : status();
                if (value != reply.repeated || (value & platform::statusReadsStop) != 0) {
                    reply.then = value;
                    stoppedMidRun = reply.count > 0;
                    break;
                }
                ++reply.count;
            }
            return platform::formatStatusReadsReply(reply) + "\n";
        }
        if (request == "in 03FD")
            return platform::formatInReply(status()) + "\n";
        if (request == "in 03F8") {
            byteTaken = true;
            return Reply("2A\n");
        }
        return Reply("err\n");
    }
};

std::size_t countLines(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size() + 1)
        if (at == 0 || text[at - 1] == '\n')
            ++count;
    return count;
}

// The program's reads as the receive loop makes them: the byte shows at
// the very status read at which the far end offers it, with a server that
// knows only in and out (one `in` a read, the hello answered err, nothing
// else asked) and with one that answers runs (the byte in the middle of a
// run: the reads before it repeat, the one that shows it is held for the
// next read).
TEST(BusStatusRuns, TheByteShowsAtTheReadItWasOfferedAtWithEitherServer) {
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "server with runs" : "server with in and out only");
        fake::FakePlatform fake;
        CountingUart uart;
        uart.runs = runs;
        uart.byteAt = 5000;
        auto [programEnd, modelEnd] = test_bus::socketPair();
        test_bus::DeviceModel model(modelEnd, [&uart](const std::string& request) { return uart.answer(request); });
        auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
        platform::setPortBackend(ports.get());

        unsigned reads = 0;
        std::uint8_t status = 0;
        while ((status = platform::readPort(0x3FD)) != 0x61)
            ASSERT_LT(++reads, 40000u);
        ++reads;
        EXPECT_EQ(reads, uart.byteAt) << "the program's count of reads and the far end's agree";
        EXPECT_EQ(platform::readPort(0x3F8), 0x2A);

        const std::string sent = model.received();
        EXPECT_EQ(countLines(sent, "hello"), 1u);
        if (runs) {
            EXPECT_TRUE(uart.stoppedMidRun);
            EXPECT_NE(sent.find("\nreads 03FD "), std::string::npos);
            EXPECT_LT(std::count(sent.begin(), sent.end(), '\n'), 100) << "a few round trips for 5000 reads";
        } else {
            EXPECT_EQ(countLines(sent, "in 03FD"), uart.byteAt) << "one request a read, as ever";
            EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), uart.byteAt + 2);
        }
    }
}

// The silence that ends a transfer: its 32700 reads are as many reads at the
// far end, with either server, so that a byte offered after them (the
// rest of a cut program) is not shown to the program's last read.
TEST(BusStatusRuns, TheSilenceIsAsManyReadsAtTheFarEnd) {
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "server with runs" : "server with in and out only");
        fake::FakePlatform fake;
        CountingUart uart;
        uart.runs = runs;
        uart.byteAt = 32750;
        auto [programEnd, modelEnd] = test_bus::socketPair();
        test_bus::DeviceModel model(modelEnd, [&uart](const std::string& request) { return uart.answer(request); });
        auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
        platform::setPortBackend(ports.get());
        for (int i = 0; i < 32700; ++i)
            ASSERT_EQ(platform::readPort(0x3FD), 0x60) << "read " << i;
        EXPECT_EQ(uart.statusReads, 32700u);
    }
}

// A reply to reads that cannot belong to its request ends the run as any
// malformed reply does.
TEST(BusStatusRuns, AReplyThatDoesNotFitTheRequestEndsTheRun) {
    const std::pair<const char*, const char*> cases[] = {
        {"60 0063", "more reads than asked for"},  // asked 0064 below
        {"60 0064 61", "a stopping read past the last"},
        {"61 0010 61", "repeated reads that show a byte"},
        {"60 0010 60", "a stopping read that shows nothing new"},
        {"60", "no count"},
        {"ok", "an out reply"},
    };
    for (const auto& [reply, why] : cases) {
        SCOPED_TRACE(why);
        fake::FakePlatform fake;
        auto [programEnd, modelEnd] = test_bus::socketPair();
        test_bus::DeviceModel model(modelEnd, [reply = std::string(reply)](const std::string& request) -> Reply {
            if (request == "hello")
                return Reply("hello reads\n");
            return Reply(reply + "\n");
        });
        auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
        testing::internal::CaptureStderr();
        const int status = fake::runToEnd([&] { ports->lineStatusRun(0x3FD, 100); });
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 162);
        EXPECT_EQ(message, std::string("kfetch: bus test: malformed reply \"") + reply + "\" to \"reads 03FD 0064\"\n");
    }
}

// ---- A termination signal during an exchange --------------------------------

platform::PortBackend* busUnderTest = nullptr;
test_bus::DeviceModel* modelUnderTest = nullptr;

// What the end sequence finds on the bus: the reply to one more status read
// and how many requests the model has seen by then.
void probeBusAtTheEnd() {
    const std::uint8_t value = busUnderTest->in(0x3FD);
    std::size_t requests = 0;
    for (char c : modelUnderTest->received())
        requests += c == '\n';
    const char line[] = {'r',
                         'e',
                         'p',
                         'l',
                         'y',
                         ' ',
                         platform::hexDigitChar(value >> 4u),
                         platform::hexDigitChar(value),
                         ',',
                         ' ',
                         static_cast<char>('0' + requests),
                         ' ',
                         'r',
                         'e',
                         'q',
                         'u',
                         'e',
                         's',
                         't',
                         's',
                         '\n'};
    (void)!::write(2, line, sizeof line);
}

void consoleToStderr(std::uint8_t byte) { (void)!::write(2, &byte, 1); }
[[noreturn]] void exitWith(int status) { ::_exit(status); }

struct Peer {
    const char* name;
    std::chrono::milliseconds answerAfter;
    const char* expected;  // what the end sequence found
    bool runs = false;     // the signal comes during a run of status reads (after the hello)
};

class BusTermination : public testing::TestWithParam<Peer> {};

// SIGTERM 50 ms into the wait for a reply: a peer that answers soon keeps
// the bus in step for the end sequence; one that stays mute is closed, so
// that the end sequence finds absent hardware instead of waiting for it.
[[noreturn]] void exchangeUntilSignalled(const Peer& peer) {
    auto [programEnd, modelEnd] = test_bus::socketPair();
    static test_bus::DeviceModel model(modelEnd, [peer](const std::string& request) -> Reply {
        if (request == "hello")
            return Reply("hello reads\n");
        if (!peer.runs || request.starts_with("reads "))
            std::this_thread::sleep_for(peer.answerAfter);
        return Reply(request.starts_with("reads ") ? "60 0064\n" : "5a\n");
    });
    static auto ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
    busUnderTest = ports.get();
    modelUnderTest = &model;
    platform::Devices d;
    d.ports = ports.get();
    d.consoleOut = consoleToStderr;
    d.terminate = exitWith;
    platform::installDevices(d);
    platform::installSignalHandlers();
    platform::setExitHook(probeBusAtTheEnd);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGTERM);
    }).detach();
    if (peer.runs)
        ports->lineStatusRun(0x3FD, 100);
    else
        ports->in(0x3FD);
    platform::endIfTerminationRequested();  // as the next port access does
    std::_Exit(99);
}

TEST_P(BusTermination, EndsTheWaitForAReply) {
    EXPECT_EXIT(exchangeUntilSignalled(GetParam()), testing::ExitedWithCode(1),
                std::string("^") + GetParam().expected + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BusTermination,
    testing::Values(Peer{"answersSoon", std::chrono::milliseconds(100), "reply 5A, 2 requests"},
                    Peer{"staysMute", std::chrono::milliseconds(30000), "reply FF, 1 requests"},
                    Peer{"answersARunSoon", std::chrono::milliseconds(100), "reply 5A, 3 requests", true},
                    Peer{"staysMuteInARun", std::chrono::milliseconds(30000), "reply FF, 2 requests", true}),
    [](const testing::TestParamInfo<Peer>& info) { return std::string(info.param.name); });

}  // namespace
