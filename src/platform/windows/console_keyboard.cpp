// Keys from standard input: the console's key events, or the bytes of a
// pipe or a file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>
#include <chrono>
#include <deque>
#include <string_view>

#include "platform/process.h"
#include "platform/windows/console_keys.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A pipe cannot be waited on for data; a wait for a key looks at it in these steps.
constexpr auto kPipeStep = 10ms;
// After the end of input no key ever comes; a wait for one sleeps in these steps.
constexpr auto kEndOfInputStep = 100ms;
// A key test that found nothing is not repeated at the device for this long:
// polling loops test the keyboard thousands of times a second.
constexpr auto kQuietAfterEmptyTest = 1ms;

HANDLE consoleInput = nullptr;   // while a console keyboard exists

enum class Source { console, pipe, file };

class ConsoleKeyboard final : public Keyboard {
public:
    ConsoleKeyboard(HANDLE input, Source source) : input_(input), source_(source) {
        if (source_ == Source::console) {
            SetConsoleMode(input_, 0);   // raw key events: no echo, no line editing, Ctrl-C a key
            consoleInput = input_;
        }
    }
    ~ConsoleKeyboard() override {
        if (consoleInput == input_)
            consoleInput = nullptr;
    }
    ConsoleKeyboard(const ConsoleKeyboard&) = delete;
    ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;

    bool keyWaiting() override {
        if (keys_.empty() && !ended_) {
            const auto now = SteadyClock::now();
            if (now - lastEmptyTest_ >= kQuietAfterEmptyTest) {
                readAvailable();
                if (keys_.empty())
                    lastEmptyTest_ = now;
            }
        }
        return !keys_.empty();
    }

    Key takeKey() override {
        while (keys_.empty())
            awaitKey(kEndOfInputStep);
        const Key key = keys_.front();
        keys_.pop_front();
        return key;
    }

    bool awaitKey(std::chrono::milliseconds timeout) override {
        const auto until = SteadyClock::now() + timeout;
        for (;;) {
            if (keys_.empty() && !ended_)
                readAvailable();
            if (!keys_.empty())
                return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
            if (left.count() <= 0)
                return false;
            if (ended_ || source_ == Source::file) {
                waitForHandles(nullptr, 0, left);
            } else if (source_ == Source::pipe) {
                waitForHandles(nullptr, 0, std::min<std::chrono::milliseconds>(left, kPipeStep));
            } else {
                void* handle = input_;
                waitForHandles(&handle, 1, left);
            }
        }
    }

    bool inputEnded() const override { return ended_ && source_ != Source::console && keys_.empty(); }

    void noteInputEnded() override {
        static constexpr std::string_view line =
            "kfetch: standard input has ended; waits for a key go on as if Space had been pressed.\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    // Takes what input is waiting, without blocking.
    void readAvailable() {
        switch (source_) {
        case Source::console:
            readConsole();
            break;
        case Source::pipe: {
            DWORD available = 0;
            if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) {
                ended_ = true;   // the writer has gone and the pipe is empty
                return;
            }
            if (available > 0)
                readBytes(available);
            break;
        }
        case Source::file:
            readBytes(256);
            break;
        }
    }

    void readBytes(DWORD wanted) {
        std::array<std::uint8_t, 256> bytes{};
        DWORD got = 0;
        if (!ReadFile(input_, bytes.data(), std::min<DWORD>(wanted, bytes.size()), &got, nullptr) || got == 0) {
            ended_ = true;
            return;
        }
        for (DWORD i = 0; i < got; ++i)
            keys_.push_back(Key{bytes[i], 0});
    }

    void readConsole() {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input_, &count)) {
            ended_ = true;
            return;
        }
        while (count > 0) {
            std::array<INPUT_RECORD, 32> records{};
            DWORD got = 0;
            if (!ReadConsoleInputW(input_, records.data(), std::min<DWORD>(count, records.size()), &got) || got == 0)
                return;
            count -= std::min(count, got);
            for (DWORD i = 0; i < got; ++i) {
                if (records[i].EventType != KEY_EVENT)
                    continue;   // mouse, focus, menu and size events
                const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
                const ConsoleKeyEvent event{k.bKeyDown != FALSE, k.wVirtualKeyCode, k.wVirtualScanCode,
                                            static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState};
                if (const auto key = pcKey(event))
                    for (WORD n = 0; n < (k.wRepeatCount ? k.wRepeatCount : 1); ++n)
                        keys_.push_back(*key);
            }
        }
    }

    HANDLE input_;
    Source source_;
    bool ended_ = false;
    std::deque<Key> keys_;
    SteadyClock::time_point lastEmptyTest_{};
};

}  // namespace

std::unique_ptr<Keyboard> makeConsoleKeyboard() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Source source = Source::file;
    if (keepConsoleMode(input, true))
        source = Source::console;
    else if (GetFileType(input) == FILE_TYPE_PIPE)
        source = Source::pipe;
    return std::make_unique<ConsoleKeyboard>(input, source);
}

void* keyboardWaitHandle() { return consoleInput; }

}  // namespace platform
