/*
 * Checks how bytes read from a descriptor become keys. Through a pipe they come out unchanged with
 * scan 0. Through a pseudo-terminal the tests type on the master and read from the slave, where
 * sequences are decoded and the terminal's modes are switched, then restored.
 */
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/terminal.h"
#include "platform/tty_modes.h"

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
    // With the write end closed, the reader meets end of file after the six bytes; otherwise an
    // empty pipe would only mean no key yet.
    close(fds[1]);
    usleep(5000);   // a key test right after an empty one may not look again for 1 ms
    EXPECT_EQ(keyboard->inputFd(), fds[0]);
    for (char expected : std::string_view("a\x1b[A\r\0", 6)) {
        ASSERT_TRUE(keyboard->keyWaiting());
        EXPECT_TRUE(keyboard->keyWaiting());   // does not consume
        platform::Key key = keyboard->takeKey();
        EXPECT_EQ(key.ch, static_cast<std::uint8_t>(expected));
        EXPECT_EQ(key.scan, 0);
    }
    EXPECT_FALSE(keyboard->keyWaiting());
    EXPECT_FALSE(keyboard->keyWaiting());
    EXPECT_EQ(keyboard->inputFd(), -1);   // nothing left to watch
    close(fds[0]);
}

class PtyKeyboard : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        // Must come before the closes, while the slave can still take its old modes. After
        // TerminalModeGivenBack this is a second restore.
        platform::restoreTtyModes();
        close(master);
        close(slave);
    }
    int master = -1, slave = -1;
};

TEST_F(PtyKeyboard, RawKeysAndDecodedSequences) {
    // Made before anything is written, because a terminal processes input as it arrives: with
    // ICRNL and ISIG still on, CR would become LF and 0x03 an interrupt.
    auto keyboard = platform::makeTtyKeyboard(slave, 20);
    EXPECT_EQ(keyboard->inputFd(), slave);
    EXPECT_FALSE(keyboard->keyWaiting());
    // Enter stays CR, Ctrl-C and Ctrl-Z are keys, no echo.
    writeBytes(master, "\r\x03\x1a\x1b[B\x1bOS\xC3\xA9");
    // ESC [ B gives scan 80, ESC O S scan 62, and the UTF-8 pair C3 A9 one key, 0x82.
    const platform::Key expected[] = {{13, 0}, {3, 0}, {26, 0}, {0, 80}, {0, 62}, {0x82, 0}};
    for (const platform::Key& e : expected) {
        platform::Key key = keyboard->takeKey();
        EXPECT_EQ(key.ch, e.ch);
        EXPECT_EQ(key.scan, e.scan);
    }
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "input was echoed";
}

TEST_F(PtyKeyboard, LoneEscArrivesWithoutAnotherKey) {
    auto keyboard = platform::makeTtyKeyboard(slave, 20);
    writeBytes(master, "\x1b");
    auto start = std::chrono::steady_clock::now();
    // ESC also begins sequences, so takeKey has to stop waiting for a follower and deliver 0x1B by
    // itself.
    platform::Key key = keyboard->takeKey();
    EXPECT_EQ(key.ch, 0x1B);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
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
    platform::restoreTtyModes();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
