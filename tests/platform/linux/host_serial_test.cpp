/*
 * Drives emulated serial port registers and checks what reaches a real line, using a
 * pseudo-terminal whose slave stands in as COM1's device. A test writes the registers through the
 * backend from makeHostPorts, then looks at the master end for terminal settings or bytes, or
 * sends bytes from there and reads them back through the registers. The line has to be set up
 * before data moves. Failures end the run, so those tests compare the status that fake::runToEnd
 * gives, and the last test needs a process of its own because a signal ends it.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/ports/host_ports.h"
#include "platform/ports/ports.h"
#include "platform/process/process.h"
#include "platform/host/host_devices.h"
#include "platform/process/startup.h"
#include "platform/host/host_process.h"
#include "pty_pair.h"
#include "support/fake_platform.h"

namespace {

using platform::PortBackend;

constexpr const char* missingDevice = "/nonexistent-kfetch-test/device";

// The other six paths cannot be opened, so a test does not touch real ports of the machine it runs
// on.
platform::HostPortPaths onlyCom1(const std::string& com1) {
    platform::HostPortPaths paths;
    paths.com = {com1, missingDevice, missingDevice, missingDevice};
    paths.lpt = {missingDevice, missingDevice, missingDevice};
    return paths;
}

// The order matters: 0x80 in the line control register turns base and base + 1 into the divisor's
// low and high bytes, and 0x0A turns them back into data registers while choosing 7 data bits, odd
// parity and one stop bit.
void setUpLine(PortBackend& ports, std::uint16_t base, std::uint8_t low, std::uint8_t high) {
    ports.out(base + 3, 0x80);
    ports.out(base + 0, low);
    ports.out(base + 1, high);
    ports.out(base + 3, 0x0A);
}

// Reads the line status until a byte is waiting (or 30 seconds pass).
std::uint8_t statusOnceAByteWaits(PortBackend& ports, std::uint16_t base) {
    // 0x61 is the idle status 0x60 plus bit 0, a byte received. On a timeout the last status is
    // returned, so the caller's assertion shows it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::uint8_t status = 0;
    do
        status = ports.in(base + 5);
    while (status != 0x61 && std::chrono::steady_clock::now() < end);
    return status;
}

class HostSerial : public testing::Test {
protected:
    fake::FakePlatform fake;
    test_pty::PtyPair line;
    // A fatal failure here keeps the test body from running without a pseudo-terminal.
    void SetUp() override { ASSERT_TRUE(line.ok()); }
};

struct SpeedCase {
    std::uint8_t low, high;
    speed_t speed;
};

class HostSerialSpeed : public HostSerial, public testing::WithParamInterface<SpeedCase> {};

TEST_P(HostSerialSpeed, SetUpAppliesSpeedAndFrameWhenTheLatchCloses) {
    termios before{};
    ASSERT_EQ(tcgetattr(line.master(), &before), 0);
    // The new speed must differ from the old one, or the checks below would pass without any
    // change.
    ASSERT_NE(cfgetospeed(&before), GetParam().speed);

    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    ports->out(0x3FB, 0x80);
    ports->out(0x3F8, GetParam().low);
    ports->out(0x3F9, GetParam().high);
    termios latched{};
    ASSERT_EQ(tcgetattr(line.master(), &latched), 0);  // the master shows the slave's settings
    EXPECT_EQ(cfgetospeed(&latched), cfgetospeed(&before)) << "no speed before the line control write";

    // Clearing bit 7 closes the latch, and this one write applies both the divisor and the frame.
    ports->out(0x3FB, 0x0A);
    termios t{};
    ASSERT_EQ(tcgetattr(line.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&t), GetParam().speed);
    EXPECT_TRUE(t.c_cflag & PARODD);  // CS7 and PARENB are forced off on a pseudo-terminal
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & (HUPCL | CRTSCTS));
    // Being an exact match, this also demands that flow control and CR/LF translation are off.
    EXPECT_EQ(t.c_iflag, tcflag_t(INPCK | PARMRK));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// The divisor is 115200 over the speed: 0x0180 is 384, giving 300; 0x60 is 96, giving 1200; 0x0C
// is 12, giving 9600.
INSTANTIATE_TEST_SUITE_P(Speeds, HostSerialSpeed,
                         testing::Values(SpeedCase{0x80, 0x01, B300}, SpeedCase{0x60, 0x00, B1200},
                                         SpeedCase{0x0C, 0x00, B9600}));

TEST_F(HostSerial, SettingTheLineAgainAlikeIsAccepted) {
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    setUpLine(*ports, 0x3F8, 0x0C, 0x00);
    setUpLine(*ports, 0x3F8, 0x0C, 0x00);  // the pseudo-terminal changes nothing this time
    termios t{};
    ASSERT_EQ(tcgetattr(line.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    ports->out(0x3F8, 0x2A);
    EXPECT_EQ(line.receive(1), "*");
}

TEST_F(HostSerial, BytesTravelBothWays) {
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    setUpLine(*ports, 0x3F8, 0x0C, 0x00);
    for (std::uint8_t b : {0x57, 0x2D, 0x0D, 0xFF})
        ports->out(0x3F8, b);
    EXPECT_EQ(line.receive(4), "W-\r\xFF");

    EXPECT_EQ(ports->in(0x3FD), 0x60);
    // The literal is split because "\xFFA" would be read as one hex escape, and the length is
    // given because the zero byte would otherwise end the string.
    const std::string sent(
        "*\x00\x1E\xFF"
        "A",
        5);
    ASSERT_TRUE(line.send(sent));
    std::string got;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(statusOnceAByteWaits(*ports, 0x3F8), 0x61) << "byte " << i;
        got += static_cast<char>(ports->in(0x3F8));
    }
    // With PARMRK set the terminal delivers a received 0xFF as two, so the pair has to be folded
    // into one.
    EXPECT_EQ(got, sent) << "0xFF arrives once, unchanged";
    EXPECT_EQ(ports->in(0x3FD), 0x60);
}

TEST_F(HostSerial, DeviceIsOpenedAtFirstUseAndHeldExclusively) {
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    // flock belongs to the open file description, so this second open conflicts with the backend's
    // lock even within one process.
    const int probe = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "nothing may be opened before the first access";
    ::flock(probe, LOCK_UN);

    // Any register access counts as first use; no complete line setup is needed.
    ports->out(0x3FB, 0x80);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the run holds the device";
    ::close(probe);
}

TEST_F(HostSerial, DeviceHeldByAnotherProgramEndsTheRunClearly) {
    const int other = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));

    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] { setUpLine(*ports, 0x3F8, 0x0C, 0x00); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 32);
    EXPECT_NE(message.find("kfetch: " + line.slavePath() + ": in use by another program"), std::string::npos)
        << message;
    ::close(other);
}

TEST_F(HostSerial, PathThatIsNoTerminalEndsTheRunClearly) {
    fake.writeFile("plain.txt", "not a line");
    const std::string path = (fake.driveC / "plain.txt").string();
    auto ports = platform::makeHostPorts(onlyCom1(path));

    testing::internal::CaptureStderr();
    const int status = fake::runToEnd([&] { setUpLine(*ports, 0x3F8, 0x0C, 0x00); });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_NE(message.find("kfetch: " + path + ": not a serial device"), std::string::npos) << message;
}

TEST_F(HostSerial, MissingDeviceIsAbsentHardware) {
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    setUpLine(*ports, 0x2F8, 0x0C, 0x00);  // COM2: its device does not exist
    ports->out(0x2F8, 0x01);
    EXPECT_EQ(ports->in(0x2FD), 0xFF);
    EXPECT_EQ(ports->in(0x2F8), 0xFF);
    EXPECT_EQ(line.receive(0), "") << "nothing reaches COM1's line";
}

struct VanishCase {
    const char* name;
    std::function<void(PortBackend&)> access;
};

class HostSerialVanish : public HostSerial, public testing::WithParamInterface<VanishCase> {};

TEST_P(HostSerialVanish, DeviceThatGoesAwayIsRunTimeError162) {
    auto ports = platform::makeHostPorts(onlyCom1(line.slavePath()));
    setUpLine(*ports, 0x3F8, 0x0C, 0x00);
    EXPECT_EQ(ports->in(0x3FD), 0x60);
    // Closing the master hangs up the slave, much as an unplugged adapter would.
    line.closeMaster();
    EXPECT_EQ(fake::runToEnd([&] { GetParam().access(*ports); }), 162);
}

INSTANTIATE_TEST_SUITE_P(Accesses, HostSerialVanish,
                         testing::Values(VanishCase{"statusReads",
                                                    [](PortBackend& p) {
                                                        // readPort goes through the installed backend, not
                                                        // through the reference passed in.
                                                        platform::setPortBackend(
                                                            &p);  // paced as the program's reads are
                                                        // The error has to cut this loop short; the bound
                                                        // keeps the test finite if it does not come.
                                                        for (int i = 0; i < 100000; ++i)
                                                            platform::readPort(0x3FD);
                                                    }},
                                         VanishCase{"dataWrite", [](PortBackend& p) { p.out(0x3F8, 0x01); }}),
                         [](const testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

// ---- A termination signal while the line takes no more bytes ----------------

std::chrono::steady_clock::time_point signalSent;

// Runs as the exit hook. The lengths 14 and 11 are those of the two messages, newline included.
void reportWhenEnded() {
    const bool soon = std::chrono::steady_clock::now() - signalSent < std::chrono::seconds(10);
    (void)!::write(2, soon ? "ended at once\n" : "ended late\n", soon ? 14 : 11);
}

[[noreturn]] void exitWith(int status) { ::_exit(status); }

// The far end never reads: the line's buffer fills and send waits for room.
[[noreturn]] void sendUntilSignalled(const std::string& path) {
    // Terminate action, handlers and hook are all in place before the device is opened, so the
    // signal finds them ready.
    platform::Devices d;
    d.terminate = exitWith;
    platform::installDevices(d);
    platform::installSignalHandlers();
    platform::setExitHook(reportWhenEnded);
    auto device = platform::openSerialDevice(path);
    if (!device)
        std::_Exit(97);
    std::thread([] {
        // Gives the main thread time to fill the line's buffer and block in send.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Taken before the kill, since the hook measures from it.
        signalSent = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(98);  // the send never ended
    }).detach();
    // Far more bytes than a terminal buffers, so the loop is expected to block long before its
    // end. Statuses 97, 98 and 99 tell the failures apart.
    for (long i = 0; i < 100L * 1000 * 1000; ++i)
        device->send(0x55);
    std::_Exit(99);  // all of it went: the line was never full
}

TEST_F(HostSerial, ABlockedSendEndsAtOnceOnATerminationSignal) {
    // The death test runs in a child process, and the anchored pattern requires the hook's message
    // to be all of its standard error.
    EXPECT_EXIT(sendUntilSignalled(line.slavePath()), testing::ExitedWithCode(1), "^ended at once\n$");
}
}  // namespace
