// A serial line on Windows: the comm API behind the UART model.
//
// The line offers no handle to wait on.  The comm API's one (WaitCommEvent,
// overlapped) cost over a third of a core while pending under wine, against
// half a percent for reading the line at most once a millisecond; the
// driver buffers what arrives meanwhile, so none is lost, and the pacing of
// empty status reads sleeps up to a few milliseconds at a time on it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "platform/watch/line_watch.h"
#include "platform/end/run_end.h"
#include "platform/windows/comm_settings.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// DOS error codes of the failures an operator can meet.
constexpr int dosAccessDenied = 5;
constexpr int dosSharingViolation = 32;

std::string systemText(DWORD error) {
    std::array<char, 512> text{};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text.data(),
                             static_cast<DWORD>(text.size()), nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' '))
        --n;
    if (n == 0)
        return "system error " + std::to_string(error);
    return std::string(text.data(), n);
}

CommSettings fromDcb(const DCB& d) {
    CommSettings s;
    s.baudRate = d.BaudRate;
    s.byteSize = d.ByteSize;
    s.parity = d.Parity;
    s.stopBits = d.StopBits;
    s.fBinary = d.fBinary != 0;
    s.fParity = d.fParity != 0;
    s.fOutX = d.fOutX != 0;
    s.fInX = d.fInX != 0;
    s.fOutxCtsFlow = d.fOutxCtsFlow != 0;
    s.fOutxDsrFlow = d.fOutxDsrFlow != 0;
    s.fDsrSensitivity = d.fDsrSensitivity != 0;
    s.fNull = d.fNull != 0;
    s.fErrorChar = d.fErrorChar != 0;
    s.fAbortOnError = d.fAbortOnError != 0;
    s.fRtsControl = static_cast<std::uint8_t>(d.fRtsControl);
    s.fDtrControl = static_cast<std::uint8_t>(d.fDtrControl);
    return s;
}

void toDcb(const CommSettings& s, DCB& d) {
    d.BaudRate = s.baudRate;
    d.ByteSize = s.byteSize;
    d.Parity = s.parity;
    d.StopBits = s.stopBits;
    d.fBinary = s.fBinary;
    d.fParity = s.fParity;
    d.fOutX = s.fOutX;
    d.fInX = s.fInX;
    d.fOutxCtsFlow = s.fOutxCtsFlow;
    d.fOutxDsrFlow = s.fOutxDsrFlow;
    d.fDsrSensitivity = s.fDsrSensitivity;
    d.fNull = s.fNull;
    d.fErrorChar = s.fErrorChar;
    d.fAbortOnError = s.fAbortOnError;
    d.fRtsControl = s.fRtsControl;
    d.fDtrControl = s.fDtrControl;
}

