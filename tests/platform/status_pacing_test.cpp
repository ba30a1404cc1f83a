// The pacing of empty line status reads at the port seam, on the test
// platform's virtual clock: the host line (a line of the test's own behind
// the UART model) in the table of backends, which reads are paced, and keys
// during the sleeps.  The Linux host's other backends: linux/status_pacing_test.cpp.
#include "platform/status_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host_ports.h"
#include "platform/ports.h"
#include "status_pacing_suite.h"
#include "support/fake_platform.h"
#include "support/host_pipe.h"

namespace status_pacing {
namespace {

// A host serial line whose bytes come through a pipe, which is also the
// handle that announces them.
class PipeLine final : public platform::SerialHost {
public:
    fake::HostPipe pipe;
    std::vector<unsigned> wokenWith;   // what the sleeps saw, as handed back

    void configure(std::uint16_t, std::uint8_t) override {}
    std::optional<platform::ReceivedByte> poll() override {
        const std::optional<char> c = pipe.take();
        if (!c)
            return std::nullopt;
        return platform::ReceivedByte{static_cast<std::uint8_t>(*c), 0};
    }
    void send(std::uint8_t) override {}
    void waitBriefly() override {}
    platform::WaitHandle wakeHandle() const override { return pipe.readHandle(); }
    void woke(unsigned seen) override { wokenWith.push_back(seen); }
};

void makeHost(Rig& rig) {
    platform::HostPortPaths paths;
    paths.com = {"line", kMissing, kMissing, kMissing};
    paths.lpt = {kMissing, kMissing, kMissing};
    auto opened = std::make_shared<PipeLine*>(nullptr);
    rig.ports = platform::makeHostPorts(paths, [opened](const std::string&) {
        auto line = std::make_unique<PipeLine>();
        *opened = line.get();
        return std::unique_ptr<platform::SerialHost>(std::move(line));
    });
    rig.ports->out(kData + 3, 0x0A);   // opens the line
    PipeLine* made = *opened;
    ASSERT_NE(made, nullptr);
    rig.arrive = [made] { made->pipe.put(kByte); };
    rig.lineWokenWith = &made->wokenWith;
    rig.watched = {made->pipe.readHandle()};
    rig.ahead = platform::kSleepAheadWoken;
}

INSTANTIATE_TEST_SUITE_P(Backends, StatusPacing, testing::Values(BackendCase{"host", makeHost, true}),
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
    fake.readDevice = [](std::uint16_t) { return kEmpty; };   // a UART that never receives

    keyboard.pipe.put('x');
    for (int i = 0; i < 1000 && fake.waits.empty(); ++i)
        platform::readPort(kStatus);
    ASSERT_EQ(fake.waits.size(), 1u);
    EXPECT_EQ(fake.waits[0].handles, std::vector<platform::WaitHandle>{keyboard.pipe.readHandle()});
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
}  // namespace status_pacing
