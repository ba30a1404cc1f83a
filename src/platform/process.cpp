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
#include <string>

#include "platform/console.h"
#include "platform/devices.h"
#include "platform/fd_io.h"
#include "platform/hex.h"
#include "platform/host_wait.h"
#include "platform/internal.h"

namespace platform {

namespace {

ExitProc hook = nullptr;
int code = 0;
ErrorAddress address;
bool ending = false;
std::string deviceMessage;
volatile std::sig_atomic_t terminationRequested = 0;

}  // namespace

void resetProcess() {
    hook = nullptr;
    code = 0;
    address = {};
    ending = false;
    deviceMessage.clear();
    terminationRequested = 0;
}

ExitProc exitHook() { return hook; }
void setExitHook(ExitProc proc) { hook = proc; }
int exitCode() { return code; }
void setExitCode(int value) { code = value; }
ErrorAddress errorAddress() { return address; }
void setErrorAddress(ErrorAddress value) { address = value; }

void endProcess(int exitStatus) {
    const Devices& d = devices();
    if (ending) {
        // A failure while ending: nothing more can be done in order.
        if (d.terminate)
            d.terminate(exitStatus);
        std::_Exit(exitStatus);
    }
    ending = true;
    code = exitStatus;
    if (d.display)
        d.display->close(screen());
    if (!deviceMessage.empty())
        writeAll(2, deviceMessage + "\n");
    while (ExitProc proc = hook) {
        hook = nullptr;
        proc();
    }
    if (address.set()) {
        const std::string line = "Runtime error " + std::to_string(code & 0xFF) + " at " + hexText(address.segment, 4) +
                                 ":" + hexText(address.offset, 4) + ".\r\n";
        for (char c : line)
            directConsoleOut(static_cast<std::uint8_t>(c));
    }
    if (d.ports)
        d.ports->release();
    if (d.terminate)
        d.terminate(code);
    std::_Exit(code);
}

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
    address = imageAddress(codeAddress);
    endProcess(errorCode);
}

void runtimeError(int errorCode) {
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void deviceFailure(std::string_view message, int errorCode) {
    deviceMessage = std::string(message);
    runtimeErrorAt(errorCode, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void directConsoleOut(std::uint8_t byte) {
    if (devices().consoleOut)
        devices().consoleOut(byte);
}

namespace {

std::array<char, 64 * 1024> alternateStack;
std::uintptr_t stackLow = 0;   // lowest address of the main stack

// A fault just below the stack's end is a stack overflow.
bool stackOverflow(const siginfo_t* info) {
    const auto faultAt = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return stackLow != 0 && faultAt < stackLow + 4096 && faultAt + 256 * 1024 > stackLow;
}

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
    runtimeErrorAt(errorCode, pc);
}

void onTermination(int) {
    terminationRequested = 1;
    noteTerminationSignal();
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
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &termination, nullptr);
    // A closed terminal or socket must show as an error, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
