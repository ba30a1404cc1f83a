#include "floor/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "floor/host_services.h"
#include "floor/linux/stop_pipe.h"

namespace kfloor {

struct Child {
    pid_t pid = -1;
    int input = -1;   // the child's standard input, our write end
    int output = -1;  // its standard output and error, our read end
    std::optional<ExitStatus> exit;
};

namespace {

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

ExitStatus statusOf(int raw) {
    if (WIFSIGNALED(raw))
        return {true, WTERMSIG(raw)};
    return {false, WEXITSTATUS(raw)};
}

bool reap(Child& c, bool block) {
    if (c.exit)
        return true;
    int raw = 0;
    pid_t got;
    do
        got = ::waitpid(c.pid, &raw, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == c.pid) {
        c.exit = statusOf(raw);
        return true;
    }
    return false;
}

// SIGPIPE is ignored here, so that keys to a child that has gone are no
// signal; the child gets the disposition the caller gave us.  Set once,
// whichever of the lines' threads starts a child first.
bool sigpipeWasIgnored = false;

void ignoreSigpipe() {
    static const bool once = [] {
        struct sigaction old {};
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &old);
        sigpipeWasIgnored = old.sa_handler == SIG_IGN;
        return true;
    }();
    (void)once;
}

// The child's environment: this process's, with each setting of `changes`
// in place of the entry of its name (made before the fork: the child may
// not allocate).
std::vector<std::string> childEnvironment(const std::vector<Setting>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const Setting& s : changes)
            replaced = replaced || s.name == name;
        if (!replaced)
            entries.emplace_back(entry);
    }
    for (const Setting& s : changes)
        entries.push_back(s.name + "=" + s.value);
    return entries;
}

enum class ChildStep : int { folder, exec, parentGone };
struct ChildFailure {
    ChildStep step;
    int error;
};

// In the forked child, before exec: only async-signal-safe calls.  kfetch
// gets a process group of its own, no blocked signal, the caller's SIGPIPE,
// SIGTERM at its default (kfetch-floor ends it by that signal; exec keeps
// only what is ignored), and SIGTERM when kfetch-floor is gone however it
// ended (SIGKILL included), so that no kfetch is left holding the port or
// the switch box.
[[noreturn]] void runChild(const char* program, char* const* argv, char* const* envp, const char* folder, int input,
                           int output, int report, pid_t parent) {
    auto fail = [report](ChildStep step, int error) {
        const ChildFailure failure{step, error};
        [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
        ::_exit(127);
    };
    // Signals came blocked from the parent: kfetch-floor's stop handlers
    // are put back to the default before any can run here.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig : {SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            ::sigaction(sig, &defaults, nullptr);
    }
    ::sigaction(SIGTERM, &defaults, nullptr);
    if (!sigpipeWasIgnored)
        ::sigaction(SIGPIPE, &defaults, nullptr);
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
        fail(ChildStep::parentGone, ESRCH);  // kfetch-floor ended before the signal was set
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        fail(ChildStep::exec, errno);
    if (::chdir(folder) != 0)
        fail(ChildStep::folder, errno);
    ::execve(program, argv, envp);
    fail(ChildStep::exec, errno);
    ::_exit(127);
}

}  // namespace

void ChildDeleter::operator()(Child* c) const {
    if (c->pid > 0 && !reap(*c, false)) {
        ::kill(c->pid, SIGKILL);
        reap(*c, true);
    }
    closeFd(c->input);
    closeFd(c->output);
    delete c;
}

Started startChild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<Setting>& environment) {
    Started started;
    ignoreSigpipe();
    if (::access(program.c_str(), F_OK) != 0) {
        started.failure = errno == ENOENT || errno == ENOTDIR ? StartFailure::missing : StartFailure::notStartable;
        started.reason = ::strerror(errno);
        return started;
    }
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        started.failure = StartFailure::notStartable;
        started.reason = std::string("cannot make a pipe: ") + ::strerror(errno);
        return started;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        started.failure = StartFailure::notStartable;
        started.reason = std::string("cannot make a pipe: ") + ::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return started;
    }

    std::vector<std::string> argv0 = {program};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv0.size() + 1);
    for (std::string& a : argv0)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envEntries = childEnvironment(environment);
    std::vector<char*> envp;
    envp.reserve(envEntries.size() + 1);
    for (std::string& e : envEntries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a step that failed before exec on this pipe (which
    // exec closes): the step and its errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        started.failure = StartFailure::notStartable;
        started.reason = std::string("cannot make a pipe: ") + ::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return started;
    }
    const pid_t parent = ::getpid();
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(program.c_str(), argv.data(), envp.data(), folder.c_str(), in[0], out[1], report[1], parent);
    const int forkError = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(report[1]);
    ChildFailure failure{};
    ssize_t got = -1;
    if (pid > 0)
        do
            got = ::read(report[0], &failure, sizeof failure);
        while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (pid < 0 || got == static_cast<ssize_t>(sizeof failure)) {
        ::close(in[1]);
        ::close(out[0]);
        if (pid > 0) {
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        const int error = pid < 0 ? forkError : failure.error;
        if (pid < 0)
            started.reason = std::string("cannot start a process: ") + ::strerror(error);
        else if (failure.step == ChildStep::folder)
            started.reason = "cannot enter the folder " + folder + ": " + ::strerror(error);
        else
            started.reason = ::strerror(error);
        started.failure = pid > 0 && failure.step == ChildStep::exec && error == ENOENT ? StartFailure::missing
                                                                                        : StartFailure::notStartable;
        started.folderGone = pid > 0 && failure.step == ChildStep::folder && (error == ENOENT || error == ENOTDIR);
        return started;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    started.child.reset(new Child{pid, in[1], out[0], std::nullopt});
    return started;
}

Waited waitOutput(Child& c, std::string& output, int timeoutMs) {
    if (c.output < 0)
        return Waited::closed;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(c.output, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            return Waited::output;
        }
        if (n == 0) {
            closeFd(c.output);
            return Waited::closed;
        }
        if (errno != EAGAIN && errno != EINTR) {
            closeFd(c.output);
            return Waited::closed;
        }
        if (stopRequested())
            return Waited::interrupted;
        pollfd fds[2] = {{c.output, POLLIN, 0}, {stopPipeReadEnd(), POLLIN, 0}};
        const int ready = ::poll(fds, stopPipeReadEnd() >= 0 ? 2 : 1, timeoutMs);
        if (ready == 0)
            return Waited::timeout;
        if (ready < 0 && errno != EINTR)
            return Waited::timeout;
    }
}

void sendKeys(const Child& c, std::string_view keys) {
    if (c.input < 0)
        return;
    // A few keys always fit the pipe; a child that has gone is no error.
    [[maybe_unused]] const ssize_t n = ::write(c.input, keys.data(), keys.size());
}

void askToEnd(Child& c) {
    if (!reap(c, false))
        ::kill(c.pid, SIGTERM);
}

void forceEnd(Child& c) {
    if (!reap(c, false))
        ::kill(c.pid, SIGKILL);
}

std::optional<ExitStatus> waitExit(Child& c, int timeoutMs) {
    for (int waited = 0;; waited += 10) {
        if (reap(c, false))
            return c.exit;
        if (waited >= timeoutMs)
            return std::nullopt;
        const timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
}

long childId(const Child& c) { return static_cast<long>(c.pid); }

}  // namespace kfloor
