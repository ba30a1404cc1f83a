/*
 * Serves the simulated line to one TCP client after another from a single thread. For each client,
 * serve loops: bytes read go through takeData to the controller, whose replies wait in the line
 * queue until due; takeDue then encodes them into `outgoing`, and flush sends that. NetRun is the
 * state these steps share. With RFC 2217 on, input first passes through serverTake, which
 * separates line data, setting changes and protocol replies. The way a client ends decides whether
 * runNetwork accepts another or returns.
 */
#include "sim/net_host.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/network/telnet_codec.h"
#include "sim/com_port_server.h"
#include "sim/host.h"
#include "sim/log_lines.h"

namespace sim {

namespace {

namespace t = platform::telnet;

// Encoded bytes held for the client at most: beyond them the server takes
// neither due line bytes nor the client's input, so that a client that
// does not read holds it back through TCP's flow control.
constexpr std::size_t outgoingBound = 4096;

// Listens on host:port; the address actually bound (the port the system
// picked for port 0) in `bound`.
bool listenOn(const Options& o, Fd& listener, std::string& bound, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(o.lineTcp->port);
    if (int rc = ::getaddrinfo(o.lineTcp->host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = o.lineTcp->host + ": " + gai_strerror(rc);
        return false;
    }
    int err = 0;
    // The first address that can be both bound and listened on wins; `err` keeps the latest
    // failure for the message. A socket given up by `continue` is closed by its Fd.
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (s.fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.fd, 4) != 0) {
            err = errno;
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length);
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV);
        // An IPv6 address is put in brackets so that its own colons stay apart from the one before
        // the port.
        bound = a->ai_family == AF_INET6 ? "[" + std::string(host) + "]:" + service : std::string(host) + ":" + service;
        listener.fd = s.fd;
        // The listener owns the descriptor now; without this the destructor of `s` would close it
        // on return.
        s.fd = -1;
        ::freeaddrinfo(found);
        return true;
    }
    ::freeaddrinfo(found);
    // The calls since the failure may have changed errno, which errnoText reads.
    errno = err;
    error = "cannot listen on " + platform::formatNetAddress(*o.lineTcp) + ": " + errnoText();
    return false;
}

// One instance lasts for the whole run. The log stays open from client to client, while serve
// resets the state of the conversation.
struct NetRun {
    const Options& o;
    const MachineConfig& machine;
    LogFile log{};
    int fd = -1;
    Controller controller{};
    LineQueue line{};
    ComPortServer server{};
    std::string outgoing{};  // encoded, not yet written
    bool heardAny = false;
    bool programDone = false;
    // Holds a usable time only once programDone is set.
    std::int64_t lingerUntil = -1;
    unsigned programBytesSent = 0;
};

void takeData(NetRun& r, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        const std::int64_t now = sinceStartNs();
        writeLog(r.log, formatLineLog(now, false, b));
        const ControllerPhase before = r.controller.phase;
        std::vector<OutByte> reply = controllerReceive(r.controller, b);
        if (reply.empty())
            continue;
        queueBytes(r.line, reply, now);
        // A reply in this phase can only be the "*", also when a repeated wake-up left the phase
        // unchanged, so the phase before is not compared here.
        if (r.controller.phase == ControllerPhase::waitingForRequest)
            say("wake-up received, answering \"*\"");
        else if (before != r.controller.phase)
            say("request received, sending " + std::to_string(r.machine.program.size()) + " program bytes");
    }
}

