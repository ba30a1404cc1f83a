#include "floor/host_services.h"

#include <windows.h>

#include <atomic>
#include <filesystem>

#include "floor/windows/stop_event.h"

namespace kfloor {

namespace {

std::atomic<bool> stopFlag{false};
HANDLE stopSignal = nullptr;

// Runs on a thread of its own: Ctrl-C, Ctrl-Break, the console closed,
// logoff and shutdown all ask for the orderly end.
BOOL WINAPI onConsoleEvent(DWORD)
{
    stopFlag.store(true);
    if (stopSignal != nullptr)
        SetEvent(stopSignal);
    return TRUE;
}

}  // namespace

void watchStopRequests()
{
    if (stopSignal == nullptr)
        stopSignal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return stopFlag.load(); }

HANDLE stopEvent() { return stopSignal; }

std::string_view kfetchFileName() { return "kfetch.exe"; }

std::string besideThisProgram(std::string_view name)
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string(name);
    return (std::filesystem::path(path).parent_path() / std::string(name)).string();
}

LocalTime localTimeNow()
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace kfloor
