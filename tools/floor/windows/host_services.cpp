#include "floor/host_services.h"

#include <windows.h>

#include <atomic>
#include <filesystem>

#include "floor/windows/stop_event.h"
#include "floor/windows/wide_text.h"

namespace kfloor {

namespace {

std::atomic<bool> stopFlag{false};
HANDLE stopSignal = nullptr;

// Runs on a thread of its own: Ctrl-C, Ctrl-Break, the console closed,
// logoff and shutdown all ask for the orderly end.
BOOL WINAPI onConsoleEvent(DWORD) {
    stopFlag.store(true);
    if (stopSignal != nullptr)
        SetEvent(stopSignal);
    return TRUE;
}

}  // namespace

namespace {

std::string narrow(const std::wstring& w) {
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

// The child gets the pipes as its standard handles and nothing else, so the
// ones of this process need no repair; a missing one is made the null
// device for this process's own output.
void makeStandardStreamsValid() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = GetStdHandle(which);
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            continue;
        const HANDLE null = CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null != INVALID_HANDLE_VALUE)
            SetStdHandle(which, null);
    }
}

std::optional<std::string> environmentValue(const std::string& name) {
    const std::wstring n = wide(name);
    const DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(n.c_str(), value.data(), size);
    value.resize(got < size ? got : 0);
    return narrow(value);
}

void setEnvironmentValue(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

bool portSettingsArePaths() { return false; }

void watchStopRequests() {
    if (stopSignal == nullptr)
        stopSignal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return stopFlag.load(); }

HANDLE stopEvent() { return stopSignal; }

std::string hostComDevice(int n) { return "COM" + std::to_string(n); }

std::string_view kfetchFileName() { return "kfetch.exe"; }

std::string besideThisProgram(std::string_view name) {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string(name);
    return (std::filesystem::path(path).parent_path() / std::string(name)).string();
}

LocalTime localTimeNow() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace kfloor
