// fault_probe NAME
//
// Starts a thread at an address where nothing is mapped in the running
// process whose executable is NAME (kfetch.exe), so that the process meets
// an access violation as if its own code had jumped there.  The end-to-end
// tests' way to provoke a processor fault in a program that is waiting for
// the operator.  Status 0 once the thread was started, else 1 with a line
// on stderr naming the call that failed (or that no such process runs).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace {

// Nothing is ever mapped at the lowest 64 KiB of a Windows process.
constexpr ULONG_PTR faultingAddress = 0x10;

int failed(const char* call) {
    std::fprintf(stderr, "fault_probe: %s failed (error %lu)\n", call, GetLastError());
    return 1;
}

DWORD processNamed(const char* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && found == 0; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fault_probe NAME\n");
        return 2;
    }
    const DWORD id = processNamed(argv[1]);
    if (id == 0) {
        std::fprintf(stderr, "fault_probe: no process %s runs\n", argv[1]);
        return 1;
    }
    HANDLE process = OpenProcess(
        PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
        FALSE, id);
    if (process == nullptr)
        return failed("OpenProcess");
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(faultingAddress),
                                       nullptr, 0, nullptr);
    if (thread == nullptr)
        return failed("CreateRemoteThread");
    std::printf("fault_probe: thread started in process %lu\n", id);
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
