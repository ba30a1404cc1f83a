// Keys from standard input: the console's key events, or the bytes of a
// pipe or a file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <string_view>

#include "platform/windows/console_keys.h"
#include "platform/windows/console_modes.h"
#include "platform/windows/windows_devices.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// After the end of input no key ever comes; a wait for one sleeps in these steps.
constexpr auto endOfInputStep = 100ms;
// A key test that found nothing is not repeated at the device for this long:
// polling loops test the keyboard thousands of times a second.
constexpr auto quietAfterEmptyTest = 1ms;

class ConsoleKeyboard;
ConsoleKeyboard* liveKeyboard = nullptr;

// Ctrl-C and Ctrl-Break that came as console control events (Ctrl-Break
// always does; Ctrl-C where input is not the console, or where the console
// sends it so whatever the input mode, as wine's does), not yet taken as
// keys.  The console then decides, as for the key: the end of the run while
// the break key is on, the key 3 after that.
std::atomic<unsigned> interrupts{0};

// Runs on a thread of the console's own.  Other events (the window closed,
// logoff, shutdown) go on to the next handler.
BOOL WINAPI onControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    interrupts.fetch_add(1);
    wakeWindowsWaits();
    return TRUE;
}

enum class Source { console, stream };

// Standard input that is not a console (a pipe or a file), read by a thread
// of its own with blocking reads: no Windows call tests every kind of pipe
// for data (PeekNamedPipe fails on wine's pipes from the Unix side), and
// the thread's event ends a wait for a key at once.  The state outlives a
// keyboard whose thread is still blocked in a read.
struct StreamReader {
    HANDLE input = nullptr;
    HANDLE ready = nullptr;  // manual reset: set while bytes wait or input has ended
    CRITICAL_SECTION lock;
    std::deque<std::uint8_t> bytes;
    bool ended = false;

    static DWORD WINAPI run(void* self) {
        auto& reader = *static_cast<StreamReader*>(self);
        for (;;) {
            std::array<std::uint8_t, 256> chunk{};
            DWORD got = 0;
            const bool ok = ReadFile(reader.input, chunk.data(), chunk.size(), &got, nullptr) != 0;
            EnterCriticalSection(&reader.lock);
            reader.bytes.insert(reader.bytes.end(), chunk.begin(), chunk.begin() + got);
            if (!ok || got == 0)
                reader.ended = true;  // end of input, or a pipe whose writer has gone
            SetEvent(reader.ready);
            LeaveCriticalSection(&reader.lock);
            if (!ok || got == 0)
                return 0;
        }
    }
};

class ConsoleKeyboard final : public Keyboard {
public:
    ConsoleKeyboard(HANDLE input, Source source) : input_(input), source_(source) {
        if (source_ == Source::console) {
            // Raw key events: no echo, no line editing, Ctrl-C a key.  Quick
            // edit off: a click that starts a selection would hold the
            // program's console output, and with it the transfer.
            SetConsoleMode(input_, ENABLE_EXTENDED_FLAGS);
        } else {
            startReader();
        }
        SetConsoleCtrlHandler(onControlEvent, TRUE);
        liveKeyboard = this;
    }
    ~ConsoleKeyboard() override {
        SetConsoleCtrlHandler(onControlEvent, FALSE);
        if (liveKeyboard == this)
            liveKeyboard = nullptr;
        if (thread_ != nullptr) {
            CancelSynchronousIo(thread_);
            if (WaitForSingleObject(thread_, 100) == WAIT_OBJECT_0) {
                CloseHandle(reader_->ready);
                DeleteCriticalSection(&reader_->lock);
                delete reader_;
            }  // else the thread still reads: its state is left to the process's end
            CloseHandle(thread_);
        }
    }
    ConsoleKeyboard(const ConsoleKeyboard&) = delete;
    ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;

    bool keyWaiting() override {
        if (keys_.empty()) {
            const auto now = SteadyClock::now();
            if (now - lastEmptyTest_ >= quietAfterEmptyTest || interrupts.load() > 0) {
                readAvailable();
                if (keys_.empty())
                    lastEmptyTest_ = now;
            }
        }
        return !keys_.empty();
    }

    Key takeKey() override {
        while (keys_.empty())
            awaitKey(endOfInputStep);
        const Key key = keys_.front();
        keys_.pop_front();
        return key;
    }

    bool awaitKey(std::chrono::milliseconds timeout) override {
        const auto until = SteadyClock::now() + timeout;
        for (;;) {
            if (keys_.empty())
                readAvailable();
            if (!keys_.empty())
                return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
            if (left.count() <= 0)
                return false;
            void* handle = waitHandle();
            if (handle == nullptr)
                waitForHandles(nullptr, 0, left);
            else
                waitForHandles(&handle, 1, left);
        }
    }

    // Signalled while input waits; null once input has ended.
    HANDLE waitHandle() const {
        if (ended_)
            return nullptr;
        if (source_ == Source::console)
            return input_;
        return thread_ != nullptr ? reader_->ready : nullptr;
    }

    // The device waits (the paced status reads among them) watch it too.
    // Under wine a console whose input nobody waits on is not read at all
    // (its terminal even stays in line mode): key tests alone never see a key.
    WaitHandle inputHandle() const override {
        HANDLE handle = waitHandle();
        return handle != nullptr ? reinterpret_cast<WaitHandle>(handle) : noWaitHandle;
    }

    bool inputEnded() const override { return ended_ && source_ != Source::console && keys_.empty(); }

    void noteInputEnded() override {
        static constexpr std::string_view line =
            "standard input has ended; waits for a key go on as if Space had been pressed.\r\n";
        const std::string text = std::string(errorLinePrefix) + std::string(line);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

private:
    // Takes what input is waiting, without blocking.
    void readAvailable() {
        for (unsigned n = interrupts.exchange(0); n > 0; --n)
            keys_.push_back(Key{3, 0});
        if (ended_)
            return;
        if (source_ == Source::console)
            readConsole();
        else
            readStream();
    }

    void startReader() {
        reader_ = new StreamReader;
        reader_->input = input_;
        reader_->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&reader_->lock);
        if (reader_->ready != nullptr)
            thread_ = CreateThread(nullptr, 64 * 1024, &StreamReader::run, reader_, 0, nullptr);
        if (thread_ == nullptr)
            ended_ = true;  // no way to read: as if input had ended
    }

    void readStream() {
        if (reader_ == nullptr || thread_ == nullptr)
            return;
        EnterCriticalSection(&reader_->lock);
        for (std::uint8_t byte : reader_->bytes)
            keys_.push_back(Key{byte, 0});
        reader_->bytes.clear();
        if (reader_->ended)
            ended_ = true;
        else
            ResetEvent(reader_->ready);
        LeaveCriticalSection(&reader_->lock);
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
                    continue;  // mouse, focus, menu and size events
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
    StreamReader* reader_ = nullptr;
    HANDLE thread_ = nullptr;
    std::deque<Key> keys_;
    SteadyClock::time_point lastEmptyTest_{};
};

}  // namespace

std::unique_ptr<Keyboard> makeConsoleKeyboard() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const Source source = keepConsoleMode(input, true) ? Source::console : Source::stream;
    return std::make_unique<ConsoleKeyboard>(input, source);
}

void* keyboardWaitHandle() { return liveKeyboard ? liveKeyboard->waitHandle() : nullptr; }

}  // namespace platform
