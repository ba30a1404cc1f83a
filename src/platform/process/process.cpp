#include "platform/process/process.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/screen/console.h"
#include "platform/host/devices.h"
#include "platform/watch/hex.h"
#include "platform/host/host_process.h"
#include "platform/host/host_wait.h"
#include "platform/files/dos_files.h"
#include "platform/watch/late_bytes.h"
#include "platform/watch/line_watch.h"
#include "platform/screen/cp437.h"

namespace platform {

namespace {

ExitProc hook = nullptr;
int code = 0;
ErrorAddress address;
bool ending = false;
int endStage = 0;     // the steps of the end sequence begun so far
int endsEntered = 0;  // the end sequence and the failures met within it
// Set and read in the host's signal or exception handlers as well.
std::atomic<bool> faultEnding{false};
std::string deviceMessage;
std::atomic<bool> terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in signal handlers");

// A file for a processor fault to remove, kept where the handler can use it.
std::array<char, 4096> faultFile{};
std::atomic<bool> faultFileSet{false};

// Failures within failures: past this many the process ends at once.
constexpr int mostEnds = 8;

// "Runtime error NNN at SSSS:OOOO." CR LF, without allocating.
std::string_view formatRuntimeLine(std::array<char, 40>& line, int errorCode, ErrorAddress at) {
    std::size_t n = 0;
    auto put = [&](std::string_view text) {
        for (char c : text)
            line[n++] = c;
    };
    put("Runtime error ");
    const unsigned value = static_cast<unsigned>(errorCode) & 0xFF;
    if (value >= 100)
        line[n++] = hexDigitChar(value / 100);
    if (value >= 10)
        line[n++] = hexDigitChar(value / 10 % 10);
    line[n++] = hexDigitChar(value % 10);
    put(" at ");
    for (const std::uint16_t word : {at.segment, at.offset}) {
        for (int shift = 12; shift >= 0; shift -= 4)
            line[n++] = hexDigitChar(static_cast<unsigned>(word) >> shift);
        line[n++] = ':';
    }
    line[n - 1] = '.';
    put("\r\n");
    return {line.data(), n};
}

[[noreturn]] void endNow(int status) {
    if (faultEnding)
        std::_Exit(status);
    if (devices().terminate)
        devices().terminate(status);
    std::_Exit(status);
}

// The end sequence from the first step not yet begun.  A step that fails
// ends the run again and comes back here, so the failing step is not
// repeated and the later ones still run.
[[noreturn]] void runEndSequence() {
    if (++endsEntered > mostEnds)
        endNow(code);
    const Devices& d = devices();
    if (endStage < 1) {
        endStage = 1;
        // While the line is still held: a last look for bytes after the
        // transfer's silence, told on the screen before it closes.
        if (!faultEnding) {
            showLateBytes();
            showLateBytesRows();
        }
    }
    if (endStage < 2) {
        endStage = 2;
        if (faultEnding) {
            restoreTerminalAtFault();
        } else if (d.display) {
            showFinalLineStatus();
            d.display->close(screen());
        }
    }
    if (endStage < 3) {
        endStage = 3;
        // Two writes: no allocation, so a fault may still write the line.
        if (!deviceMessage.empty()) {
            writeErrorOutput(deviceMessage);
            writeErrorOutput("\n");
        }
        if (!faultEnding) {
            if (const std::string late = takeLateBytesLine(); !late.empty()) {
                writeErrorOutput(cp437ToUtf8(late));
                writeErrorOutput("\n");
            }
            writeLineSummary();
        }
    }
    if (endStage < 4) {
        // The slot itself keeps the chain's place.
        while (ExitProc proc = hook) {
            hook = nullptr;
            proc();
        }
        endStage = 4;
    }
    if (endStage < 5) {
        endStage = 5;
        if (address.set()) {
            std::array<char, 40> line{};
            for (char c : formatRuntimeLine(line, code, address))
                directConsoleOut(static_cast<std::uint8_t>(c));
        }
    }
    if (endStage < 6) {
        endStage = 6;
        if (!faultEnding && d.ports)
            d.ports->release();
    }
    if (endStage < 7) {
        endStage = 7;
        // The trace's file cannot be written from a fault handler.
        if (!faultEnding)
            endLineWatch(code);
    }
    endNow(code);
}

}  // namespace

void resetProcess() {
    hook = nullptr;
    code = 0;
    address = {};
    ending = false;
    endStage = 0;
    endsEntered = 0;
    faultEnding = false;
    deviceMessage.clear();
    terminationRequested = false;
    faultFileSet = false;
}

ExitProc exitHook() { return hook; }
void setExitHook(ExitProc proc) { hook = proc; }
int exitCode() { return code; }
void setExitCode(int value) { code = value; }
ErrorAddress errorAddress() { return address; }
void setErrorAddress(ErrorAddress value) { address = value; }

void endProcess(int exitStatus) {
    if (!ending) {
        ending = true;
        code = exitStatus;
    }
    runEndSequence();
}

bool terminationPending() { return terminationRequested; }

bool endingAfterFault() { return faultEnding; }

void setFileToRemoveAtFault(std::string_view hostPath) {
    faultFileSet = false;
    if (hostPath.empty() || hostPath.size() >= faultFile.size())
        return;
    std::memcpy(faultFile.data(), hostPath.data(), hostPath.size());
    faultFile[hostPath.size()] = '\0';
    faultFileSet = true;
}

void clearFileToRemoveAtFault() { faultFileSet = false; }

namespace {

const char* takeFileToRemoveAtFault() {
    if (!faultFileSet.exchange(false))
        return nullptr;
    return faultFile.data();
}

}  // namespace

ErrorAddress errorAddressOfOffset(std::uintptr_t imageOffset) {
    ErrorAddress result{static_cast<std::uint16_t>(imageOffset >> 16), static_cast<std::uint16_t>(imageOffset)};
    if (!result.set())
        result.offset = 1;
    return result;
}

ErrorAddress imageAddress(std::uintptr_t codeAddress) {
    const std::uintptr_t base = codeAddress ? imageBaseOf(codeAddress) : 0;
    return errorAddressOfOffset(base != 0 ? codeAddress - base : codeAddress);
}

void runtimeErrorAt(int errorCode, std::uintptr_t codeAddress) {
    if (!ending)
        address = imageAddress(codeAddress);  // the first end's address stands
    endProcess(errorCode);
}

void runtimeError(int errorCode) {
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void deviceFailure(std::string_view message, int errorCode) {
    if (hostEventsTraced())
        noteHostEvent(message);
    if (ending) {
        // The terminal is given back first in every end: the line can go now.
        writeErrorOutput(std::string(errorLinePrefix) + std::string(message) + "\n");
    } else {
        deviceMessage = std::string(errorLinePrefix) + std::string(message);
    }
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void directConsoleOut(std::uint8_t byte) {
    if (devices().consoleOut)
        devices().consoleOut(byte);
}

void endIfTerminationRequested() {
    if (terminationRequested && !ending) {
        terminationRequested = false;
        noteHostEvent("termination requested: the run ends");
        endProcess(1);
    }
}

void requestTermination() {
    terminationRequested = true;
    wakeHostWaits();
}

void endAfterFault(int errorCode, std::uintptr_t imageOffset) {
    faultEnding = true;
    // At once, even when a normal end had begun: the fault may have struck
    // in the middle of giving the terminal back.
    restoreTerminalAtFault();
    if (const char* path = takeFileToRemoveAtFault())
        removeFileAtFault(path);
    if (!ending) {
        ending = true;
        code = errorCode;
        address = errorAddressOfOffset(imageOffset);
    }
    runEndSequence();
}

void endOnUncaughtException() {
    int errorCode = 217;
    std::string what = "an exception";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            errorCode = 203;
            what = "out of memory";
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    deviceFailure("unexpected failure: " + what, errorCode);
}

}  // namespace platform
