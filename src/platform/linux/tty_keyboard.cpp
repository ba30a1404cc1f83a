// Keys from a file descriptor, read without curses so that a key test costs
// one poll() and a wait for a key sleeps in poll() until one comes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/posix/fd_io.h"
#include "platform/host/host_wait.h"
#include "platform/screen/key_decoder.h"
#include "platform/end/run_end.h"
#include "platform/posix/terminal.h"
#include "platform/linux/tty_modes.h"

namespace platform {
namespace {

std::uint64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// After the end of non-terminal input no key ever comes; a wait for one
// sleeps in these steps.
constexpr int endOfInputSleepMs = 100;

// A key test that found nothing is not repeated at the device for this long:
// polling loops test the keyboard thousands of times a second, and a key
// seen a millisecond later changes nothing for the operator.
constexpr auto quietAfterEmptyTest = std::chrono::milliseconds(1);

class TtyKeyboard final : public Keyboard {
public:
    TtyKeyboard(int fd, unsigned escTimeoutMs) : fd_(fd), terminal_(isatty(fd) == 1) {
        decoder_.escTimeoutMs = escTimeoutMs;
        if (terminal_)
            enterRawInput(fd_);
    }

    bool keyWaiting() override {
        if (keys_.empty() && !ended_) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastEmptyTest_ >= quietAfterEmptyTest) {
                readInput(0);
                if (keys_.empty())
                    lastEmptyTest_ = now;
            }
        }
        return !keys_.empty();
    }

    Key takeKey() override {
        while (keys_.empty()) {
            endIfTerminationRequested();
            if (ended_) {
                waitForEvents(nullptr, 0, std::chrono::milliseconds(endOfInputSleepMs));
                continue;
            }
            int timeout = -1;
            if (auto deadline = keyDecoderDeadline(decoder_)) {
                std::uint64_t now = nowMs();
                timeout = *deadline > now ? static_cast<int>(*deadline - now) : 0;
            }
            readInput(timeout);
        }
        Key key = keys_.front();
        keys_.pop_front();
        return key;
    }

    bool awaitKey(std::chrono::milliseconds timeout) override {
        if (!keys_.empty())
            return true;
        if (ended_) {
            waitForEvents(nullptr, 0, timeout);
            return false;
        }
        // A held escape sequence is settled at its own deadline.
        auto wait = timeout.count();
        if (auto deadline = keyDecoderDeadline(decoder_)) {
            const std::uint64_t now = nowMs();
            const auto left = *deadline > now ? static_cast<long long>(*deadline - now) : 0LL;
            wait = std::min<decltype(wait)>(wait, left);
        }
        readInput(static_cast<int>(wait));
        if (keys_.empty())
            lastEmptyTest_ = std::chrono::steady_clock::now();
        return !keys_.empty();
    }

    WaitHandle inputHandle() const override { return ended_ ? noWaitHandle : fd_; }

    bool inputEnded() const override { return ended_ && !terminal_ && keys_.empty(); }

    void noteInputEnded() override {
        static constexpr std::string_view line =
            "standard input has ended; waits for a key go on as if Space had been pressed.\n";
        writeAll(STDERR_FILENO, std::string(errorLinePrefix) + std::string(line));
    }

private:
    // Waits up to `timeoutMs` (-1: without limit) for input and decodes what came.
    void readInput(int timeoutMs) {
        Watch w{fd_, readableEvent, 0};
        if (waitForEvents(&w, 1, std::chrono::milliseconds(timeoutMs)) > 0) {
            std::uint8_t bytes[256];
            ssize_t n = read(fd_, bytes, sizeof bytes);
            if (n > 0) {
                std::uint64_t now = nowMs();
                for (ssize_t i = 0; i < n; ++i) {
                    if (terminal_) {
                        decodeKeyByte(decoder_, bytes[i], now, keys_);
                    } else {
                        keys_.push_back(Key{bytes[i], 0});
                    }
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ended_ = true;  // end of input, or a terminal that hung up
            }
        }
        if (terminal_)
            decodeKeyTimeout(decoder_, nowMs(), keys_);
    }

    int fd_;
    bool terminal_;
    bool ended_ = false;
    KeyDecoder decoder_;
    KeyQueue keys_;
    std::chrono::steady_clock::time_point lastEmptyTest_{};
};

}  // namespace

std::unique_ptr<Keyboard> makeTtyKeyboard(int fd, unsigned escTimeoutMs) {
    return std::make_unique<TtyKeyboard>(fd, escTimeoutMs);
}

}  // namespace platform
