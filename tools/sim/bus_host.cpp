#include "sim/bus_host.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/bus_codec.h"
#include "platform/linux/fd_io.h"
#include "sim/host.h"
#include "sim/log_lines.h"
#include "sim/pc_bus.h"

namespace sim {

namespace {

constexpr std::size_t maxLineLength = 256;

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    path.copy(address.sun_path, path.size());
    return true;
}

// A socket left behind by an earlier run is removed; one in use is an error.
bool clearOldSocket(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    sockaddr_un address{};
    makeAddress(path, address);
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd >= 0 &&
        ::connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        error = "another program serves " + path;
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

struct BusWatch {
    std::array<ControllerPhase, 4> phase{};
    std::array<bool, 4> taken{};
    std::array<int, 3> selected{-1, -1, -1};
};

// Status lines for what the machines and boxes just did.
void reportChanges(const PcBus& bus, const MachineConfig& machine, BusWatch& w)
{
    for (std::size_t i = 0; i < bus.uarts.size(); ++i) {
        const Uart& u = bus.uarts[i];
        auto com = [i] { return "COM" + std::to_string(i + 1) + ": "; };
        if (u.controller.phase != w.phase[i]) {
            if (u.controller.phase == ControllerPhase::waitingForRequest)
                say(com() + "wake-up received, answering \"*\"");
            else if (u.controller.phase == ControllerPhase::programSent)
                say(com() + "request received, sending " +
                    std::to_string((u.controller.machine ? *u.controller.machine : machine).program.size()) +
                    " program bytes");
            w.phase[i] = u.controller.phase;
        }
        if (!w.taken[i] && uartProgramTaken(u)) {
            w.taken[i] = true;
            say(com() + "program taken");
        }
    }
    for (std::size_t i = 0; i < bus.boxes.size(); ++i) {
        int code = bus.boxes[i].selectedCode;
        if (code == w.selected[i])
            continue;
        std::string lpt = "LPT" + std::to_string(i + 1) + ": ";
        if (code >= 0)
            say(lpt + "machine M" + std::to_string(8 - code) + " selected (code " +
                std::to_string(code) + ")");
        else
            say(lpt + "released");
        w.selected[i] = code;
    }
}

// The reply line to one request line, without its LF.
std::string serveLine(PcBus& bus, std::string_view text, LogFile& log)
{
    std::optional<platform::BusRequest> request = platform::parseBusRequest(text);
    if (!request) {
        complain("bad request: '" + std::string(text) + "'");
        return std::string(platform::kErrorReply);
    }
    std::int64_t now = sinceStartNs();
    if (request->isOut) {
        busOut(bus, request->address, request->value, now);
        writeLog(log, formatAccessLog(now, *request, request->value));
        return std::string(platform::kOutReply);
    }
    std::uint8_t value = busIn(bus, request->address, now);
    writeLog(log, formatAccessLog(now, *request, value));
    return platform::formatInReply(value);
}

// One client, from connect to disconnect, on a fresh set of devices.
void serveClient(int client, const BusConfig& config, LogFile& log)
{
    PcBus bus(config);
    BusWatch watch;
    std::string pending;
    say("client connected");
    while (!stopRequested()) {
        pollfd p{client, POLLIN, 0};
        if (waitFor(&p, 1, -1) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::string answers;
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find(platform::kBusLineEnd, start)) != std::string::npos;
             start = end + 1) {
            answers += serveLine(bus, std::string_view(pending).substr(start, end - start), log);
            answers += platform::kBusLineEnd;
            reportChanges(bus, *config.machine, watch);
        }
        pending.erase(0, start);
        if (!platform::writeAll(client, answers, waitWritable))
            break;
        if (pending.size() > maxLineLength) {
            complain("request line too long; closing the connection");
            break;
        }
    }
    say("client disconnected");
}

}  // namespace

int runBus(const Options& o, const MachineConfig& machine)
{
    std::string error;
    if (!clearOldSocket(o.busPath, error)) {
        complain(error);
        return 1;
    }
    sockaddr_un address{};
    if (!makeAddress(o.busPath, address)) {
        complain("socket path too long: " + o.busPath);
        return 1;
    }
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.fd < 0 ||
        ::bind(server.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        complain("cannot create the socket " + o.busPath + ": " + errnoText());
        return 1;
    }
    RemoveAtExit removeSocket{o.busPath};
    if (::listen(server.fd, 4) != 0) {
        complain("cannot listen on " + o.busPath + ": " + errnoText());
        return 1;
    }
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
    const std::array<MachineConfig, 8> floorMachines = floorMachinesFor(o, machine);
    if (o.floor)
        config.floorMachines = &floorMachines;

    say("bus at " + o.busPath);
    while (!stopRequested()) {
        pollfd p{server.fd, POLLIN, 0};
        if (waitFor(&p, 1, -1) <= 0)
            continue;
        Fd client(::accept4(server.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client.fd < 0)
            continue;
        serveClient(client.fd, config, log);
        if (o.once)
            return 0;
    }
    say("stopped");
    return 0;
}

}  // namespace sim
