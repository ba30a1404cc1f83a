/*
 * Checks the keyboard that makeTtyKeyboard builds on a file descriptor, with a pipe, a regular
 * file and a pseudo-terminal as input. Bytes written with writeBytes come back as keys: keyWaiting
 * and awaitKey look without consuming, takeKey consumes. Pipes and files give plain bytes and can
 * end, while a terminal is switched to raw modes and has its escape sequences decoded. Those modes
 * outlive the keyboard object, so the terminal fixture gives them back after each test.
 */
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "platform/posix/terminal.h"
#include "platform/linux/tty_modes.h"

namespace {

void writeBytes(int fd, std::string_view bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(TtyKeyboard, PipedBytesAreTheKeysUntilTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto keyboard = platform::makeTtyKeyboard(fds[0]);
    EXPECT_FALSE(keyboard->keyWaiting());
    writeBytes(fds[1], std::string_view("a\x1b[A\r\0", 6));
    close(fds[1]);
    usleep(5000);  // a key test right after an empty one may not look again for 1 ms
    EXPECT_EQ(keyboard->inputHandle(), fds[0]);
    // A pipe gets no decoding: ESC [ A arrives as three keys with scan 0, and the NUL, kept by the
    // explicit length 6, counts as a key too.
    for (char expected : std::string_view("a\x1b[A\r\0", 6)) {
        ASSERT_TRUE(keyboard->keyWaiting());
        EXPECT_TRUE(keyboard->keyWaiting());  // does not consume
        platform::Key key = keyboard->takeKey();
        EXPECT_EQ(key.ch, static_cast<std::uint8_t>(expected));
        EXPECT_EQ(key.scan, 0);
    }
    EXPECT_FALSE(keyboard->keyWaiting());
    EXPECT_FALSE(keyboard->keyWaiting());
    EXPECT_EQ(keyboard->inputHandle(), platform::noWaitHandle);  // nothing left to watch
    close(fds[0]);
}

// Processor time of the calling thread, which stands still while the thread sleeps. Set against
// wall time it tells a sleeping wait from a spinning one.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Repeated key waits on an idle pipe sleep: well under half the processor
// over 300 ms.  A byte ends a wait at once; after the end, inputEnded.
TEST(TtyKeyboard, KeyWaitsSleepOnAnIdlePipeAndSeeItsEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto keyboard = platform::makeTtyKeyboard(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))
        EXPECT_FALSE(keyboard->awaitKey(std::chrono::milliseconds(20)));
    EXPECT_LT(cpuSeconds() - cpuStart, 0.15);
    EXPECT_FALSE(keyboard->inputEnded());

    writeBytes(fds[1], "k");
    const auto woken = std::chrono::steady_clock::now();
    // The 30 s timeout lies above the 20 s allowed below, so a wait that misses the byte and runs
    // to its timeout fails the test.
    EXPECT_TRUE(keyboard->awaitKey(std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::seconds(20));
    EXPECT_TRUE(keyboard->awaitKey(std::chrono::seconds(30))) << "the key is not consumed";
    EXPECT_EQ(keyboard->takeKey().ch, 'k');

    close(fds[1]);
    EXPECT_FALSE(keyboard->awaitKey(std::chrono::milliseconds(20)));
    EXPECT_TRUE(keyboard->inputEnded());
    const double cpuAtEnd = cpuSeconds();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(keyboard->awaitKey(std::chrono::milliseconds(20)));
    EXPECT_LT(cpuSeconds() - cpuAtEnd, 0.1) << "waits after the end sleep too";
    close(fds[0]);
}

// Bytes typed before the end are keys first; the input has ended only
// once they are taken.
TEST(TtyKeyboard, KeysBeforeTheEndOfAFileComeFirst) {
    // mkstemp writes the real name over the X characters, so this must be a writable array; unlink
    // needs that name at the end.
    char path[] = "/tmp/kfetch-keys-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    writeBytes(fd, "ab");
    // Writing left the file offset at 2, behind both bytes. Without the rewind the keyboard would
    // find the end at once.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    auto keyboard = platform::makeTtyKeyboard(fd);
    EXPECT_TRUE(keyboard->awaitKey(std::chrono::seconds(30)));
    EXPECT_FALSE(keyboard->inputEnded());
    EXPECT_EQ(keyboard->takeKey().ch, 'a');
    EXPECT_TRUE(keyboard->awaitKey(std::chrono::seconds(30)));
    EXPECT_EQ(keyboard->takeKey().ch, 'b');
    EXPECT_FALSE(keyboard->awaitKey(std::chrono::milliseconds(10)));
    EXPECT_TRUE(keyboard->inputEnded());
    close(fd);
    unlink(path);
}

class PtyKeyboard : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    // Runs when the test's keyboard object is already gone. The modes are restored before the
    // close calls, while the slave is still an open descriptor.
    void TearDown() override {
        platform::restoreTtyModes();
        close(master);
        close(slave);
    }
    int master = -1, slave = -1;
};

TEST_F(PtyKeyboard, RawKeysAndDecodedSequences) {
    // Must come before the write: in a terminal's usual modes the line discipline would turn CR
    // into LF and Ctrl-C into a signal.
    auto keyboard = platform::makeTtyKeyboard(slave, 20);
    EXPECT_EQ(keyboard->inputHandle(), slave);
    EXPECT_FALSE(keyboard->keyWaiting());
    // Enter stays CR, Ctrl-C and Ctrl-Z are keys, no echo.
    writeBytes(master, "\r\x03\x1a\x1b[B\x1bOS\xC3\xA9");
    // Eleven bytes give six keys: three control bytes, two three-byte sequences that become ch 0
    // with a scan code, and the UTF-8 pair C3 A9 that becomes the single character 0x82.
    const platform::Key expected[] = {{13, 0}, {3, 0}, {26, 0}, {0, 80}, {0, 62}, {0x82, 0}};
    for (const platform::Key& e : expected) {
        platform::Key key = keyboard->takeKey();
        EXPECT_EQ(key.ch, e.ch);
        EXPECT_EQ(key.scan, e.scan);
    }
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "input was echoed";
}

// A held Esc is settled by a key wait too, and a terminal never counts as
// ended input.
TEST_F(PtyKeyboard, KeyWaitSettlesALoneEsc) {
    auto keyboard = platform::makeTtyKeyboard(slave, 20);
    writeBytes(master, "\x1b");
    const auto start = std::chrono::steady_clock::now();
    // A wait may return false before the Esc is settled, so it is repeated, but no new wait starts
    // after 20 s.
    while (!keyboard->awaitKey(std::chrono::seconds(30)) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    }
    EXPECT_EQ(keyboard->takeKey().ch, 0x1B);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(keyboard->inputEnded());
}

// ESC may be the start of a longer sequence, so takeKey has to stop waiting for more bytes by
// itself and deliver 0x1B.
TEST_F(PtyKeyboard, LoneEscArrivesWithoutAnotherKey) {
    auto keyboard = platform::makeTtyKeyboard(slave, 20);
    writeBytes(master, "\x1b");
    auto start = std::chrono::steady_clock::now();
    platform::Key key = keyboard->takeKey();
    EXPECT_EQ(key.ch, 0x1B);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(keyboard->keyWaiting());
}

TEST_F(PtyKeyboard, TerminalModeGivenBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    auto keyboard = platform::makeTtyKeyboard(slave);
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & ICRNL);
    EXPECT_TRUE(during.c_oflag & OPOST);
    // The keyboard still exists here, and TearDown restores once more, so a repeated call must do
    // no harm.
    platform::restoreTtyModes();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
