#include "floor/child_process.h"

#include <windows.h>

#include <cwchar>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "floor/host_services.h"
#include "floor/windows/command_line.h"
#include "floor/windows/stop_event.h"
#include "floor/windows/wide_text.h"

namespace kfloor {

// The child's output is read by a thread of its own, which hands it over
// under the lock and sets `ready`; waitOutput waits on that event, the
// stop event and the time left.
struct Child {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;   // the child's standard input, our write end
    HANDLE output = nullptr;  // its standard output and error, our read end
    HANDLE ready = nullptr;   // manual-reset: output or the end is waiting
    std::mutex lock;
    std::string pending;
    bool closed = false;
    std::thread reader;
    std::optional<ExitStatus> exit;
};

namespace {

std::string errorText(DWORD error) {
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
    LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

void closeHandle(HANDLE& h) {
    if (h != nullptr)
        CloseHandle(h);
    h = nullptr;
}

// One job for every kfetch this process starts, killing them when its last
// handle closes: when kfetch-floor ends, however it ends, no kfetch is left
// holding the port or the switch box.  Null when the host gives none.
HANDLE childJob() {
    static const HANDLE job = [] {
        const HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (j == nullptr)
            return j;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    return job;
}

void readLoop(Child* c) {
    for (;;) {
        char buffer[4096];
        DWORD n = 0;
        const bool ok = ReadFile(c->output, buffer, sizeof buffer, &n, nullptr) != 0;
        const std::lock_guard<std::mutex> hold(c->lock);
        if (ok)
            c->pending.append(buffer, n);
        else
            c->closed = true;  // the child's end is closed: it has ended
        SetEvent(c->ready);
        if (!ok)
            return;
    }
}

// Upper case, for comparing environment names as Windows does.
std::wstring upperName(std::wstring_view name) {
    std::wstring u(name);
    for (wchar_t& ch : u)
        if (ch >= L'a' && ch <= L'z')
            ch = static_cast<wchar_t>(ch - L'a' + L'A');
    return u;
}

// The child's environment block (UTF-16, each entry ended by a NUL, the
// block by one more): this process's, with each setting of `changes` in
// place of the entry of its name (any case).
std::wstring environmentBlock(const std::vector<Setting>& changes) {
    std::vector<std::pair<std::wstring, std::wstring>> wanted;
    for (const Setting& s : changes)
        wanted.emplace_back(upperName(wide(s.name)), wide(s.name + "=" + s.value));
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW(); strings != nullptr) {
        for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) {
            const std::wstring_view entry(e);
            // "=C:=C:\\work": the names of the drives' folders start with '='.
            const std::size_t eq = entry.find(L'=', 1);
            const std::wstring name = upperName(entry.substr(0, eq));
            bool replaced = false;
            for (const auto& [n, _] : wanted)
                replaced = replaced || n == name;
            if (!replaced) {
                block += entry;
                block += L'\0';
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [_, entry] : wanted) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The pipes are made inheritable for the child that gets them; while one
// line's child is being started, no other line's may start, so that none
// inherits another's pipe end (which would hold that pipe open) on a host
// that does not keep to the handle list.
std::mutex startLock;

bool reap(Child& c, DWORD timeoutMs) {
    if (c.exit)
        return true;
    if (WaitForSingleObject(c.process.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(c.process.hProcess, &code);
    c.exit = ExitStatus{false, static_cast<int>(code)};
    return true;
}

}  // namespace

void ChildDeleter::operator()(Child* c) const {
    if (!reap(*c, 0)) {
        TerminateProcess(c->process.hProcess, 1);
        reap(*c, INFINITE);
    }
    closeHandle(c->input);
    // The child has gone, so its end of the output pipe is closed and the
    // reader's ReadFile returns.
    if (c->reader.joinable())
        c->reader.join();
    closeHandle(c->output);
    closeHandle(c->ready);
    closeHandle(c->process.hProcess);
    closeHandle(c->process.hThread);
    delete c;
}

Started startChild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<Setting>& environment) {
    Started started;
    const std::wstring programW = wide(program);
    if (GetFileAttributesW(programW.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        started.failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? StartFailure::missing
                                                                                         : StartFailure::notStartable;
        started.reason = errorText(error);
        return started;
    }
    std::wstring environmentW = environmentBlock(environment);
    const std::lock_guard<std::mutex> starting(startLock);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        started.failure = StartFailure::notStartable;
        started.reason = "cannot make a pipe: " + errorText(GetLastError());
        closeHandle(inRead);
        closeHandle(inWrite);
        return started;
    }
    // Our ends stay ours.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = wide(commandLine(all));
    const std::wstring folderW = wide(folder);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = outWrite;
    // Only the two pipe ends are inherited, whatever else is inheritable.
    HANDLE inherited[2] = {inRead, outWrite};
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeSpace(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    bool listMade = false;
    if (attributeSize != 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
        listMade = true;
        if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                      nullptr, nullptr)) {
            startup.lpAttributeList = attributes;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    // A group of its own: the console's Ctrl-C reaches kfetch-floor alone,
    // and askToEnd's Ctrl-Break reaches kfetch alone.  Started suspended,
    // so that it is in the job before it runs.
    auto child = ChildHandle(new Child);
    const BOOL ok = CreateProcessW(programW.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environmentW.data(),
                                   folderW.c_str(), &startup.StartupInfo, &child->process);
    const DWORD error = GetLastError();
    if (listMade)
        DeleteProcThreadAttributeList(attributes);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        child->process = PROCESS_INFORMATION{};
        child->exit = ExitStatus{};
        started.failure = StartFailure::notStartable;
        started.reason = errorText(error);
        started.folderGone = GetFileAttributesW(folderW.c_str()) == INVALID_FILE_ATTRIBUTES;
        return started;
    }
    if (const HANDLE job = childJob(); job != nullptr)
        AssignProcessToJobObject(job, child->process.hProcess);
    ResumeThread(child->process.hThread);
    child->input = inWrite;
    child->output = outRead;
    child->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    child->reader = std::thread(readLoop, child.get());
    started.child = std::move(child);
    return started;
}

Waited waitOutput(Child& c, std::string& output, int timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(c.lock);
            if (!c.pending.empty()) {
                output += c.pending;
                c.pending.clear();
                if (!c.closed)
                    ResetEvent(c.ready);
                return Waited::output;
            }
            if (c.closed)
                return Waited::closed;
            ResetEvent(c.ready);
        }
        if (stopRequested())
            return Waited::interrupted;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= static_cast<ULONGLONG>(timeoutMs))
                return Waited::timeout;
            wait = static_cast<DWORD>(timeoutMs - static_cast<int>(spent));
        }
        HANDLE handles[2] = {c.ready, stopEvent()};
        const DWORD count = handles[1] != nullptr ? 2 : 1;
        if (WaitForMultipleObjects(count, handles, FALSE, wait) == WAIT_TIMEOUT)
            return Waited::timeout;
    }
}

void sendKeys(const Child& c, std::string_view keys) {
    if (c.input == nullptr)
        return;
    DWORD written = 0;
    WriteFile(c.input, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
}

void askToEnd(Child& c) {
    // Ctrl-Break to kfetch's own process group, which it takes as Linux
    // takes SIGTERM: every wait ends and the run ends in order.  Without a
    // console to send it on (started with pipes alone, as under wine from
    // a test) its input ends instead, which passes every prompt; forceEnd
    // follows after the bound when that is not enough.
    if (reap(c, 0))
        return;
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, c.process.dwProcessId))
        closeHandle(c.input);
}

void forceEnd(Child& c) {
    if (!reap(c, 0))
        TerminateProcess(c.process.hProcess, 1);
}

std::optional<ExitStatus> waitExit(Child& c, int timeoutMs) {
    if (reap(c, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)))
        return c.exit;
    return std::nullopt;
}

long childId(const Child& c) { return static_cast<long>(c.process.dwProcessId); }

}  // namespace kfloor
