// TCP streams on Windows: winsock (started once), non-blocking sockets whose
// FD_READ, FD_WRITE and FD_CLOSE set the socket's own event, which is what
// the host waits watch.  The event is set by what a send or receive would
// now find; a receive resets it before it reads, so that a wait after one
// that would block ends with the next data or the peer's close, and never
// spins on an old event.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "platform/host/host_net.h"

namespace platform {

namespace {

constexpr long streamEvents = FD_READ | FD_WRITE | FD_CLOSE;

SOCKET socketOf(const NetStream& stream) { return static_cast<SOCKET>(stream.socket); }
WSAEVENT eventOf(const NetStream& stream) { return reinterpret_cast<WSAEVENT>(stream.waitHandle); }

// Winsock for the rest of the run; a failure is given as the error text.
int startWinsock() {
    static const int status = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return status;
}

std::string systemText(int error) {
    std::array<char, 512> text{};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' '))
        --n;
    if (n == 0)
        return "winsock error " + std::to_string(error);
    return std::string(text.data(), n);
}

void closeBoth(SOCKET s, WSAEVENT event) {
    if (s != INVALID_SOCKET)
        ::closesocket(s);
    if (event != WSA_INVALID_EVENT)
        WSACloseEvent(event);
}

int chunk(std::size_t size) { return static_cast<int>(size > INT_MAX ? INT_MAX : size); }

}  // namespace

NetResolution resolveWithHost(const std::string& host) {
    if (const int status = startWinsock(); status != 0)
        return {{}, systemText(status)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0)
        return {{}, systemText(status)};
    NetResolution resolution;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        std::array<char, NI_MAXHOST> text{};
        if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text.data(),
                          static_cast<DWORD>(text.size()), nullptr, 0, NI_NUMERICHOST) == 0)
            resolution.addresses.emplace_back(text.data());
    }
    ::freeaddrinfo(found);
    if (resolution.addresses.empty())
        resolution.reason = "no address";
    return resolution;
}

NetConnecting startNetConnect(const std::string& numeric, std::uint16_t port, std::string& reason) {
    if (const int status = startWinsock(); status != 0) {
        reason = "no network: " + systemText(status);
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(numeric.c_str(), service.c_str(), &hints, &found); status != 0) {
        reason = numeric + ": " + systemText(status);
        return {};
    }
    const SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    const WSAEVENT event = s == INVALID_SOCKET ? WSA_INVALID_EVENT : WSACreateEvent();
    NetConnecting attempt;
    int err = s == INVALID_SOCKET ? WSAGetLastError() : 0;
    if (err == 0 && event == WSA_INVALID_EVENT)
        err = WSAGetLastError();
    // Selecting events makes the socket non-blocking: connect returns at once.
    if (err == 0 && WSAEventSelect(s, event, FD_CONNECT) != 0)
        err = WSAGetLastError();
    if (err == 0 && ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            err = 0;
            attempt.pending = true;
        }
    }
    ::freeaddrinfo(found);
    if (err != 0) {
        closeBoth(s, event);
        attempt.error = err;
        attempt.pending = false;
        return attempt;
    }
    attempt.stream = {static_cast<std::intptr_t>(s), reinterpret_cast<WaitHandle>(event)};
    return attempt;
}

std::optional<int> netConnectOutcome(const NetStream& stream) {
    WSANETWORKEVENTS happened{};
    if (WSAEnumNetworkEvents(socketOf(stream), eventOf(stream), &happened) != 0)
        return WSAGetLastError();
    if ((happened.lNetworkEvents & FD_CONNECT) != 0)
        return happened.iErrorCode[FD_CONNECT_BIT];
    return std::nullopt;
}

int finishNetConnect(const NetStream& stream) {
    if (WSAEventSelect(socketOf(stream), eventOf(stream), streamEvents) != 0)
        return WSAGetLastError();
    // Each request of a line protocol goes out at once, not held back to
    // be sent with the next.
    const BOOL on = TRUE;
    ::setsockopt(socketOf(stream), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return 0;
}

bool netTimedOut(int error) { return error == WSAETIMEDOUT; }

NetTransfer sendOnNetStream(const NetStream& stream, const char* bytes, std::size_t size) {
    const int n = ::send(socketOf(stream), bytes, chunk(size), 0);
    if (n > 0)
        return {static_cast<std::size_t>(n), false, 0};
    const int err = n == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        // Only what came since stays set: FD_WRITE sets it again once there
        // is room (and data or the peer's close, as ever).
        WSANETWORKEVENTS happened{};
        if (WSAEnumNetworkEvents(socketOf(stream), eventOf(stream), &happened) == 0 && happened.lNetworkEvents != 0)
            WSASetEvent(eventOf(stream));
        return {0, true, 0};
    }
    return {0, false, err};
}

NetTransfer receiveFromNetStream(const NetStream& stream, char* bytes, std::size_t size) {
    // Reset first: data or a close that comes after it sets the event again,
    // and what came before is found by this receive.
    WSAResetEvent(eventOf(stream));
    const int n = ::recv(socketOf(stream), bytes, chunk(size), 0);
    if (n > 0)
        return {static_cast<std::size_t>(n), false, 0};
    if (n == 0)
        return {0, false, 0};
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return {0, true, 0};
    return {0, false, err};
}

std::string netErrorText(int error) { return systemText(error); }

void closeNetStream(NetStream& stream) {
    if (isOpen(stream))
        closeBoth(socketOf(stream), eventOf(stream));
    stream = NetStream{};
}

}  // namespace platform