// Reads what the client sent; false once it has closed or failed.
bool readClient(NetRun& r) {
    std::uint8_t buf[4096];
    // Reads until the socket has no more for now. Protocol replies add to `outgoing`, so the bound
    // is checked again before each read.
    while (r.outgoing.size() < outgoingBound) {
        const ssize_t n = ::read(r.fd, buf, sizeof buf);
        if (n > 0) {
            if (!r.o.rfc2217) {
                r.heardAny = true;
                takeData(r, std::vector<std::uint8_t>(buf, buf + n));
                continue;
            }
            ServerInput in;
            serverTake(r.server, buf, static_cast<std::size_t>(n), in);
            r.outgoing += in.reply;
            for (const std::string& change : in.changes) {
                say("client set " + change);
                writeLog(r.log, formatSettingLog(sinceStartNs(), change));
                r.heardAny = true;
            }
            if (!in.changes.empty()) {
                say("line settings " + settingsText(r.server.settings));
                // Affects only replies queued from now on; bytes already in the queue keep their
                // due times.
                if (r.o.pace == Pace::line)
                    r.line.byteTimeNs = byteTimeNs(r.server.settings.bitsPerSecond);
            }
            if (!in.data.empty())
                r.heardAny = true;
            takeData(r, in.data);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means that there is nothing more to read yet and the client is still there. A
        // result of 0 is its orderly close and gives false, like any other error.
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Moves the bytes whose time has come into the outgoing buffer.
void takeDue(NetRun& r) {
    const std::int64_t now = sinceStartNs();
    // Looking at the front is enough, since queueBytes appends in order of due time. The bound is
    // checked before a byte is encoded, so the buffer can end up a few bytes above it.
    while (!r.line.bytes.empty() && r.line.bytes.front().dueNs <= now && r.outgoing.size() < outgoingBound) {
        const std::uint8_t value = r.line.bytes.front().value;
        r.line.bytes.pop_front();
        writeLog(r.log, formatLineLog(now, true, value));
        if (!r.o.rfc2217) {
            r.outgoing.push_back(static_cast<char>(value));
            continue;
        }
        t::appendData(r.outgoing, value);
        // The counter moves only when the tests before it hold. It counts each line byte taken in
        // this phase, noise before the program included: with interleaveEvery 4, the commands
        // follow the 4th, 8th and 12th.
        if (r.controller.phase == ControllerPhase::programSent && r.o.interleaveEvery != 0 &&
            ++r.programBytesSent % r.o.interleaveEvery == 0) {
            // Commands a server may put between any two bytes: a no-op, a
            // modem state report the client did not ask for, an offer to echo.
            r.outgoing.push_back(static_cast<char>(t::iac));
            r.outgoing.push_back(static_cast<char>(t::nop));
            const std::uint8_t modem[1] = {0xB0};
            t::appendComPort(r.outgoing, t::notifyModemstate + t::serverAnswer, modem);
            t::appendOption(r.outgoing, t::willVerb, 1);
        }
    }
}

// Writes what it can; false when the client has gone.
bool flush(NetRun& r) {
    while (!r.outgoing.empty()) {
        const ssize_t n = ::send(r.fd, r.outgoing.data(), r.outgoing.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // send may take only a part; the rest stays at the front for the next round, which
            // keeps the byte order.
            r.outgoing.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

enum class Served { closedAfterTalk, closedSilent, done, stopped };

// Starts the client with a fresh controller, queue and server state, then repeats: check for the
// end, move due bytes, send, wait, read. Nothing of an earlier client's unsent output survives.
Served serve(NetRun& r) {
    r.controller = makeController(r.machine);
    r.line = LineQueue{};
    r.line.byteTimeNs = r.o.pace == Pace::fast ? 0 : byteTimeNs(r.o.speed);
    r.server = ComPortServer{};
    r.server.fault = r.o.serverFault;
    r.server.settings.bitsPerSecond = r.o.speed;
    r.outgoing = r.o.rfc2217 ? serverGreeting(r.server) : std::string();
    r.heardAny = false;
    r.programDone = false;
    r.programBytesSent = 0;

    for (;;) {
        if (stopRequested())
            return Served::stopped;
        const std::int64_t now = sinceStartNs();
        // The program counts as sent once both the queue and the buffer are empty, that is, when
        // the kernel has taken the last byte. programDone makes this happen once, so later rounds
        // do not push the linger time back.
        if (!r.programDone && r.controller.phase == ControllerPhase::programSent && r.line.bytes.empty() &&
            r.outgoing.empty()) {
            r.programDone = true;
            r.lingerUntil = now + std::int64_t{r.o.lingerMs} * 1'000'000;
            say("program sent");
        }
        if (r.programDone && now >= r.lingerUntil)
            return Served::done;

        takeDue(r);
        if (!flush(r))
            return r.heardAny ? Served::closedAfterTalk : Served::closedSilent;

        // A full outgoing buffer waits for the client to read before more input.
        pollfd p{r.fd, static_cast<short>(r.outgoing.size() < outgoingBound ? POLLIN : 0), 0};
        // Without a limit unless something is timed. Unsent output waits for POLLOUT instead of a
        // due time. The clamp to 0 matters, as a byte already overdue would give a negative value,
        // which waitFor takes as no limit.
        std::int64_t timeout = -1;
        if (!r.outgoing.empty())
            p.events |= POLLOUT;
        else if (!r.line.bytes.empty())
            timeout = std::max<std::int64_t>(0, r.line.bytes.front().dueNs - now);
        else if (r.programDone)
            timeout = std::max<std::int64_t>(0, r.lingerUntil - now);
        const int ready = waitFor(&p, 1, timeout);
        // EINTR is no failure: the loop goes round and sees the stop flag at its top.
        if (ready < 0 && errno != EINTR) {
            complain("poll failed: " + errnoText());
            return Served::stopped;
        }
        // POLLHUP and POLLERR are reported even when not asked for, so a lost client is noticed by
        // the read that follows.
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !readClient(r))
            return r.heardAny ? Served::closedAfterTalk : Served::closedSilent;
    }
}

}  // namespace

int runNetwork(const Options& o, const MachineConfig& machine) {
    NetRun r{o, machine};
    Fd listener;
    std::string bound;
    std::string error;
    if (!listenOn(o, listener, bound, error)) {
        complain(error);
        return 1;
    }
    if (!o.logPath.empty() && !openLog(r.log, o.logPath)) {
        complain("cannot create the log file " + o.logPath + ": " + errnoText());
        return 1;
    }
    say(std::string(o.rfc2217 ? "rfc2217 server at " : "tcp line at ") + bound);

    for (;;) {
        pollfd p{listener.fd, POLLIN, 0};
        const int ready = waitFor(&p, 1, -1);
        // Looked at before `ready`, because a stop signal makes the wait return -1.
        if (stopRequested()) {
            say("stopped");
            return 0;
        }
        if (ready <= 0)
            continue;
        Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // A client can be gone again before it is accepted; the server then just waits for the
        // next.
        if (client.fd < 0)
            continue;
        // The line's bytes go out a few at a time, and Nagle's algorithm would hold them back and
        // blur their timing.
        int one = 1;
        ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        say("client connected");
        r.fd = client.fd;
        switch (serve(r)) {
        case Served::closedAfterTalk: say("other side closed"); return 0;
        // A connection that only opened and closed, such as a port probe, does not use up the run.
        // Under RFC 2217, heardAny needs data or a changed setting; negotiation alone does not
        // count.
        case Served::closedSilent: say("client left without a word"); continue;  // wait for the next one
        case Served::done: say("linger time over"); return 0;
        case Served::stopped: say("stopped"); return 0;
        }
    }
}

}  // namespace sim
