/*
 * Runs the host port backend against printer paths that do not exist or lead to a plain file, and
 * checks what the port registers then give. Each test builds the backend, puts it through the same
 * reset and only then makes the accesses it judges, because the reset must pass quietly in both
 * cases. The parameterised test gives the plain file to just one port and expects the run to end
 * there, with the path in the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ports/host_ports.h"
#include "support/fake_platform.h"

namespace {

constexpr const char* missingDevice = "/nonexistent-kfetch-test/device";

// The four COM paths are missing on purpose, so a test never opens a real serial device.
platform::HostPortPaths printerPorts(const std::string& lpt1, const std::string& lpt2, const std::string& lpt3) {
    platform::HostPortPaths paths;
    paths.com = {missingDevice, missingDevice, missingDevice, missingDevice};
    paths.lpt = {lpt1, lpt2, lpt3};
    return paths;
}

// The start-up reset: control read, then written back, on all three ports.
void resetPrinterPorts(platform::PortBackend& ports) {
    // The first round clears bit 0 and the second bit 5. A port that keeps reading 0xFF is
    // therefore written 0xFE, then 0xDF.
    for (std::uint8_t mask : {0xFE, 0xDF})
        for (std::uint16_t control : {0x37A, 0x27A, 0x3BE})
            ports.out(control, static_cast<std::uint8_t>(ports.in(control)&mask));
}

TEST(ParallelPorts, MissingDevicesAreAbsentHardware) {
    fake::FakePlatform fake;
    auto ports = platform::makeHostPorts(printerPorts(missingDevice, missingDevice, missingDevice));
    resetPrinterPorts(*ports);
    for (std::uint16_t base : {0x378, 0x278, 0x3BC}) {
        ports->out(base, 0x05);
        ports->out(base + 2, 0x01);
        EXPECT_EQ(ports->in(base), 0xFF) << std::hex << base;
        EXPECT_EQ(ports->in(base + 1), 0xFF) << std::hex << base;
        EXPECT_EQ(ports->in(base + 2), 0xFF) << std::hex << base;
    }
}

struct SelectorAccess {
    const char* name;
    std::uint16_t base;
    bool write;
    // Added to base: 0 is the data register, 1 the status register.
    std::uint16_t offset;
};

class ParallelUnusable : public testing::TestWithParam<SelectorAccess> {};

// A device that exists but is no parallel port: the reset takes it as
// absent, the selector's first data or status access ends the run.
TEST_P(ParallelUnusable, ResetTakesItAsAbsentTheSelectorEndsTheRun) {
    fake::FakePlatform fake;
    fake.writeFile("lpt", "");
    const std::string path = (fake.driveC / "lpt").string();
    const std::uint16_t base = GetParam().base;
    auto ports =
        platform::makeHostPorts(printerPorts(base == 0x378 ? path : missingDevice, base == 0x278 ? path : missingDevice,
                                             base == 0x3BC ? path : missingDevice));
    resetPrinterPorts(*ports);
    ports->out(base + 2, static_cast<std::uint8_t>(ports->in(base + 2) & 0xFE));  // selector: strobe released
    // The write just made would leave bit 0 clear on a real port; 0xFF shows that nothing took it.
    EXPECT_EQ(ports->in(base + 2), 0xFF);

    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] {
        if (GetParam().write)
            ports->out(base + GetParam().offset, 0x03);
        else
            ports->in(base + GetParam().offset);
    });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_NE(message.find("kfetch: " + path + ": not a parallel port device"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Registers, ParallelUnusable,
                         testing::Values(SelectorAccess{"lpt1Status", 0x378, false, 1},
                                         SelectorAccess{"lpt2Data", 0x278, true, 0},
                                         SelectorAccess{"lpt3Status", 0x3BC, false, 1}),
                         [](const testing::TestParamInfo<SelectorAccess>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
