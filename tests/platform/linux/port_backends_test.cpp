/*
 * Checks how the KFETCH_ environment variables choose and set up a port backend, and how the
 * backends behave or fail when used. The fixture first clears the variables and later puts them
 * back, so each test sets just what it needs and sees defaults for the rest. Some tests only parse
 * the settings; others build a backend and work it against a pseudo-terminal, a Unix socket served
 * by the test, or a refusing permission function. Failures are caught by running the call to its
 * end and reading its exit status and message.
 */
#include "platform/ports/port_backends.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bus_device_model.h"
#include "platform/linux/direct_ports.h"
#include "pty_pair.h"
#include "support/fake_platform.h"

namespace {

using Mode = platform::PortSettings::Mode;

// Index 0 is the backend choice and 1 to 7 are the device paths; noDevices relies on that, and
// saved_ follows the same order.
constexpr const char* settingNames[] = {"KFETCH_PORTS", "KFETCH_COM1", "KFETCH_COM2", "KFETCH_COM3",
                                        "KFETCH_COM4",  "KFETCH_LPT1", "KFETCH_LPT2", "KFETCH_LPT3"};

// Every port setting unset for the test, as it was afterwards.
class PortSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : settingNames) {
            const char* value = ::getenv(name);
            // The text is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(settingNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(settingNames[i]);
        }
    }
    // Points every device setting at a path that does not exist.
    void noDevices() {
        // Starts at 1 to leave KFETCH_PORTS unset, so the host backend stays chosen.
        for (int i = 1; i < 8; ++i)
            ::setenv(settingNames[i], "/nonexistent-kfetch-test/device", 1);
    }
    fake::FakePlatform fake;

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(PortSettingsTest, DefaultsAreTheHostBackendOnTheUsualDevices) {
    const platform::PortSettings settings = platform::portSettingsFromEnvironment();
    EXPECT_EQ(settings.mode, Mode::host);
    EXPECT_EQ(settings.devices.com[0], "/dev/ttyS0");
    EXPECT_EQ(settings.devices.com[3], "/dev/ttyS3");
    EXPECT_EQ(settings.devices.lpt[0], "/dev/parport0");
    EXPECT_EQ(settings.devices.lpt[2], "/dev/parport2");
}

struct ModeCase {
    const char* value;
    Mode mode;
    const char* busPath;
};

class PortModes : public PortSettingsTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(PortModes, ValueChoosesTheBackend) {
    ::setenv("KFETCH_PORTS", GetParam().value, 1);
    const platform::PortSettings settings = platform::portSettingsFromEnvironment();
    EXPECT_EQ(settings.mode, GetParam().mode);
    EXPECT_EQ(settings.busPath, GetParam().busPath);
}

// An empty value counts as host. Only the first colon ends the bus prefix, so bus:rel:ative gives
// the path rel:ative, and a TCP value keeps its tcp: part in busPath.
INSTANTIATE_TEST_SUITE_P(Values, PortModes,
                         testing::Values(ModeCase{"host", Mode::host, ""}, ModeCase{"", Mode::host, ""},
                                         ModeCase{"direct", Mode::direct, ""},
                                         ModeCase{"bus:/run/kfetch/m.sock", Mode::bus, "/run/kfetch/m.sock"},
                                         ModeCase{"bus:rel:ative", Mode::bus, "rel:ative"},
                                         ModeCase{"bus:tcp:127.0.0.1:5000", Mode::bus, "tcp:127.0.0.1:5000"}));

TEST_F(PortSettingsTest, BusOverTcpNamesItsAddress) {
    struct Case {
        const char* value;
        const char* host;
        unsigned port;
    };
    // The brackets mark off an IPv6 host and are not part of it: [::1]:65535 gives host ::1 and
    // port 65535, the highest there is.
    for (const Case& k : {Case{"bus:tcp:127.0.0.1:5000", "127.0.0.1", 5000}, Case{"bus:tcp:[::1]:65535", "::1", 65535},
                          Case{"bus:tcp:localhost:1", "localhost", 1}}) {
        ::setenv("KFETCH_PORTS", k.value, 1);
        const platform::PortSettings settings = platform::portSettingsFromEnvironment();
        EXPECT_EQ(settings.mode, Mode::bus) << k.value;
        ASSERT_TRUE(settings.busAddress) << k.value;
        EXPECT_EQ(settings.busAddress->host, k.host);
        EXPECT_EQ(settings.busAddress->port, k.port);
    }
    ::setenv("KFETCH_PORTS", "bus:/run/kfetch/m.sock", 1);
    EXPECT_FALSE(platform::portSettingsFromEnvironment().busAddress) << "a socket path is no TCP address";
}

class BadPortModes : public PortSettingsTest, public testing::WithParamInterface<const char*> {};

TEST_P(BadPortModes, EndTheRunNamingTheValue) {
    ::setenv("KFETCH_PORTS", GetParam(), 1);
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::portSettingsFromEnvironment(); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(message.find(std::string("kfetch: KFETCH_PORTS=") + GetParam() + ":"), std::string::npos) << message;
}

