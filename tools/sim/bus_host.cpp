/*
 * Lets a client drive the simulated PC's ports by sending text lines over a stream socket. runBus
 * sets up the listening socket and the log, then accepts clients in turn and hands each to
 * serveClient, which builds the devices and cuts the input into lines. serveLine turns one line
 * into bus accesses, log entries and one reply. After each line reportChanges compares the devices
 * with what was last reported and prints the differences. The log and the configuration outlive a
 * client; the devices and the BusWatch do not.
 */
#include "sim/bus_host.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/ports/bus_codec.h"
#include "platform/network/net_address.h"
#include "platform/posix/fd_io.h"
#include "sim/host.h"
#include "sim/log_lines.h"
#include "sim/pc_bus.h"

namespace sim {

namespace {

constexpr std::size_t maxLineLength = 256;

bool makeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path leaves no room for its terminating null, so it is refused. The
    // null itself comes from the zeroed structure, as copy() writes none.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    path.copy(address.sun_path, path.size());
    return true;
}

// A socket left behind by an earlier run is removed; one in use is an error.
bool clearOldSocket(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path is refused below as "not a
    // socket". If lstat fails there is nothing to clear, and bind reports what is really wrong.
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    sockaddr_un address{};
    makeAddress(path, address);
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connect succeeds only while some process listens, which tells a live socket from a file
    // left behind.
    if (probe.fd >= 0 && ::connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        error = "another program serves " + path;
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

// What was last reported for each COM port and printer box, so that a status line appears on a
// change and not after every request. The -1 entries match a released box, which therefore prints
// nothing at the start.
struct BusWatch {
    std::array<ControllerPhase, 4> phase{};
    std::array<bool, 4> taken{};
    std::array<int, 3> selected{-1, -1, -1};
};

// Status lines for what the machines and boxes just did.
void reportChanges(const PcBus& bus, const MachineConfig& machine, BusWatch& w) {
    for (std::size_t i = 0; i < bus.uarts.size(); ++i) {
        const Uart& u = bus.uarts[i];
        auto com = [i] { return "COM" + std::to_string(i + 1) + ": "; };
        // A phase without a message of its own is still recorded, so returning later to a phase
        // that has one prints it again.
        if (u.controller.phase != w.phase[i]) {
            if (u.controller.phase == ControllerPhase::waitingForRequest)
                say(com() + "wake-up received, answering \"*\"");
            else if (u.controller.phase == ControllerPhase::programSent)
                say(com() + "request received, sending " +
                    std::to_string((u.controller.machine ? *u.controller.machine : machine).program.size()) +
                    " program bytes");
            w.phase[i] = u.controller.phase;
        }
        // Never cleared while the client stays connected, so each port reports this once at most,
        // even if it sends a program again.
        if (!w.taken[i] && uartProgramTaken(u)) {
            w.taken[i] = true;
            say(com() + "program taken");
        }
    }
    for (std::size_t i = 0; i < bus.boxes.size(); ++i) {
        int code = bus.boxes[i].selectedCode;
        if (code == w.selected[i])
            continue;
        // The machine number runs against the code: code 7 is M1 and code 0 is M8.
        std::string lpt = "LPT" + std::to_string(i + 1) + ": ";
        if (code >= 0)
            say(lpt + "machine M" + std::to_string(8 - code) + " selected (code " + std::to_string(code) + ")");
        else
            say(lpt + "released");
        w.selected[i] = code;
    }
}

// Line status reads in a row, as one `reads` request asks for them: each
// one an access of its own (logged as such), up to the first that shows a
// byte, an error or another value.
std::string serveStatusReads(PcBus& bus, const platform::StatusReads& asked, LogFile& log) {
    // The whole run shares one time, for the devices as well as for the log.
    const std::int64_t now = sinceStartNs();
    const platform::BusRequest access{false, asked.address, 0};
    platform::StatusReadsReply reply;
    std::string logged;  // written at once: one write for the run
    for (unsigned i = 0; i < asked.count; ++i) {
        const std::uint8_t value = busIn(bus, asked.address, now);
        if (log.file)
            logged += formatAccessLog(now, access, value);
        if (i == 0)
            reply.repeated = value;
        // Reads of 60, 60, 61 leave repeated at 60, raise count twice and put 61 in then. The
        // first read always equals repeated, so only the stop bits can end the run there; count is
        // then not raised and then holds that same value.
        if ((value & platform::statusReadsStop) != 0 || value != reply.repeated) {
            reply.then = value;
            break;
        }
        ++reply.count;
    }
    writeLog(log, logged);
    return platform::formatStatusReadsReply(reply);
}

// The reply line to one request line, without its LF.
std::string serveLine(PcBus& bus, std::string_view text, LogFile& log, bool plainRequests) {
    // With plainRequests set, a hello or a run of reads gets no special treatment and goes on to
    // the parser for single accesses.
    if (!plainRequests) {
        if (text == platform::helloRequest)
            return platform::formatHelloReply();
        if (const std::optional<platform::StatusReads> reads = platform::parseStatusReads(text))
            return serveStatusReads(bus, *reads, log);
    }
    std::optional<platform::BusRequest> request = platform::parseBusRequest(text);
    if (!request) {
        // A bad line costs only an error reply; the connection and the devices carry on.
        complain("bad request: '" + std::string(text) + "'");
        return std::string(platform::errorReply);
    }
    // Taken once, so that the log shows the same time the device was given.
    std::int64_t now = sinceStartNs();
    if (request->isOut) {
        busOut(bus, request->address, request->value, now);
        writeLog(log, formatAccessLog(now, *request, request->value));
        return std::string(platform::okReply);
    }
    std::uint8_t value = busIn(bus, request->address, now);
    writeLog(log, formatAccessLog(now, *request, value));
    return platform::formatInReply(value);
}

// One client, from connect to disconnect, on a fresh set of devices.
void serveClient(int client, const BusConfig& config, LogFile& log) {
    PcBus bus(config);
    BusWatch watch;
    // Input not yet answered. If a read ends in the middle of a line, as in "in 03FD" LF "in 03",
    // the first request is answered and "in 03" waits here for the rest.
    std::string pending;
    say("client connected");
    while (!stopRequested()) {
        pollfd p{client, POLLIN, 0};
        // A wait that ends with nothing ready goes back to the loop condition, where a stop
        // request is noticed.
        if (waitFor(&p, 1, -1) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(client, buf, sizeof buf);
        // The client socket is non-blocking, so a read may find nothing after all; that is not a
        // disconnect. A result of 0 below is.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::string answers;
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find(platform::busLineEnd, start)) != std::string::npos; start = end + 1) {
            // The view points into pending, which must stay unchanged until the loop is done; the
            // answered lines are therefore erased together afterwards.
            answers += serveLine(bus, std::string_view(pending).substr(start, end - start), log, config.plainRequests);
            answers += platform::busLineEnd;
            reportChanges(bus, *config.machine, watch);
        }
        pending.erase(0, start);
        // One delay covers all answers from this read, and the accesses themselves have already
        // happened. The product is in nanoseconds and needs 64 bits: 3000 ms is 3,000,000,000, too
        // much for a 32-bit int.
        if (!answers.empty() && config.replyDelayMs > 0)
            waitFor(nullptr, 0, std::int64_t{config.replyDelayMs} * 1'000'000);
        if (!platform::writeAll(client, answers, waitWritable))
            break;
        // Only an unfinished line is left here, so many short requests arriving together do not
        // count against the limit. 256 characters without a line end still pass, 257 do not.
        if (pending.size() > maxLineLength) {
            complain("request line too long; closing the connection");
            break;
        }
    }
    say("client disconnected");
}

// The Unix socket at --bus PATH, listening; removed at exit through
// `removeSocket`.  -1 when it cannot be made (said already).
int listenOnPath(const std::string& path, RemoveAtExit& removeSocket, std::string& where) {
    std::string error;
    if (!clearOldSocket(path, error)) {
        complain(error);
        return -1;
    }
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        complain("socket path too long: " + path);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        complain("cannot create the socket " + path + ": " + errnoText());
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Set only once bind has created the file, so a failed bind never removes a file that belongs
    // to someone else, and before listen, so a failure there still cleans up.
    removeSocket.path = path;
    if (::listen(fd, 4) != 0) {
        complain("cannot listen on " + path + ": " + errnoText());
        ::close(fd);
        return -1;
    }
    where = path;
    return fd;
}

// The numeric address and port a bound socket has.
platform::NetAddress boundAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // The start values keep the port text a number, which stoul needs: it throws on text without
    // digits.
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "0";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    return {host, static_cast<std::uint16_t>(std::stoul(port))};
}

// A TCP socket at --bus-tcp HOST:PORT, listening (port 0: one the system
// picks); `where` is "tcp:" and the numeric address and port it got.  -1
// when it cannot be made (said already).
int listenOnTcp(const platform::NetAddress& at, std::string& where) {
    const std::string name = platform::formatNetAddress(at);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(at.port);
    if (const int status = ::getaddrinfo(at.host.c_str(), service.c_str(), &hints, &found); status != 0) {
        complain("cannot find the address " + at.host + ": " + ::gai_strerror(status));
        return -1;
    }
    int fd = -1;
    std::string error = "no address";
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        const int on = 1;
        // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd >= 0 && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0)
            break;
        // Saved before close, which may change errno. When no address works, the message shows the
        // error of the last one tried.
        error = errnoText();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        complain("cannot listen on " + name + ": " + error);
        return -1;
    }
    where = "tcp:" + platform::formatNetAddress(boundAddress(fd));
    return fd;
}

}  // namespace

