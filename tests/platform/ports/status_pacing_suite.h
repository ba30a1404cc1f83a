// The pacing of empty line status reads at the port seam, on the test
// platform's virtual clock, as one table of cases over the port backends.
// Included by the test file of each host's backends, which instantiates
// StatusPacing with its own (the host line everywhere; the bus and the
// direct instructions on Linux).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ports/ports.h"
#include "platform/process/startup.h"
#include "platform/ports/status_pacing.h"
#include "platform/screen/console.h"
#include "support/fake_platform.h"
#include "support/host_pipe.h"

namespace status_pacing {

using namespace std::chrono_literals;
using platform::emptyStatusReadMicros;

constexpr std::uint16_t com1Status = 0x3FD;
constexpr std::uint16_t com1Data = 0x3F8;
constexpr std::uint8_t emptyStatus = 0x60;
constexpr std::uint8_t byteWaitingStatus = 0x61;
constexpr char lineByte = 'A';
constexpr int transferIdleLimit = 32700;
// A UART without FIFO holds one received byte; the next one replaces it
// after 10 bits (7 data bits, parity, start and stop) at the fastest speed.
constexpr std::chrono::nanoseconds characterAt9600{10 * 1'000'000'000LL / 9600};
constexpr const char* missingDevice = "/nonexistent-kfetch-test/device";

// One backend set up for the tests, with what its sleeps must look like.
struct Rig {
    std::shared_ptr<void> peer;                      // what the backend talks to (the bus device model)
    std::vector<unsigned>* lineWokenWith = nullptr;  // host: what its sleeps saw, as handed back to the line
    std::unique_ptr<platform::PortBackend> ports;
    std::function<void()> arrive;                // a byte reaches the UART
    std::vector<platform::WaitHandle> watched;   // what each sleep watches (no keyboard here)
    std::chrono::microseconds ahead{};           // the longest sleep
    std::chrono::microseconds aheadAfterByte{};  // the first sleep's after a byte, where it differs
    bool gathers = false;                        // sleeps blind to the line right after a byte
    bool overwrites = true;                      // a byte not read within a character time is lost
    bool keysCovered = false;                    // runs of reads that need no key test at the keyboard
};

struct BackendCase {
    const char* name;
    void (*make)(Rig&);
    bool announcesBytes;
};

inline void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class StatusPacing : public testing::TestWithParam<BackendCase> {
protected:
    fake::FakePlatform fake;
    Rig rig;
    void SetUp() override {
        GetParam().make(rig);
        ASSERT_TRUE(rig.ports);
        platform::setPortBackend(rig.ports.get());
    }
    std::chrono::nanoseconds elapsedSince(std::chrono::steady_clock::time_point start) const {
        return fake.now - start;
    }
};

TEST_P(StatusPacing, SilenceOfTheIdleLimitLastsAboutTwoSecondsInFewSleeps) {
    const auto start = fake.now;
    for (int i = 0; i < transferIdleLimit; ++i)
        ASSERT_EQ(platform::readPort(com1Status), emptyStatus) << "read " << i;

    const std::chrono::nanoseconds paced = transferIdleLimit * emptyStatusReadMicros;
    EXPECT_LE(elapsedSince(start), paced);
    EXPECT_GE(elapsedSince(start), paced - rig.ahead - emptyStatusReadMicros);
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
    for (int i = 0; i < 2000; ++i)
        platform::readPort(com1Status);
    ASSERT_FALSE(fake.waits.empty());
    // A byte that comes while the reads of a run go on (one look at a line
    // that keeps what arrives answers them) shows at the next look: within
    // a sleep's count of reads, which take no time of their own here.
    rig.arrive();
    const auto arrivedAt = fake.now;
    const auto readsPerSleep = (rig.ahead + emptyStatusReadMicros - 1us) / emptyStatusReadMicros;
    for (long reads = 1; platform::readPort(com1Status) != byteWaitingStatus; ++reads)
        ASSERT_LE(reads, readsPerSleep + 1) << "the byte did not show";
    if (GetParam().announcesBytes) {
        EXPECT_EQ(fake.now, arrivedAt) << "a sleep on the line ends at once";
    } else {
        EXPECT_LE(fake.now - arrivedAt, rig.ahead);
    }
    ASSERT_EQ(platform::readPort(com1Data), lineByte);

    const auto byteAt = fake.now;
    const auto pauses = [&] { return fake.waits.size() + fake.spins.size(); };
    const auto before = pauses();
    const std::size_t waitsBefore = fake.waits.size();
    long firstPauseAt = 0;
    for (long i = 1; i <= transferIdleLimit; ++i) {
        ASSERT_EQ(platform::readPort(com1Status), emptyStatus);
        if (firstPauseAt == 0 && pauses() > before)
            firstPauseAt = i;
    }
    const std::chrono::nanoseconds paced = transferIdleLimit * emptyStatusReadMicros;
    if (rig.gathers) {
        EXPECT_EQ(firstPauseAt, 1) << "the first empty read lets bytes gather";
        const fake::FakePlatform::Wait& gather = fake.waits.at(waitsBefore);
        EXPECT_EQ(gather.timeout, platform::gatherAfterByte);
        EXPECT_TRUE(gather.handles.empty()) << "the line is not watched while bytes gather";
        // Then each sleep is no longer than the silence so far, within
        // bounds, and grows; the last one, made at the silence's last read,
        // sleeps what is left of it.
        auto at = byteAt + platform::gatherAfterByte;
        std::chrono::nanoseconds previous{0};
        for (std::size_t i = waitsBefore + 1; i < fake.waits.size(); ++i) {
            const auto& wait = fake.waits[i];
            EXPECT_EQ(wait.handles, rig.watched);
            EXPECT_LE(wait.timeout, std::max<std::chrono::nanoseconds>(platform::sleepAheadWoken, at - byteAt));
            EXPECT_LE(wait.timeout, platform::longestSleepWoken);
            if (i + 1 < fake.waits.size()) {
                EXPECT_GE(wait.timeout, previous - emptyStatusReadMicros) << "sleep " << i << " grew shorter";
                previous = wait.timeout;
            }
            at += wait.timeout;
        }
        EXPECT_EQ(previous, platform::longestSleepWoken) << "a long silence sleeps the longest";
        EXPECT_GE(fake.now - byteAt, paced) << "the silence's last sleep comes before its end";
        // The gathering sleep's reads were caught up after it.
        EXPECT_LE(fake.now - byteAt, paced + emptyStatusReadMicros);
    } else {
        // Reads start to keep time only once they have run `ahead` in front
        // again (by sleeping, or on a receiver that overruns, by spinning).
        const auto afterByte = rig.aheadAfterByte.count() > 0 ? rig.aheadAfterByte : rig.ahead;
        const auto readsBeforeASleep = (afterByte + emptyStatusReadMicros - 1us) / emptyStatusReadMicros;
        EXPECT_EQ(firstPauseAt, readsBeforeASleep);
        EXPECT_LE(fake.now - byteAt, paced);
    }
    EXPECT_GE(fake.now - byteAt, paced - rig.ahead - emptyStatusReadMicros);
}

TEST_P(StatusPacing, AByteThatArrivesDuringASleepShowsAtTheNextRead) {
    bool arrived = false;
    fake.duringWait = [&] {
        if (!arrived)
            rig.arrive();
        arrived = true;
    };
    for (int i = 0; i < 2000 && fake.waits.empty(); ++i)
        ASSERT_EQ(platform::readPort(com1Status), emptyStatus);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_EQ(fake.waits[0].handles, rig.watched);
    EXPECT_EQ(fake.waits[0].woken, GetParam().announcesBytes)
        << "a backend that announces bytes ends the sleep at once; the others sleep it out";
    EXPECT_LE(fake.waits[0].timeout, rig.ahead);
    if (rig.overwrites) {
        EXPECT_LT(fake.waits[0].timeout, characterAt9600) << "the next byte would overwrite this one";
    }
    if (rig.lineWokenWith && GetParam().announcesBytes) {
        ASSERT_EQ(rig.lineWokenWith->size(), 1u);
        EXPECT_TRUE((*rig.lineWokenWith)[0] & platform::readableEvent) << "what the sleep saw goes back to the line";
    }
    EXPECT_EQ(platform::readPort(com1Status), byteWaitingStatus);
    EXPECT_EQ(platform::readPort(com1Data), lineByte);
}

// A keyboard whose keys come through a pipe of the test's, which is also
// its handle; it counts the key tests that reach it.
class PipeKeys final : public platform::Keyboard {
public:
    fake::HostPipe pipe;
    std::optional<char> key;
    long tests = 0;
    bool keyWaiting() override {
        ++tests;
        if (!key)
            key = pipe.take();
        return key.has_value();
    }
    platform::Key takeKey() override {
        const platform::Key taken{static_cast<std::uint8_t>(key.value_or(0)), 0};
        key.reset();
        return taken;
    }
    bool awaitKey(std::chrono::milliseconds) override { return keyWaiting(); }
    platform::WaitHandle inputHandle() const override { return pipe.readHandle(); }
};

// The wait loop's reads and key tests (the program's wait for the machine):
// a key pressed in the middle of a run of reads is seen before the run is
// done or at once after it (the next sleep watches the keyboard and ends at
// once), and the key tests between the reads of a run that follows a sleep
// which saw no key do not reach the keyboard.
TEST_P(StatusPacing, AKeyPressedDuringARunIsSeenWithinItAndTheTestsBetweenAreFew) {
    PipeKeys keys;
    platform::Devices devices = platform::devices();
    devices.keyboard = &keys;
    platform::installDevices(devices);
    platform::setPortBackend(rig.ports.get());
    constexpr long pressAt = 3000;
    const auto readsPerSleep = (rig.ahead + emptyStatusReadMicros - 1us) / emptyStatusReadMicros;
    long reads = 0;
    std::chrono::steady_clock::time_point pressedAt{};
    long testsBefore = 0;
    for (;;) {
        ASSERT_EQ(platform::readPort(com1Status), emptyStatus);
        ++reads;
        if (reads == pressAt) {
            testsBefore = keys.tests;
            keys.pipe.put(' ');
            pressedAt = fake.now;
        }
        if (platform::keyPressed())
            break;
        ASSERT_LT(reads, pressAt + readsPerSleep + 2) << "the key was not seen";
    }
    EXPECT_GE(reads, pressAt);
    EXPECT_EQ(fake.now, pressedAt) << "no sleep went by unwoken";
    EXPECT_EQ(platform::readKey(), ' ');
    if (rig.keysCovered) {
        // Before the first sleep each key test asks; after it, few do.
        EXPECT_LT(testsBefore, readsPerSleep + 100) << "the key tests within runs stay away from the keyboard";
    }
}

}  // namespace status_pacing
