// com_probe PORT SPEED COUNT
//
// Opens \\.\PORT for exclusive use, sets SPEED bit/s with 7 data bits, odd
// parity and 1 stop bit and every kind of flow control off (DTR and RTS as
// the driver leaves them), prints "ready", then reads COUNT bytes (10 s at
// most) and sends them back in reverse order.  Status 0 when all of them
// came, else 1 with a line on stderr naming the call that failed.  The
// wine rig's check that a COM port reaches the pseudo-terminal it is
// mapped to, both ways, byte for byte.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int failed(const char* call) {
    std::fprintf(stderr, "com_probe: %s failed (error %lu)\n", call, GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: com_probe PORT SPEED COUNT\n");
        return 2;
    }
    const std::string path = std::string("\\\\.\\") + argv[1];
    const DWORD speed = std::strtoul(argv[2], nullptr, 10);
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);

    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return failed("CreateFileA");
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        return failed("GetCommState");
    }
    const DCB given = dcb;
    dcb.BaudRate = speed;
    dcb.ByteSize = 7;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    // A pseudo-terminal comes with software flow control on, which would
    // swallow 0x11 and 0x13.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) {
        const int status = failed("SetCommState");
        std::fprintf(stderr,
                     "com_probe: GetCommState gave speed %lu, %u bits, parity %u, stop %u, xon 0x%02x xoff 0x%02x "
                     "(limits %u %u), eof 0x%02x error 0x%02x event 0x%02x, dtr %u rts %u\n",
                     given.BaudRate, given.ByteSize, given.Parity, given.StopBits, given.XonChar & 0xFF,
                     given.XoffChar & 0xFF, given.XonLim, given.XoffLim, given.EofChar & 0xFF, given.ErrorChar & 0xFF,
                     given.EvtChar & 0xFF, given.fDtrControl, given.fRtsControl);
        return status;
    }
    // Reads return at once with what is there.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(port, &timeouts)) {
        return failed("SetCommTimeouts");
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<unsigned char> received;
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (received.size() < count && GetTickCount64() < deadline) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status)) {
            return failed("ClearCommError");
        }
        if (errors != 0) {
            std::fprintf(stderr, "com_probe: line errors 0x%lx\n", errors);
        }
        unsigned char chunk[256];
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof chunk, count - received.size()));
        DWORD got = 0;
        if (!ReadFile(port, chunk, wanted, &got, nullptr)) {
            return failed("ReadFile");
        }
        received.insert(received.end(), chunk, chunk + got);
        if (got == 0) {
            Sleep(5);
        }
    }
    std::printf("received %zu of %zu\n", received.size(), count);
    std::vector<unsigned char> answer(received.rbegin(), received.rend());
    DWORD sent = 0;
    if (!answer.empty() &&
        (!WriteFile(port, answer.data(), static_cast<DWORD>(answer.size()), &sent, nullptr) || sent != answer.size())) {
        return failed("WriteFile");
    }
    std::fflush(stdout);
    CloseHandle(port);
    return received.size() == count ? 0 : 1;
}