int runBus(const Options& o, const MachineConfig& machine) {
    // Declared before the server socket and so destroyed after it, on the early returns too.
    RemoveAtExit removeSocket;
    std::string where;
    Fd server(o.busTcp ? listenOnTcp(*o.busTcp, where) : listenOnPath(o.busPath, removeSocket, where));
    if (server.fd < 0)
        return 1;
    LogFile log;
    if (!o.logPath.empty() && !openLog(log, o.logPath)) {
        complain("cannot create the log file " + o.logPath + ": " + errnoText());
        return 1;
    }

    BusConfig config;
    config.machine = &machine;
    config.fastPace = (o.pace == Pace::fast);
    config.offerOnRead = o.offerOnRead;
    config.box = o.box;
    config.replyDelayMs = o.replyDelayMs;
    config.plainRequests = o.plainRequests;
    // The configuration holds only pointers to this array and to machine, so both must live until
    // the last client has been served.
    const std::array<MachineConfig, 8> floorMachines = floorMachinesFor(o, machine);
    if (o.floor)
        config.floorMachines = &floorMachines;

    say("bus at " + where);
    while (!stopRequested()) {
        pollfd p{server.fd, POLLIN, 0};
        if (waitFor(&p, 1, -1) <= 0)
            continue;
        Fd client(::accept4(server.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // A client may be gone before it is accepted; the server simply waits for the next one.
        if (client.fd < 0)
            continue;
        if (o.busTcp) {
            // Each reply goes out at once, not held back for the next.
            const int on = 1;
            ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        serveClient(client.fd, config, log);
        if (o.once)
            return 0;
    }
    say("stopped");
    return 0;
}

}  // namespace sim
