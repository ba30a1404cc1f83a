// The Windows side of the end of the process: the console's control events,
// the vectored exception handler for processor faults, standard error and
// the executable's load address.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/host/host_process.h"
#include "platform/end/run_end.h"
#include "platform/windows/windows_devices.h"

namespace platform {

namespace {

std::uintptr_t imageBase = 0;  // where the executable is loaded, found before any fault
void (*interruptHandler)() = nullptr;
// Room for the handler on a thread whose stack has overflowed.
constexpr ULONG stackGuarantee = 64 * 1024;

std::uintptr_t faultOffset(std::uintptr_t pc) { return pc >= imageBase ? pc - imageBase : pc; }

// May have interrupted anything, the allocator and stdio included: only
// the safe steps of endAfterFault from here on.  Exceptions that are not
// processor faults (those of C++ among them) go on to their handlers.
LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    int errorCode = 0;
    switch (record->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: errorCode = 216; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: errorCode = 200; break;
    case EXCEPTION_STACK_OVERFLOW: errorCode = 202; break;
    default: return EXCEPTION_CONTINUE_SEARCH;
    }
    endAfterFault(errorCode, faultOffset(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress)));
}

// Runs on a thread of the console's own.  The window closed, logoff and
// shutdown end the run in order as a hang-up does; the process is ended by
// the main thread's end, which this thread waits for (Windows ends the
// process itself a few seconds after the event in any case).  Ctrl-C and
// Ctrl-Break reach here only when no keyboard took them as keys.
BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        requestTermination();
        Sleep(10000);
        return FALSE;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (interruptHandler) {
            interruptHandler();
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

void writeErrorOutput(std::string_view text) {
    // The C runtime's standard error (where a caller may have redirected
    // it), else the process's.
    HANDLE error = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

void restoreTerminalAtFault() { restoreConsoleModes(); }

void removeFileAtFault(const char* hostPath) { DeleteFileA(hostPath); }

std::uintptr_t imageBaseOf(std::uintptr_t codeAddress) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(codeAddress), &module))
        return reinterpret_cast<std::uintptr_t>(module);
    return 0;
}

void catchInterrupt(void (*onInterruptKey)()) { interruptHandler = onInterruptKey; }

void installSignalHandlers() {
    imageBase = imageBaseOf(reinterpret_cast<std::uintptr_t>(&installSignalHandlers));
    ULONG guarantee = stackGuarantee;
    SetThreadStackGuarantee(&guarantee);
    AddVectoredExceptionHandler(1, onException);
    SetConsoleCtrlHandler(onControlEvent, TRUE);
    // No error boxes: a failure is reported on standard error.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    std::set_terminate(endOnUncaughtException);
}

}  // namespace platform