// These fail for an unknown word, a capital letter, a trailing blank, no path after bus, no TCP
// port, port 0, an IPv6 host without brackets, or a port above 65535.
INSTANTIATE_TEST_SUITE_P(Values, BadPortModes,
                         testing::Values("Host", "bus:", "serial", "direct ", "bus", "bus:tcp:127.0.0.1",
                                         "bus:tcp:127.0.0.1:0", "bus:tcp:::1:5000", "bus:tcp:localhost:70000"));

TEST_F(PortSettingsTest, DeviceSettingsReplaceTheDefaults) {
    ::setenv("KFETCH_COM2", "/dev/ttyUSB0", 1);
    ::setenv("KFETCH_COM4", "", 1);  // empty counts as unset
    ::setenv("KFETCH_LPT3", "/dev/parport7", 1);
    const platform::PortSettings settings = platform::portSettingsFromEnvironment();
    EXPECT_EQ(settings.devices.com[0], "/dev/ttyS0");
    EXPECT_EQ(settings.devices.com[1], "/dev/ttyUSB0");
    EXPECT_EQ(settings.devices.com[3], "/dev/ttyS3");
    EXPECT_EQ(settings.devices.lpt[2], "/dev/parport7");
}

TEST_F(PortSettingsTest, HostBackendUsesTheSerialDeviceSetting) {
    test_pty::PtyPair line;
    ASSERT_TRUE(line.ok());
    noDevices();
    ::setenv("KFETCH_COM3", line.slavePath().c_str(), 1);
    auto ports = platform::makePortBackendFromEnvironment();
    // Sets the divisor latch bit in line control (base 0x3E8 plus 3), so the next two writes give
    // the divisor: 0x0018 is 24, and 115200 / 24 is 4800 bit/s.
    ports->out(0x3EB, 0x80);
    ports->out(0x3E8, 0x18);
    ports->out(0x3E9, 0x00);
    // 0x0A selects 7 data bits with odd parity and clears the latch bit; without that, the 0x2A
    // below would go to the divisor and not out as *.
    ports->out(0x3EB, 0x0A);
    ports->out(0x3E8, 0x2A);
    EXPECT_EQ(line.receive(1), "*");
    EXPECT_EQ(ports->in(0x3FD), 0xFF) << "COM1's device does not exist";
}

TEST_F(PortSettingsTest, BusBackendConnectsToTheSocketAtTheFirstAccess) {
    const std::string socketPath = (fake.driveC / "machine.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);

    ::setenv("KFETCH_PORTS", ("bus:" + socketPath).c_str(), 1);
    auto ports = platform::makePortBackendFromEnvironment();
    pollfd early{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&early, 1, 100), 0) << "connected before any access";
    // The first access connects (the listener's backlog takes it) and waits for the reply.
    std::uint8_t value = 0;
    // The call to in blocks until a reply comes, and the reply comes from the model set up below,
    // so the access needs its own thread.
    std::thread access([&] { value = ports->in(0x3FD); });
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    test_bus::DeviceModel model(accepted, [](const std::string&) { return std::optional<std::string>("61\n"); });
    access.join();
    EXPECT_EQ(value, 0x61);
    EXPECT_EQ(model.received(), "in 03FD\n");
    // The model was declared after ports and would be destroyed first; the reset lets the backend
    // go while its peer still exists.
    ports.reset();
    ::close(listener);
}

TEST_F(PortSettingsTest, BusThatCannotBeReachedEndsTheRunClearly) {
    const std::string socketPath = (fake.driveC / "nobody.sock").string();
    ::setenv("KFETCH_PORTS", ("bus:" + socketPath).c_str(), 1);
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::makePortBackendFromEnvironment()->in(0x3FD); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 162);
    EXPECT_NE(message.find("kfetch: bus " + socketPath + ": cannot connect"), std::string::npos) << message;
}

// Port instructions are never used here: the permission is refused by a stand-in.
std::vector<unsigned long> grantRequests;
// Keeps the arguments for the test and fails as ioperm does for a caller without the right; the
// errno set here is the source of "Operation not permitted" in the expected message.
int refuseGrant(unsigned long from, unsigned long count, int turnOn) {
    grantRequests = {from, count, static_cast<unsigned long>(turnOn)};
    errno = EPERM;
    return -1;
}

TEST_F(PortSettingsTest, DirectAccessWithoutPermissionEndsTheRunClearly) {
    grantRequests.clear();
    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([] { platform::makeDirectPorts(refuseGrant); });
    const std::string message = testing::internal::GetCapturedStderr();
#if defined(__x86_64__) || defined(__i386__)
    // One request covers ports 0 to 0x3FF, and the last 1 turns access on.
    EXPECT_EQ(grantRequests, (std::vector<unsigned long>{0, 0x400, 1}));
    EXPECT_EQ(status, 5);
    EXPECT_NE(message.find("kfetch: direct port access: Operation not permitted (needs root or CAP_SYS_RAWIO)"),
              std::string::npos)
        << message;
#else
    // On other processors the run must end before the permission is asked for.
    EXPECT_TRUE(grantRequests.empty());
    EXPECT_EQ(status, 1);
#endif
}

}  // namespace