class CommLine final : public ReadAheadLine {
public:
    CommLine(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {
        io_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // The line keeps its settings and modem lines; the claim ends with the handle.
    ~CommLine() override {
        CancelIo(handle_);
        CloseHandle(handle_);
        if (io_.hEvent != nullptr)
            CloseHandle(io_.hEvent);
    }
    CommLine(const CommLine&) = delete;
    CommLine& operator=(const CommLine&) = delete;

    // Raw bytes both ways with every flow control off, before the first
    // line control write sets speed and frame.
    void makeRaw() {
        DCB dcb = currentDcb();
        toDcb(rawLineSettings(fromDcb(dcb)), dcb);
        if (!SetCommState(handle_, &dcb))
            failOpen(GetLastError());
        // Reads return at once with what is waiting.
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        if (!SetCommTimeouts(handle_, &timeouts))
            failOpen(GetLastError());
        PurgeComm(handle_, PURGE_RXCLEAR);  // bytes from before the run are not ours
        DWORD errors = 0;
        ClearCommError(handle_, &errors, nullptr);
    }

    void configure(std::uint16_t divisor, std::uint8_t lineControl) override {
        DCB dcb = currentDcb();
        const CommSettings wanted = lineSettings(fromDcb(dcb), divisor, lineControl);
        toDcb(wanted, dcb);
        if (!SetCommState(handle_, &dcb))
            failSettings(wanted.baudRate, lineControl, GetLastError());
        // Drivers may change a setting without an error: read it back.
        DCB applied = currentDcb();
        if (!settingsTaken(wanted, fromDcb(applied)))
            deviceFailure(
                name_ + ": the device does not take the line settings " + frameText(wanted.baudRate, lineControl), 162);
        noteHostEvent(name_ + ": line set to " + frameText(wanted.baudRate, lineControl));
        const bool breakOn = (lineControl & 0x40) != 0;
        if (breakOn != breakOn_) {
            if (!(breakOn ? SetCommBreak(handle_) : ClearCommBreak(handle_)))
                vanished();
            breakOn_ = breakOn;
        }
    }

    void send(std::uint8_t byte) override {
        DWORD written = 0;
        ResetEvent(io_.hEvent);
        if (!WriteFile(handle_, &byte, 1, &written, &io_)) {
            if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &io_, &written, TRUE))
                vanished();
        }
        if (written != 1)
            vanished();
    }

    // The port seam paces empty status reads with sleeps of its own, a few
    // milliseconds long: the driver keeps what arrives meanwhile.
    void waitBriefly() override {}
    bool keepsReceivedBytes() const override { return true; }

private:
    DCB currentDcb() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb))
            vanished();
        return dcb;
    }

    // Takes the error flags and the bytes waiting, without blocking.
    void readFromLine() override {
        readHint_ = false;
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status))
            vanished();
        pending_.bits |= lineErrorBits(errors);
        std::array<std::uint8_t, 256> chunk{};
        DWORD got = 0;
        if (status.cbInQue > 0) {
            const DWORD wanted = std::min<DWORD>(status.cbInQue, chunk.size());
            ResetEvent(io_.hEvent);
            if (!ReadFile(handle_, chunk.data(), wanted, &got, &io_)) {
                if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &io_, &got, TRUE))
                    vanished();
            }
            if (status.cbInQue > got)
                readHint_ = true;  // more is waiting
        }
        for (DWORD i = 0; i < got; ++i)
            received_.push_back(takeWithErrors(pending_, chunk[i]));
        if (got == 0)
            if (const auto lone = breakWithoutByte(pending_))
                received_.push_back(*lone);
    }

    [[noreturn]] void failOpen(DWORD error) { deviceFailure(name_ + ": " + systemText(error), dosAccessDenied); }

    [[noreturn]] void failSettings(unsigned bitsPerSecond, std::uint8_t lineControl, DWORD error) {
        if (error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_OPERATION_ABORTED)
            vanished();
        deviceFailure(name_ + ": cannot set " + frameText(bitsPerSecond, lineControl) + ": " + systemText(error),
                      dosAccessDenied);
    }

    // An unplugged adapter or a closed line: never a quiet end of the line.
    [[noreturn]] void vanished() { deviceFailure(name_ + ": the serial device has gone away", 162); }

    HANDLE handle_;
    std::string name_;
    OVERLAPPED io_{};  // reads and writes (the handle is opened for overlapped use)
    bool breakOn_ = false;
    PendingLineErrors pending_;
};

}  // namespace

std::unique_ptr<SerialHost> openCommLine(const std::string& name) {
    const std::string path = commDevicePath(name);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST: return nullptr;  // no such port: absent hardware
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: deviceFailure(name + ": in use by another program", dosSharingViolation);
        default: deviceFailure(name + ": " + systemText(error), dosAccessDenied);
        }
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        deviceFailure(name + ": not a serial device", dosAccessDenied);
    }
    auto line = std::make_unique<CommLine>(handle, name);
    line->makeRaw();
    return line;
}

}  // namespace platform
