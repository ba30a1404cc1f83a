// The pacing of empty line status reads for the Linux host's other port
// backends: the bus (a device model on a socket) and the direct
// instructions (port instructions of the test's own), in the same table of
// cases as the host line (../status_pacing_test.cpp).
#include "platform/ports/status_pacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bus_device_model.h"
#include "platform/ports/bus_ports.h"
#include "platform/ports/bus_codec.h"
#include "platform/linux/direct_ports.h"
#include "platform/ports/ports.h"
#include "../ports/status_pacing_suite.h"
#include "support/fake_platform.h"

namespace status_pacing {
namespace {

// Bytes that have reached the UART of the bus model or of the direct
// instructions and wait to be taken.
std::atomic<int> bytesWaiting{0};

std::uint8_t uartRead(std::uint16_t address) {
    if (address == com1Status)
        return bytesWaiting > 0 ? byteWaitingStatus : emptyStatus;
    if (address == com1Data) {
        if (bytesWaiting > 0)
            --bytesWaiting;
        return lineByte;
    }
    return 0xFF;
}

void ignoreWrite(std::uint16_t, std::uint8_t) {}

// The far end of the bus: a server that knows only in and out (`runs`
// false), or also hello and reads.  Its reads all see the UART at once.
std::optional<std::string> answerBus(const std::string& request, bool runs) {
    if (runs && request == platform::helloRequest)
        return platform::formatHelloReply() + "\n";
    if (const auto reads = platform::parseStatusReads(request); runs && reads) {
        platform::StatusReadsReply reply{uartRead(reads->address), 0, std::nullopt};
        for (unsigned i = 0; i < reads->count; ++i) {
            const std::uint8_t value = i == 0 ? reply.repeated : uartRead(reads->address);
            if ((value & platform::statusReadsStop) != 0 || value != reply.repeated) {
                reply.then = value;
                break;
            }
            ++reply.count;
        }
        return platform::formatStatusReadsReply(reply) + "\n";
    }
    const std::optional<platform::BusRequest> access = platform::parseBusRequest(request);
    if (!access)
        return std::optional<std::string>("err\n");
    if (access->isOut)
        return std::optional<std::string>("ok\n");
    return platform::formatInReply(uartRead(access->address)) + "\n";
}

void makeBusOf(Rig& rig, bool runs) {
    bytesWaiting = 0;
    auto [programEnd, modelEnd] = test_bus::socketPair();
    rig.peer = std::make_shared<test_bus::DeviceModel>(
        modelEnd, [runs](const std::string& request) { return answerBus(request, runs); });
    rig.ports = platform::makeBusPortsOnStream(test_bus::programStream(programEnd), "test");
    rig.arrive = [] { ++bytesWaiting; };
    rig.ahead = platform::sleepAheadBlind;
}

void makeBus(Rig& rig) { makeBusOf(rig, false); }

// A server that answers runs keeps its UART's bytes until they are read:
// once it has said so, the sleeps are those of a line that keeps them.
void makeBusWithRuns(Rig& rig) {
    makeBusOf(rig, true);
    rig.ahead = platform::sleepBeforeAnyByte;
    rig.aheadAfterByte = platform::sleepAheadKept;
    rig.overwrites = false;
    rig.keysCovered = true;
}

void makeDirect(Rig& rig) {
    bytesWaiting = 0;
    rig.ports = platform::makeDirectPortsOn({uartRead, ignoreWrite});
    rig.arrive = [] { ++bytesWaiting; };
    rig.ahead = platform::sleepAheadBlind;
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
    ASSERT_EQ(platform::readPort(com1Status), byteWaitingStatus);
    ASSERT_EQ(platform::readPort(com1Data), lineByte);

    const auto start = fake.now;
    std::chrono::nanoseconds spun{};
    for (int i = 0; i < transferIdleLimit; ++i) {
        ASSERT_EQ(platform::readPort(com1Status), emptyStatus);
        if (fake.now - start < platform::spinAfterByte - rig.ahead) {
            ASSERT_TRUE(fake.waits.empty()) << "a sleep " << (fake.now - start).count() << " ns after the byte";
        }
    }
    for (const auto spin : fake.spins) {
        EXPECT_LE(spin, rig.ahead);
        spun += spin;
    }
    EXPECT_GE(spun, platform::spinAfterByte - rig.ahead);
    EXPECT_LE(spun, platform::spinAfterByte + rig.ahead);
    EXPECT_FALSE(fake.waits.empty()) << "the rest of the silence is slept";
    const std::chrono::nanoseconds paced = transferIdleLimit * emptyStatusReadMicros;
    EXPECT_LE(fake.now - start, paced);
    EXPECT_GE(fake.now - start, paced - rig.ahead - emptyStatusReadMicros);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatusPacing,
                         testing::Values(BackendCase{"bus", makeBus, false},
                                         BackendCase{"busWithRuns", makeBusWithRuns, false},
                                         BackendCase{"direct", makeDirect, false}),
                         [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace status_pacing
