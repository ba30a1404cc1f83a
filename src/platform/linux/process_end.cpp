// The Linux side of the end of the process: signals, the fault handler,
// standard error and the executable's load address.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/posix/fd_io.h"
#include "platform/host/host_process.h"
#include "platform/end/run_end.h"
#include "platform/posix/termination_pipe.h"
#include "platform/linux/tty_modes.h"

namespace platform {

namespace {

std::array<char, 64 * 1024> alternateStack;
std::uintptr_t stackLow = 0;   // lowest address of the main stack
std::uintptr_t imageBase = 0;  // where the executable is loaded, found before any fault
void (*interruptHandler)() = nullptr;

// A fault just below the stack's end is a stack overflow.
bool stackOverflow(const siginfo_t* info) {
    const auto faultAt = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return stackLow != 0 && faultAt < stackLow + 4096 && faultAt + 256 * 1024 > stackLow;
}

// The image offset without the dynamic loader, which may hold a lock at the fault.
std::uintptr_t faultOffset(std::uintptr_t pc) { return pc >= imageBase ? pc - imageBase : pc; }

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
    endAfterFault(errorCode, faultOffset(pc));
}

void onTermination(int) { requestTermination(); }

void onInterrupt(int) {
    if (interruptHandler)
        interruptHandler();
}

// Leaves a disposition of "ignore" that the process was started with.
void handleUnlessIgnored(int signal, const struct sigaction& action) {
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
        inherited.sa_handler == SIG_IGN)
        return;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void writeErrorOutput(std::string_view text) { writeAll(STDERR_FILENO, text); }

void restoreTerminalAtFault() { resetTerminalFromHandler(); }

void removeFileAtFault(const char* hostPath) { ::unlink(hostPath); }

std::uintptr_t imageBaseOf(std::uintptr_t codeAddress) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(codeAddress), &info) && info.dli_fbase)
        return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return 0;
}

void catchInterrupt(void (*onInterruptKey)()) {
    interruptHandler = onInterruptKey;
    // A run started with Ctrl-C ignored (in the background) keeps it so.
    struct sigaction inherited {};
    if (sigaction(SIGINT, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN)
        std::signal(SIGINT, onInterrupt);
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
    imageBase = imageBaseOf(reinterpret_cast<std::uintptr_t>(&installSignalHandlers));

    struct sigaction fault {};
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&fault.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &fault, nullptr);

    struct sigaction termination {};
    termination.sa_handler = onTermination;
    termination.sa_flags = SA_ONSTACK;
    sigemptyset(&termination.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE})
        handleUnlessIgnored(signal, termination);
    // A file size limit shows as a write that fails (EFBIG).
    signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(endOnUncaughtException);
}

}  // namespace platform
