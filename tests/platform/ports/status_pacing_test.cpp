// The pacing of empty line status reads at the port seam, on the test
// platform's virtual clock: the host line (a line of the test's own behind
// the UART model) in the table of backends, which reads are paced, and keys
// during the sleeps.  The Linux host's other backends: linux/status_pacing_test.cpp.
#include "platform/ports/status_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/devices.h"
#include "platform/ports/host_ports.h"
#include "platform/ports/ports.h"
#include "platform/process/startup.h"
#include "status_pacing_suite.h"
#include "support/fake_platform.h"
#include "support/host_pipe.h"

namespace status_pacing {
namespace {

// A host serial line whose bytes come through a pipe, which is also the
// handle that announces them, unless `announces` is false (a line that
// keeps its bytes without a handle to wait on).
class PipeLine final : public platform::SerialHost {
public:
    fake::HostPipe pipe;
    bool announces = true;
    std::vector<unsigned> wokenWith;  // what the sleeps saw, as handed back

    void configure(std::uint16_t, std::uint8_t) override {}
    std::optional<platform::ReceivedByte> poll() override {
        const std::optional<char> c = pipe.take();
        if (!c)
            return std::nullopt;
        return platform::ReceivedByte{static_cast<std::uint8_t>(*c), 0};
    }
    void send(std::uint8_t) override {}
    void waitBriefly() override {}
    platform::WaitHandle wakeHandle() const override { return announces ? pipe.readHandle() : platform::noWaitHandle; }
    bool keepsReceivedBytes() const override { return true; }
    bool crossesNetwork() const override { return network; }
    void woke(unsigned seen) override { wokenWith.push_back(seen); }
    bool network = false;
};

// The line the last makeHost opened.
PipeLine* hostLine = nullptr;

void makeHost(Rig& rig) {
    platform::HostPortPaths paths;
    paths.com = {"line", missingDevice, missingDevice, missingDevice};
    paths.lpt = {missingDevice, missingDevice, missingDevice};
    auto opened = std::make_shared<PipeLine*>(nullptr);
    rig.ports = platform::makeHostPorts(paths, [opened](const std::string&) {
        auto line = std::make_unique<PipeLine>();
        *opened = line.get();
        return std::unique_ptr<platform::SerialHost>(std::move(line));
    });
    rig.ports->out(com1Data + 3, 0x0A);  // opens the line
    PipeLine* made = *opened;
    ASSERT_NE(made, nullptr);
    rig.arrive = [made] { made->pipe.put(lineByte); };
    rig.lineWokenWith = &made->wokenWith;
    rig.watched = {made->pipe.readHandle()};
    rig.ahead = platform::sleepBeforeAnyByteWoken;  // the longest sleep, before the line's first byte
    rig.gathers = true;
    rig.overwrites = false;
    rig.keysCovered = true;
    hostLine = made;
}

// A host line that keeps its bytes but cannot announce them.
void makeKept(Rig& rig) {
    makeHost(rig);
    hostLine->announces = false;
    rig.watched = {};
    rig.ahead = platform::sleepBeforeAnyByte;
    rig.aheadAfterByte = platform::sleepAheadKept;
    rig.gathers = false;
}

INSTANTIATE_TEST_SUITE_P(Backends, StatusPacing,
                         testing::Values(BackendCase{"host", makeHost, true}, BackendCase{"hostKept", makeKept, false}),
                         [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

// On a line across a network the same count of empty reads lasts about
// 10 s (its gaps include the network's stalls), a local line's 2 s.
TEST(StatusPacingNetwork, TheSilenceOfTheIdleLimitLastsAboutTenSecondsOnANetworkLine) {
    for (const bool network : {false, true}) {
        fake::FakePlatform fake;
        Rig rig;
        makeHost(rig);
        hostLine->network = network;
        platform::setPortBackend(rig.ports.get());
        const auto start = fake.now;
        for (int i = 0; i < transferIdleLimit; ++i)
            ASSERT_EQ(platform::readPort(com1Status), emptyStatus) << "read " << i;
        const std::chrono::nanoseconds paced =
            transferIdleLimit * (network ? platform::emptyStatusReadNetwork : emptyStatusReadMicros);
        EXPECT_LE(fake.now - start, paced) << network;
        EXPECT_GE(fake.now - start, paced - platform::sleepBeforeAnyByteWoken - 1ms) << network;
        if (network) {
            EXPECT_GE(fake.now - start, 9s);
            EXPECT_LE(fake.now - start, 11s);
        }
    }
}

// Reads on the test platform's own ports, answered by `readDevice`.
struct ReadCase {
    const char* name;
    std::uint16_t address;
    std::uint8_t value;
    bool paced;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class WhichReads : public testing::TestWithParam<ReadCase> {};

TEST_P(WhichReads, OnlyLineStatusWithoutAByteIsPaced) {
    fake::FakePlatform fake;
    fake.readDevice = [](std::uint16_t) { return GetParam().value; };
    const auto start = fake.now;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(platform::readPort(GetParam().address), GetParam().value);
    if (GetParam().paced) {
        EXPECT_FALSE(fake.waits.empty());
        EXPECT_GE(fake.now - start, 1000 * emptyStatusReadMicros - platform::sleepAheadBlind - emptyStatusReadMicros);
    } else {
        EXPECT_TRUE(fake.waits.empty()) << fake.waits.size() << " sleeps";
        EXPECT_EQ(fake.now, start);
    }
    EXPECT_EQ(fake.ports.size(), 1000u) << "pacing adds no port access";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WhichReads,
    testing::Values(ReadCase{"com1Empty", 0x3FD, 0x60, true}, ReadCase{"com2Empty", 0x2FD, 0x60, true},
                    ReadCase{"com3Empty", 0x3ED, 0x60, true}, ReadCase{"com4Empty", 0x2ED, 0x60, true},
                    ReadCase{"overrunWithoutByte", 0x3FD, 0x62, true}, ReadCase{"nothingAnswers", 0x3FD, 0xFF, true},
                    ReadCase{"byteWaiting", 0x3FD, 0x61, false}, ReadCase{"byteWithParityError", 0x3FD, 0x65, false},
                    ReadCase{"dataRegister", 0x3F8, 0x60, false}, ReadCase{"modemStatus", 0x3FE, 0x60, false},
                    ReadCase{"printerStatus", 0x379, 0x60, false}, ReadCase{"notAUart", 0x3F5, 0x60, false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A keyboard whose input is a pipe of the test's.
class PipeKeyboard final : public platform::Keyboard {
public:
    fake::HostPipe pipe;
    bool keyWaiting() override { return false; }
    platform::Key takeKey() override { return {}; }
    bool awaitKey(std::chrono::milliseconds) override { return false; }
    platform::WaitHandle inputHandle() const override { return pipe.readHandle(); }
};

TEST(StatusPacingKeyboard, AKeyEndsASleepAtOnceAndEndedInputDoesNotShortenTheSilence) {
    fake::FakePlatform fake;
    PipeKeyboard keyboard;
    platform::Devices devices = platform::devices();
    devices.keyboard = &keyboard;
    platform::installDevices(devices);
    fake.readDevice = [](std::uint16_t) { return emptyStatus; };  // a UART that never receives

    keyboard.pipe.put('x');
    for (int i = 0; i < 1000 && fake.waits.empty(); ++i)
        platform::readPort(com1Status);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_EQ(fake.waits[0].handles, std::vector<platform::WaitHandle>{keyboard.pipe.readHandle()});
    EXPECT_TRUE(fake.waits[0].woken) << "a key ends the sleep";

    // Input at its end stays readable for ever: the sleeps leave it out for
    // a while after each wake-up instead of ending at once again and again.
    keyboard.pipe.closeWrite();
    fake.waits.clear();
    const auto start = fake.now;
    for (int i = 0; i < transferIdleLimit; ++i)
        platform::readPort(com1Status);
    const std::chrono::nanoseconds paced = transferIdleLimit * emptyStatusReadMicros;
    EXPECT_GE(fake.now - start, paced - 2 * platform::sleepAheadBlind);
    std::size_t woken = 0;
    for (const fake::FakePlatform::Wait& wait : fake.waits)
        woken += wait.woken ? 1 : 0;
    EXPECT_GE(woken, 1u);
    EXPECT_LE(woken, static_cast<std::size_t>(paced / 20ms) + 2);
}

// A machine sending on a host line, on a virtual clock of the test's own:
// byte k is on the line once its 10 bits have passed after the one before
// (and after any pause), and a sleep that watches the line ends when the
// next one comes; one that does not lets bytes gather in the line.
struct SendingCase {
    const char* name;
    unsigned bitsPerSecond;
    int bytes;
    int pauseEvery;  // a pause after every n bytes (0: none)
    std::chrono::milliseconds pause;
    double wakeUpsPerByte;  // at most
};

void PrintTo(const SendingCase& c, std::ostream* os) { *os << c.name; }

class MachineClock final : public platform::Clock {
public:
    MachineClock(const SendingCase& c, PipeLine& line) : line_(line) {
        const std::chrono::nanoseconds character{10 * 1'000'000'000LL / c.bitsPerSecond};
        auto at = time + 1ms;
        for (int k = 0; k < c.bytes; ++k) {
            at += character;
            arrivals.push_back(at);
            if (c.pauseEvery > 0 && (k + 1) % c.pauseEvery == 0)
                at += c.pause;
        }
    }
    std::chrono::steady_clock::time_point time{};
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::size_t delivered = 0;
    long wakeUps = 0;

    void sleepMs(unsigned ms) override { moveTo(time + std::chrono::milliseconds(ms)); }
    std::chrono::steady_clock::time_point now() override { return time; }
    int waitForEvents(platform::Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) override {
        ++wakeUps;
        bool watchesLine = false;
        for (std::size_t i = 0; i < count; ++i)
            watchesLine = watchesLine || watches[i].handle == line_.pipe.readHandle();
        auto end = time + timeout;
        if (watchesLine && delivered < arrivals.size() && arrivals[delivered] < end)
            end = std::max(time, arrivals[delivered]);
        moveTo(end);
        return count == 0 ? 0 : platform::waitIgnoringTermination(watches, count, std::chrono::nanoseconds{0});
    }
    void spinUntil(std::chrono::steady_clock::time_point until) override { moveTo(until); }

private:
    void moveTo(std::chrono::steady_clock::time_point t) {
        time = std::max(time, t);
        for (; delivered < arrivals.size() && arrivals[delivered] <= time; ++delivered)
            line_.pipe.put(static_cast<char>('0' + delivered % 64));
    }
    PipeLine& line_;
};

class Sending : public testing::TestWithParam<SendingCase> {};

// The receive loop's reads while the machine sends: every byte in order and
// seen within a few milliseconds, few wake-ups per byte, and the silence
// after the last byte as long as ever.
TEST_P(Sending, EveryByteIsSeenSoonInFewWakeUpsAndTheSilenceKeepsItsLength) {
    const SendingCase& c = GetParam();
    fake::FakePlatform fake;
    Rig rig;
    makeHost(rig);
    MachineClock clock(c, *hostLine);
    platform::Devices devices = platform::devices();
    devices.clock = &clock;
    devices.ports = rig.ports.get();
    platform::installDevices(devices);

    std::string received;
    std::chrono::nanoseconds latest{0};
    long idle = 0;
    std::chrono::steady_clock::time_point lastByteAt{};
    while (idle < transferIdleLimit) {
        if (platform::readPort(com1Status) != byteWaitingStatus) {
            ++idle;
            continue;
        }
        ASSERT_LT(received.size(), clock.delivered);
        const auto arrived = clock.arrivals[received.size()];
        latest = std::max<std::chrono::nanoseconds>(latest, clock.time - arrived);
        received += static_cast<char>(platform::readPort(com1Data));
        lastByteAt = clock.time;
        idle = 0;
        ASSERT_LT(received.size(), static_cast<std::size_t>(c.bytes) + 1);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(c.bytes)) << "a pause ended the transfer, or bytes were lost";
    for (std::size_t k = 0; k < received.size(); ++k)
        ASSERT_EQ(received[k], static_cast<char>('0' + k % 64)) << "byte " << k;
    EXPECT_LE(latest, platform::gatherAfterByte) << "a byte waited unseen";
    EXPECT_LE(static_cast<double>(clock.wakeUps),
              c.wakeUpsPerByte * c.bytes + 2000ms / platform::longestSleepWoken + 8);
    const std::chrono::nanoseconds paced = transferIdleLimit * emptyStatusReadMicros;
    EXPECT_GE(clock.time - lastByteAt, paced - platform::longestSleepWoken - emptyStatusReadMicros);
    EXPECT_LE(clock.time - lastByteAt, paced + 2 * emptyStatusReadMicros)
        << "the gathering sleep's reads were not caught up";
}

INSTANTIATE_TEST_SUITE_P(Machines, Sending,
                         testing::Values(SendingCase{"at9600", 9600, 3000, 0, 0ms, 0.1},
                                         SendingCase{"at4800", 4800, 1000, 0, 0ms, 0.2},
                                         SendingCase{"at1200", 1200, 300, 0, 0ms, 3.0},
                                         SendingCase{"at300", 300, 60, 0, 0ms, 5.0},
                                         SendingCase{"at9600WithPauses", 9600, 1000, 100, 300ms, 0.7},
                                         SendingCase{"pauseJustShortOfTheSilence", 9600, 200, 100, 1950ms, 2.0}),
                         [](const testing::TestParamInfo<SendingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace status_pacing
