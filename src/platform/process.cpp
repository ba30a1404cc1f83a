#include "platform/process.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/devices.h"
#include "platform/fd_io.h"
#include "platform/hex.h"
#include "platform/host_wait.h"
#include "platform/internal.h"
#include "platform/termination_pipe.h"
#include "platform/tty_modes.h"

namespace platform {

namespace {

ExitProc hook = nullptr;
int code = 0;
ErrorAddress address;
bool ending = false;
int endStage = 0;          // the steps of the end sequence begun so far
int endsEntered = 0;       // the end sequence and the failures met within it
volatile std::sig_atomic_t faultEnding = 0;
std::string deviceMessage;
volatile std::sig_atomic_t terminationRequested = 0;

// A file for a processor fault to remove, kept where the handler can use it.
std::array<char, 4096> faultFile{};
volatile std::sig_atomic_t faultFileSet = 0;

// Failures within failures: past this many the process ends at once.
constexpr int kMostEnds = 8;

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
        ::_exit(status);
    if (devices().terminate)
        devices().terminate(status);
    std::_Exit(status);
}

// The end sequence from the first step not yet begun.  A step that fails
// ends the run again and comes back here, so the failing step is not
// repeated and the later ones still run.
[[noreturn]] void runEndSequence() {
    if (++endsEntered > kMostEnds)
        endNow(code);
    const Devices& d = devices();
    if (endStage < 1) {
        endStage = 1;
        if (faultEnding)
            resetTerminalFromHandler();
        else if (d.display)
            d.display->close(screen());
    }
    if (endStage < 2) {
        endStage = 2;
        // Two writes: no allocation, so a fault may still write the line.
        if (!deviceMessage.empty()) {
            writeAll(2, deviceMessage);
            writeAll(2, "\n");
        }
    }
    if (endStage < 3) {
        // The slot itself keeps the chain's place.
        while (ExitProc proc = hook) {
            hook = nullptr;
            proc();
        }
        endStage = 3;
    }
    if (endStage < 4) {
        endStage = 4;
        if (address.set()) {
            std::array<char, 40> line{};
            for (char c : formatRuntimeLine(line, code, address))
                directConsoleOut(static_cast<std::uint8_t>(c));
        }
    }
    if (endStage < 5) {
        endStage = 5;
        if (!faultEnding && d.ports)
            d.ports->release();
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
    faultEnding = 0;
    deviceMessage.clear();
    terminationRequested = 0;
    faultFileSet = 0;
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

bool terminationPending() { return terminationRequested != 0; }

bool endingAfterFault() { return faultEnding != 0; }

void setFileToRemoveAtFault(std::string_view hostPath) {
    faultFileSet = 0;
    if (hostPath.empty() || hostPath.size() >= faultFile.size())
        return;
    std::memcpy(faultFile.data(), hostPath.data(), hostPath.size());
    faultFile[hostPath.size()] = '\0';
    faultFileSet = 1;
}

void clearFileToRemoveAtFault() { faultFileSet = 0; }

ErrorAddress imageAddress(std::uintptr_t codeAddress) {
    std::uintptr_t offset = codeAddress;
    Dl_info info{};
    if (codeAddress && dladdr(reinterpret_cast<void*>(codeAddress), &info) && info.dli_fbase)
        offset = codeAddress - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    ErrorAddress result{static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset)};
    if (!result.set())
        result.offset = 1;
    return result;
}

void runtimeErrorAt(int errorCode, std::uintptr_t codeAddress) {
    if (!ending)
        address = imageAddress(codeAddress);   // the first end's address stands
    endProcess(errorCode);
}

void runtimeError(int errorCode) {
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void deviceFailure(std::string_view message, int errorCode) {
    if (ending) {
        // The terminal is given back first in every end: the line can go now.
        writeAll(2, message);
        writeAll(2, "\n");
    } else {
        deviceMessage = std::string(message);
    }
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void directConsoleOut(std::uint8_t byte) {
    if (devices().consoleOut)
        devices().consoleOut(byte);
}

namespace {

std::array<char, 64 * 1024> alternateStack;
std::uintptr_t stackLow = 0;    // lowest address of the main stack
std::uintptr_t imageBase = 0;   // where the executable is loaded, found before any fault

// A fault just below the stack's end is a stack overflow.
bool stackOverflow(const siginfo_t* info) {
    const auto faultAt = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return stackLow != 0 && faultAt < stackLow + 4096 && faultAt + 256 * 1024 > stackLow;
}

// imageAddress without the dynamic loader, which may hold a lock at the fault.
ErrorAddress faultAddress(std::uintptr_t pc) {
    const std::uintptr_t offset = pc >= imageBase ? pc - imageBase : pc;
    ErrorAddress result{static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset)};
    if (!result.set())
        result.offset = 1;
    return result;
}

// Runs on the alternate stack and may have interrupted anything, the memory
// allocator and stdio included: only async-signal-safe steps from here on.
void onFault(int signal, siginfo_t* info, void* context) {
    std::uintptr_t pc = 0;
#if defined(__x86_64__)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    int errorCode = 216;
    if (signal == SIGFPE)
        errorCode = 200;
    else if (signal == SIGSEGV && stackOverflow(info))
        errorCode = 202;
    faultEnding = 1;
    // At once, even when a normal end had begun: the fault may have struck
    // in the middle of giving the terminal back.
    resetTerminalFromHandler();
    if (faultFileSet) {
        faultFileSet = 0;
        ::unlink(faultFile.data());
    }
    if (!ending) {
        ending = true;
        code = errorCode;
        address = faultAddress(pc);
    }
    runEndSequence();
}

void onTermination(int) {
    terminationRequested = 1;
    noteTerminationSignal();
}

[[noreturn]] void onUncaughtException() {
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
    deviceFailure("kfetch: unexpected failure: " + what, errorCode);
}

// Leaves a disposition of "ignore" that the process was started with.
void handleUnlessIgnored(int signal, const struct sigaction& action) {
    struct sigaction inherited{};
    if (sigaction(signal, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
        inherited.sa_handler == SIG_IGN)
        return;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void endIfTerminationRequested() {
    if (terminationRequested && !ending) {
        terminationRequested = 0;
        endProcess(1);
    }
}

void installSignalHandlers() {
    openTerminationPipe();
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    sigaltstack(&stack, nullptr);

    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0)
            stackLow = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attributes);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&installSignalHandlers), &info) && info.dli_fbase)
        imageBase = reinterpret_cast<std::uintptr_t>(info.dli_fbase);

    struct sigaction fault{};
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&fault.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &fault, nullptr);

    struct sigaction termination{};
    termination.sa_handler = onTermination;
    termination.sa_flags = SA_ONSTACK;
    sigemptyset(&termination.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE})
        handleUnlessIgnored(signal, termination);
    // A file size limit shows as a write that fails (EFBIG).
    signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(onUncaughtException);
}

}  // namespace platform
