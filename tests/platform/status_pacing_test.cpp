// The pacing of empty line status reads at the port seam, on the test
// platform's virtual clock, for each port backend: host (a line of the
// test's own behind the UART model), bus (a device model on a socket) and
// direct (port instructions of the test's own).
#include "platform/status_pacing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus_device_model.h"
#include "platform/bus_ports.h"
#include "platform/linux/direct_ports.h"
#include "platform/host_ports.h"
#include "platform/ports.h"
#include "support/fake_platform.h"

namespace {

using namespace std::chrono_literals;
using platform::kEmptyStatusReadMicros;

constexpr std::uint16_t kStatus = 0x3FD;
constexpr std::uint16_t kData = 0x3F8;
constexpr std::uint8_t kEmpty = 0x60;
constexpr std::uint8_t kByteWaiting = 0x61;
constexpr char kByte = 'A';
constexpr int kIdleLimit = 32700;
// A UART without FIFO holds one received byte; the next one replaces it
// after 10 bits (7 data bits, parity, start and stop) at the fastest speed.
constexpr std::chrono::nanoseconds kCharacterAt9600{10 * 1'000'000'000LL / 9600};
constexpr const char* kMissing = "/nonexistent-kfetch-test/device";

// A pipe, both ends non-blocking.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void put(char c) const { ASSERT_EQ(::write(write, &c, 1), 1); }
    void closeWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// A host serial line whose bytes come through a pipe, which is also the
// descriptor that announces them, unless `announces` is false (a line that
// keeps its bytes without a handle to wait on).
class PipeLine final : public platform::SerialHost {
public:
    Pipe pipe;
    bool announces = true;
    std::vector<unsigned> wokenWith;   // what the sleeps saw, as handed back

    void configure(std::uint16_t, std::uint8_t) override {}
    std::optional<platform::ReceivedByte> poll() override {
        char c = 0;
        if (::read(pipe.read, &c, 1) != 1)
            return std::nullopt;
        return platform::ReceivedByte{static_cast<std::uint8_t>(c), 0};
    }
    void send(std::uint8_t) override {}
    void waitBriefly() override {}
    platform::WaitHandle wakeHandle() const override { return announces ? pipe.read : platform::kNoWaitHandle; }
    bool keepsReceivedBytes() const override { return true; }
    void woke(unsigned seen) override { wokenWith.push_back(seen); }
};

// Bytes that have reached the UART of the bus model or of the direct
// instructions and wait to be taken.
std::atomic<int> bytesWaiting{0};

std::uint8_t uartRead(std::uint16_t address) {
    if (address == kStatus)
        return bytesWaiting > 0 ? kByteWaiting : kEmpty;
    if (address == kData) {
        if (bytesWaiting > 0)
            --bytesWaiting;
        return kByte;
    }
    return 0xFF;
}

void ignoreWrite(std::uint16_t, std::uint8_t) {}

// One backend set up for the tests, with what its sleeps must look like.
struct Rig {
    std::unique_ptr<test_bus::DeviceModel> model;   // bus
    PipeLine* line = nullptr;                       // host (owned by the backend)
    std::unique_ptr<platform::PortBackend> ports;
    std::function<void()> arrive;                   // a byte reaches the UART
    std::vector<platform::WaitHandle> watched;                       // what each sleep watches (no keyboard here)
    std::chrono::microseconds ahead{};              // the longest sleep
    bool gathers = false;                           // sleeps blind to the line right after a byte
    bool overwrites = true;                         // a byte not read within a character time is lost
};

void makeHost(Rig& rig) {
    platform::HostPortPaths paths;
    paths.com = {"line", kMissing, kMissing, kMissing};
    paths.lpt = {kMissing, kMissing, kMissing};
    rig.ports = platform::makeHostPorts(paths, [&rig](const std::string&) {
        auto line = std::make_unique<PipeLine>();
        rig.line = line.get();
        return std::unique_ptr<platform::SerialHost>(std::move(line));
    });
    rig.ports->out(kData + 3, 0x0A);   // opens the line
    rig.arrive = [&rig] { rig.line->pipe.put(kByte); };
    rig.watched = {rig.line->pipe.read};
    rig.ahead = platform::kLongestSleepWoken;
    rig.gathers = true;
    rig.overwrites = false;
}

// A host line that keeps its bytes but cannot announce them.
void makeKept(Rig& rig) {
    makeHost(rig);
    rig.line->announces = false;
    rig.watched = {};
    rig.ahead = platform::kSleepAheadKept;
    rig.gathers = false;
}

void makeBus(Rig& rig) {
    bytesWaiting = 0;
    auto [programEnd, modelEnd] = test_bus::socketPair();
    rig.model = std::make_unique<test_bus::DeviceModel>(modelEnd, [](const std::string& request) {
        if (request.starts_with("out "))
            return std::optional<std::string>("ok\n");
        static constexpr char hex[] = "0123456789ABCDEF";
        const std::uint8_t value = uartRead(static_cast<std::uint16_t>(std::stoul(request.substr(3), nullptr, 16)));
        return std::optional<std::string>(std::string{hex[value >> 4], hex[value & 0xF], '\n'});
    });
    rig.ports = platform::makeBusPortsOnSocket(programEnd, "test");
    rig.arrive = [] { ++bytesWaiting; };
    rig.ahead = platform::kSleepAheadBlind;
}

void makeDirect(Rig& rig) {
    bytesWaiting = 0;
    rig.ports = platform::makeDirectPortsOn({uartRead, ignoreWrite});
    rig.arrive = [] { ++bytesWaiting; };
    rig.ahead = platform::kSleepAheadBlind;
}

struct BackendCase {
    const char* name;
    void (*make)(Rig&);
    bool announcesBytes;
};

void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class StatusPacing : public testing::TestWithParam<BackendCase> {
protected:
    fake::FakePlatform fake;
    Rig rig;
    void SetUp() override {
        GetParam().make(rig);
        ASSERT_TRUE(rig.ports);
        platform::setPortBackend(rig.ports.get());
    }
    std::chrono::nanoseconds elapsedSince(std::chrono::steady_clock::time_point start) const { return fake.now - start; }
};

TEST_P(StatusPacing, SilenceOfTheIdleLimitLastsAboutTwoSecondsInFewSleeps) {
    const auto start = fake.now;
    for (int i = 0; i < kIdleLimit; ++i)
        ASSERT_EQ(platform::readPort(kStatus), kEmpty) << "read " << i;

    const std::chrono::nanoseconds paced = kIdleLimit * kEmptyStatusReadMicros;
    EXPECT_LE(elapsedSince(start), paced);
    EXPECT_GE(elapsedSince(start), paced - rig.ahead - kEmptyStatusReadMicros);
    ASSERT_GE(fake.waits.size(), static_cast<std::size_t>((paced - rig.ahead) / rig.ahead));
    EXPECT_LE(fake.waits.size(), static_cast<std::size_t>(paced / rig.ahead) + 1) << "sleeps as long as they may";
    for (const fake::FakePlatform::Wait& wait : fake.waits) {
        EXPECT_LE(wait.timeout, rig.ahead);
        EXPECT_EQ(wait.handles, rig.watched);
    }
}

// After a byte: on a line that announces bytes, one sleep blind to the line
// while more gather, then sleeps that grow with the silence; elsewhere the
// reads keep time afresh at once.  Either way the silence lasts as long.
TEST_P(StatusPacing, AStatusWithAByteStartsThePacingAfresh) {
    for (int i = 0; i < 1000; ++i)
        platform::readPort(kStatus);
    ASSERT_FALSE(fake.waits.empty());
    rig.arrive();
    ASSERT_EQ(platform::readPort(kStatus), kByteWaiting);
    ASSERT_EQ(platform::readPort(kData), kByte);

    const auto byteAt = fake.now;
    const auto pauses = [&] { return fake.waits.size() + fake.spins.size(); };
    const auto before = pauses();
    const std::size_t waitsBefore = fake.waits.size();
    long firstPauseAt = 0;
    for (long i = 1; i <= kIdleLimit; ++i) {
        ASSERT_EQ(platform::readPort(kStatus), kEmpty);
        if (firstPauseAt == 0 && pauses() > before)
            firstPauseAt = i;
    }
    const std::chrono::nanoseconds paced = kIdleLimit * kEmptyStatusReadMicros;
    if (rig.gathers) {
        EXPECT_EQ(firstPauseAt, 1) << "the first empty read lets bytes gather";
        const fake::FakePlatform::Wait& gather = fake.waits.at(waitsBefore);
        EXPECT_EQ(gather.timeout, platform::kGatherAfterByte);
        EXPECT_TRUE(gather.handles.empty()) << "the line is not watched while bytes gather";
        // Then each sleep is no longer than the silence so far, within bounds.
        auto at = byteAt + platform::kGatherAfterByte;
        std::chrono::nanoseconds previous{0};
        for (std::size_t i = waitsBefore + 1; i < fake.waits.size(); ++i) {
            const auto& wait = fake.waits[i];
            EXPECT_EQ(wait.handles, rig.watched);
            EXPECT_LE(wait.timeout, std::max<std::chrono::nanoseconds>(platform::kSleepAheadWoken, at - byteAt));
            EXPECT_LE(wait.timeout, platform::kLongestSleepWoken);
            EXPECT_GE(wait.timeout, previous - kEmptyStatusReadMicros) << "sleep " << i << " grew shorter";
            previous = wait.timeout;
            at += wait.timeout;
        }
        EXPECT_EQ(previous, platform::kLongestSleepWoken) << "a long silence sleeps the longest";
        EXPECT_LE(fake.now - byteAt, paced + platform::kGatherAfterByte);
    } else {
        // Reads start to keep time only once they have run `ahead` in front
        // again (by sleeping, or on a receiver that overruns, by spinning).
        const auto readsBeforeASleep = (rig.ahead + kEmptyStatusReadMicros - 1us) / kEmptyStatusReadMicros;
        EXPECT_EQ(firstPauseAt, readsBeforeASleep);
        EXPECT_LE(fake.now - byteAt, paced);
    }
    EXPECT_GE(fake.now - byteAt, paced - rig.ahead - kEmptyStatusReadMicros);
}

// A UART read by port instructions loses a byte when the next one comes
// before it is read, and a sleep may end late: for a while after each byte
// the pacing spins, and only then sleeps again.  The silence lasts as long.
TEST(DirectStatusPacing, SpinsForAWhileAfterAByteThenSleepsAndTheSilenceLastsAsLong) {
    fake::FakePlatform fake;
    Rig rig;
    makeDirect(rig);
    platform::setPortBackend(rig.ports.get());
    rig.arrive();
    ASSERT_EQ(platform::readPort(kStatus), kByteWaiting);
    ASSERT_EQ(platform::readPort(kData), kByte);

    const auto start = fake.now;
    std::chrono::nanoseconds spun{};
    for (int i = 0; i < kIdleLimit; ++i) {
        ASSERT_EQ(platform::readPort(kStatus), kEmpty);
        if (fake.now - start < platform::kSpinAfterByte - rig.ahead) {
            ASSERT_TRUE(fake.waits.empty()) << "a sleep " << (fake.now - start).count() << " ns after the byte";
        }
    }
    for (const auto spin : fake.spins) {
        EXPECT_LE(spin, rig.ahead);
        spun += spin;
    }
    EXPECT_GE(spun, platform::kSpinAfterByte - rig.ahead);
    EXPECT_LE(spun, platform::kSpinAfterByte + rig.ahead);
    EXPECT_FALSE(fake.waits.empty()) << "the rest of the silence is slept";
    const std::chrono::nanoseconds paced = kIdleLimit * kEmptyStatusReadMicros;
    EXPECT_LE(fake.now - start, paced);
    EXPECT_GE(fake.now - start, paced - rig.ahead - kEmptyStatusReadMicros);
}

TEST_P(StatusPacing, AByteThatArrivesDuringASleepShowsAtTheNextRead) {
    bool arrived = false;
    fake.duringWait = [&] {
        if (!arrived)
            rig.arrive();
        arrived = true;
    };
    for (int i = 0; i < 1000 && fake.waits.empty(); ++i)
        ASSERT_EQ(platform::readPort(kStatus), kEmpty);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_EQ(fake.waits[0].handles, rig.watched);
    EXPECT_EQ(fake.waits[0].woken, GetParam().announcesBytes)
        << "a backend that announces bytes ends the sleep at once; the others sleep it out";
    EXPECT_LE(fake.waits[0].timeout, rig.ahead);
    if (rig.overwrites) {
        EXPECT_LT(fake.waits[0].timeout, kCharacterAt9600) << "the next byte would overwrite this one";
    }
    if (rig.line && GetParam().announcesBytes) {
        ASSERT_EQ(rig.line->wokenWith.size(), 1u);
        EXPECT_TRUE(rig.line->wokenWith[0] & platform::kReadable) << "what the sleep saw goes back to the line";
    }
    EXPECT_EQ(platform::readPort(kStatus), kByteWaiting);
    EXPECT_EQ(platform::readPort(kData), kByte);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatusPacing,
                         testing::Values(BackendCase{"host", makeHost, true}, BackendCase{"hostKept", makeKept, false},
                                         BackendCase{"bus", makeBus, false},
                                         BackendCase{"direct", makeDirect, false}),
                         [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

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
        EXPECT_GE(fake.now - start, 1000 * kEmptyStatusReadMicros - platform::kSleepAheadBlind - kEmptyStatusReadMicros);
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
                    ReadCase{"overrunWithoutByte", 0x3FD, 0x62, true},
                    ReadCase{"nothingAnswers", 0x3FD, 0xFF, true},
                    ReadCase{"byteWaiting", 0x3FD, 0x61, false},
                    ReadCase{"byteWithParityError", 0x3FD, 0x65, false},
                    ReadCase{"dataRegister", 0x3F8, 0x60, false}, ReadCase{"modemStatus", 0x3FE, 0x60, false},
                    ReadCase{"printerStatus", 0x379, 0x60, false}, ReadCase{"notAUart", 0x3F5, 0x60, false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A keyboard whose input is a pipe of the test's.
class PipeKeyboard final : public platform::Keyboard {
public:
    Pipe pipe;
    bool keyWaiting() override { return false; }
    platform::Key takeKey() override { return {}; }
    bool awaitKey(std::chrono::milliseconds) override { return false; }
    platform::WaitHandle inputHandle() const override { return pipe.read; }
};

TEST(StatusPacingKeyboard, AKeyEndsASleepAtOnceAndEndedInputDoesNotShortenTheSilence) {
    fake::FakePlatform fake;
    PipeKeyboard keyboard;
    platform::Devices devices = platform::devices();
    devices.keyboard = &keyboard;
    platform::installDevices(devices);
    auto ports = platform::makeDirectPortsOn({uartRead, ignoreWrite});
    bytesWaiting = 0;
    platform::setPortBackend(ports.get());

    keyboard.pipe.put('x');
    for (int i = 0; i < 1000 && fake.waits.empty(); ++i)
        platform::readPort(kStatus);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_EQ(fake.waits[0].handles, std::vector<platform::WaitHandle>{keyboard.pipe.read});
    EXPECT_TRUE(fake.waits[0].woken) << "a key ends the sleep";

    // Input at its end stays readable for ever: the sleeps leave it out for
    // a while after each wake-up instead of ending at once again and again.
    keyboard.pipe.closeWrite();
    fake.waits.clear();
    const auto start = fake.now;
    for (int i = 0; i < kIdleLimit; ++i)
        platform::readPort(kStatus);
    const std::chrono::nanoseconds paced = kIdleLimit * kEmptyStatusReadMicros;
    EXPECT_GE(fake.now - start, paced - 2 * platform::kSleepAheadBlind);
    std::size_t woken = 0;
    for (const fake::FakePlatform::Wait& wait : fake.waits)
        woken += wait.woken ? 1 : 0;
    EXPECT_GE(woken, 1u);
    EXPECT_LE(woken, static_cast<std::size_t>(paced / 20ms) + 2);
}

}  // namespace

namespace {

// A machine sending on a host line, on a virtual clock of the test's own:
// byte k is on the line once its 10 bits have passed after the one before
// (and after any pause), and a sleep that watches the line ends when the
// next one comes; one that does not lets bytes gather in the line.
struct SendingCase {
    const char* name;
    unsigned bitsPerSecond;
    int bytes;
    int pauseEvery;                        // a pause after every n bytes (0: none)
    std::chrono::milliseconds pause;
    double wakeUpsPerByte;                 // at most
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
            watchesLine = watchesLine || watches[i].handle == line_.pipe.read;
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
    MachineClock clock(c, *rig.line);
    platform::Devices devices = platform::devices();
    devices.clock = &clock;
    devices.ports = rig.ports.get();
    platform::installDevices(devices);

    std::string received;
    std::chrono::nanoseconds latest{0};
    long idle = 0;
    std::chrono::steady_clock::time_point lastByteAt{};
    while (idle < kIdleLimit) {
        if (platform::readPort(kStatus) != kByteWaiting) {
            ++idle;
            continue;
        }
        ASSERT_LT(received.size(), clock.delivered);
        const auto arrived = clock.arrivals[received.size()];
        latest = std::max<std::chrono::nanoseconds>(latest, clock.time - arrived);
        received += static_cast<char>(platform::readPort(kData));
        lastByteAt = clock.time;
        idle = 0;
        ASSERT_LT(received.size(), static_cast<std::size_t>(c.bytes) + 1);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(c.bytes)) << "a pause ended the transfer, or bytes were lost";
    for (std::size_t k = 0; k < received.size(); ++k)
        ASSERT_EQ(received[k], static_cast<char>('0' + k % 64)) << "byte " << k;
    EXPECT_LE(latest, platform::kGatherAfterByte) << "a byte waited unseen";
    EXPECT_LE(static_cast<double>(clock.wakeUps), c.wakeUpsPerByte * c.bytes + 2000ms / platform::kLongestSleepWoken + 8);
    const std::chrono::nanoseconds paced = kIdleLimit * kEmptyStatusReadMicros;
    EXPECT_GE(clock.time - lastByteAt, paced - platform::kLongestSleepWoken - kEmptyStatusReadMicros);
    EXPECT_LE(clock.time - lastByteAt, paced + platform::kGatherAfterByte);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Sending,
    testing::Values(SendingCase{"at9600", 9600, 3000, 0, 0ms, 0.3}, SendingCase{"at4800", 4800, 1000, 0, 0ms, 0.6},
                    SendingCase{"at1200", 1200, 300, 0, 0ms, 3.0}, SendingCase{"at300", 300, 60, 0, 0ms, 5.0},
                    SendingCase{"at9600WithPauses", 9600, 1000, 100, 300ms, 0.7},
                    SendingCase{"pauseJustShortOfTheSilence", 9600, 200, 100, 1950ms, 2.0}),
    [](const testing::TestParamInfo<SendingCase>& info) { return std::string(info.param.name); });

}  // namespace
