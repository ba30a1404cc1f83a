// Runs the built kfetch-sim and plays kfetch's side against it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/sample_program.h"
#include "sim_process.h"

namespace {

using simtest::SimProcess;

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// this function.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "<ms>.<3 digits> in|out AAAA VV" with upper-case hex.
bool isAccessLogLine(const std::string& line) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t dot = line.find('.');
    // Asks for a digit before the dot and at least four characters after it, so the indexes in the
    // loop and the cut at dot + 4 stay inside the line.
    if (dot == 0 || dot == std::string::npos || line.size() < dot + 5)
        return false;
    for (std::size_t i = 0; i < dot + 4; ++i)
        if (i != dot && !isDigit(line[i]))
            return false;
    std::string rest = line.substr(dot + 4);
    // A line with neither direction leaves this empty, and the length test then fails before any
    // character is looked at. Seven characters are four address digits, a space and two value
    // digits.
    std::string fields = rest.starts_with(" in ") ? rest.substr(4) : rest.starts_with(" out ") ? rest.substr(5) : "";
    return fields.size() == 7 && fields[4] == ' ' && isHex(fields[0]) && isHex(fields[1]) && isHex(fields[2]) &&
           isHex(fields[3]) && isHex(fields[5]) && isHex(fields[6]);
}

// lstat looks at the link itself, so a link left behind still counts when the terminal it points
// to is gone. stat would follow it and report nothing there.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An empty result means that the prefix was not there, or that nothing followed it.
std::string pathAfter(const std::string& line, const std::string& prefix) {
    return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
}

// Each byte goes out in a write of its own with a short wait after it, so the bytes reach the
// simulator spread out in time.
void writeBytes(int fd, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        ASSERT_EQ(::write(fd, &b, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct SerialCase {
    const char* name;
    std::vector<std::string> args;
    bool programFile;  // else the 3000-byte sample
};

TEST(SimBinary, SerialExchangeOnAPseudoTerminalDeliversTheProgramUnchanged) {
    const SerialCase cases[] = {
        {"sample, fast, noise",
         {"--sample-size", "3000", "--pace", "fast", "--noise-before-star", "40", "--noise-before-program", "25"},
         false},
        {"file, line pace, gaps",
         {"--speed", "115200", "--gap-every", "100", "--gap-ms", "20", "--star-delay", "50"},
         true},
    };
    for (const SerialCase& k : cases) {
        SCOPED_TRACE(k.name);
        simtest::TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::vector<std::uint8_t> program = sim::makeSampleProgram(3000);
        std::vector<std::string> args = k.args;
        if (k.programFile) {
            program.clear();
            // Upwards and then downwards, 512 bytes in all, so every byte value has to cross the
            // terminal unchanged. The first value is 0, below 31, so the receiving loop recognises
            // the start.
            for (int i = 0; i < 256; ++i)
                program.push_back(static_cast<std::uint8_t>(i));
            for (int i = 255; i >= 0; --i)
                program.push_back(static_cast<std::uint8_t>(i));
            std::ofstream(dir.path + "/prog.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
            args.insert(args.end(), {"--program", dir.path + "/prog.bin"});
        }
        std::string linkFile = dir.path + "/line.txt";
        std::string link = dir.path + "/ttyKM";
        args.insert(args.end(), {"--pty-link-file", linkFile, "--link", link});

        SimProcess sim;
        simtest::start(sim, args);
        // The first line of output is awaited before the link file and the link are looked at;
        // both have to be in place by then.
        std::optional<std::string> first = simtest::readLine(sim);
        ASSERT_TRUE(first);
        std::string path = pathAfter(*first, "kfetch-sim: serial line at ");
        ASSERT_TRUE(path.starts_with("/dev/pts/")) << *first;
        EXPECT_EQ(readFile(linkFile), path + "\n");
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

        // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // In its default mode a terminal echoes, translates carriage returns, holds input back
        // until a line ends and acts on control characters. Raw mode turns this off, which a
        // program with arbitrary bytes needs.
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);

        writeBytes(fd, {0x01, 0x01, 0x01});
        std::vector<std::uint8_t> got;
        std::size_t beforeStar = 0;
        for (;;) {
            got.clear();
            ASSERT_TRUE(simtest::readBytes(fd, got, 1));
            if (got[0] == 0x2A)
                break;
            // The first case sends 40 noise bytes, so 100 leaves room while a star that never
            // comes still ends the loop.
            ASSERT_LT(++beforeStar, 100u);
        }
        writeBytes(fd, {0x57, 0x2D, 0x0D});
        // The byte that ends this loop is the first of the program and stays in the buffer. The
        // next read therefore has to fill the buffer up to the program's size, not add that many
        // bytes to it.
        do {
            got.clear();
            ASSERT_TRUE(simtest::readBytes(fd, got, 1));
        } while (got[0] >= 31);
        ASSERT_TRUE(simtest::readBytes(fd, got, program.size()));
        EXPECT_EQ(got, program);

        // Silent afterwards.
        pollfd p{fd, POLLIN, 0};
        // The descriptor is still open here, so a byte sent too many within 200 ms would be seen.
        EXPECT_EQ(::poll(&p, 1, 200), 0);
        ::close(fd);

        // The simulator gets no signal: closing the line is what makes it end, with status 0.
        EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(0));
        std::string rest = simtest::readRest(sim.out);
        EXPECT_NE(rest.find("kfetch-sim: wake-up received"), std::string::npos) << rest;
        EXPECT_NE(
            rest.find("kfetch-sim: request received, sending " + std::to_string(program.size()) + " program bytes"),
            std::string::npos)
            << rest;
        EXPECT_NE(rest.find("kfetch-sim: other side closed"), std::string::npos) << rest;
        EXPECT_FALSE(exists(link));
    }
}

// Speaks the bus's text protocol, one request line and one answer line at a time. It owns the
// descriptor, so a test that closes it early must set it to -1, or the destructor would close that
// number again. The count of requests is later compared with the access log.
struct BusClient {
    int fd = -1;
    int requests = 0;
    ~BusClient() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string ask(const std::string& line) {
        std::string request = line + "\n";
        // A short write counts as a failure: the answer is empty and the request is not counted.
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return "";
        ++requests;
        std::string answer;
        char c;
        // Reading single bytes takes nothing beyond the newline. A closed connection ends the loop
        // too, with whatever had arrived.
        while (::read(fd, &c, 1) == 1 && c != '\n')
            answer.push_back(c);
        return answer;
    }
    unsigned in(unsigned address) {
        char text[16];
        std::snprintf(text, sizeof text, "in %04X", address);
        // An empty answer makes stoul throw, which ends the test as failed instead of passing for
        // a value.
        return static_cast<unsigned>(std::stoul(ask(text), nullptr, 16));
    }
    bool out(unsigned address, unsigned value) {
        char text[20];
        std::snprintf(text, sizeof text, "out %04X %02X", address, value);
        return ask(text) == "ok";
    }
};

TEST(SimBinary, BusServesUartAndSwitchBoxAndLogsEveryAccess) {
    simtest::TempDir dir;
    std::string socketPath = dir.path + "/bus.sock";
    std::string logPath = dir.path + "/access.log";
    SimProcess sim;
    // With --once the simulator ends after its first client leaves, which the exit check further
    // down relies on.
    simtest::start(sim, {"--bus", socketPath, "--once", "--pace", "fast", "--log", logPath, "--sample-size", "700",
                         "--line-errors", "--noise-before-star", "5"});
    std::optional<std::string> first = simtest::readLine(sim);
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, "kfetch-sim: bus at " + socketPath);

    BusClient bus;
    bus.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy adds no null at the end. Copying one byte less than the field into a zeroed
    // address keeps the path terminated.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(bus.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Start-up reset of the printer ports.
    for (unsigned control : {0x37A, 0x27A, 0x3BE}) {
        unsigned v = bus.in(control);
        EXPECT_EQ(v, 0x2Du);
        EXPECT_TRUE(bus.out(control, v & 0xFE));
    }
    // The first pass cleared bit 0, turning 0x2D into 0x2C. This one clears bit 5, which leaves
    // the 0x0C expected below.
    for (unsigned control : {0x37A, 0x27A, 0x3BE})
        EXPECT_TRUE(bus.out(control, bus.in(control)&0xDF));
    EXPECT_EQ(bus.in(0x27A), 0x0Cu);

    // COM2 at 9600, 7O1.
    for (auto [reg, value] : {std::pair{0x2FB, 0x80}, {0x2F8, 0x0C}, {0x2F9, 0x00}, {0x2FB, 0x0A}})
        EXPECT_TRUE(bus.out(reg, value));

    // Select M3 on LPT2.
    EXPECT_TRUE(bus.out(0x27A, bus.in(0x27A) & 0xFE));
    // Bit 6 of the status port shows the selection: set while the strobe is off, clear once the
    // strobe is on with the code of M3.
    EXPECT_NE(bus.in(0x279) & 0x40, 0u);
    EXPECT_TRUE(bus.out(0x278, 5));
    // The strobe is set last, when the code is already on the data port.
    EXPECT_TRUE(bus.out(0x27A, bus.in(0x27A) | 0x01));
    EXPECT_EQ(bus.in(0x279) & 0x40, 0u);

    // Polls the line status until it is exactly 0x61, then takes the byte. A status with an error
    // bit is noted and polled again: reading it clears the error bits, as on a real UART, so the
    // same byte then shows 0x61. The result 0x100 lies above every byte value and means that
    // nothing came.
    auto receive = [&bus](std::vector<unsigned>* statuses) {
        for (int polls = 0; polls < 100000; ++polls) {
            unsigned status = bus.in(0x2FD);
            if (statuses && status != 0x60 && status != 0x61)
                statuses->push_back(status);
            if (status == 0x61)
                return bus.in(0x2F8);
        }
        return 0x100u;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bus.out(0x2F8, 0x01));
    int dropped = 0;
    // Silence gives 0x100, which is not a star either, so the limit also ends the loop when no
    // answer comes.
    while (receive(nullptr) != 0x2A)
        ASSERT_LT(++dropped, 10);
    EXPECT_EQ(dropped, 5);
    for (unsigned b : {0x57, 0x2D, 0x0D})
        EXPECT_TRUE(bus.out(0x2F8, b));

    std::vector<unsigned> errors;
    std::vector<std::uint8_t> got;
    unsigned b;
    // 0x100 is above 31 as well, so without the check inside, a silent line would keep this loop
    // running.
    while ((b = receive(&errors)) >= 31)
        ASSERT_NE(b, 0x100u);
    // The byte that ended the loop already belongs to the program.
    got.push_back(static_cast<std::uint8_t>(b));
    while (got.size() < 700 && (b = receive(&errors)) != 0x100u)
        got.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(got, sim::makeSampleProgram(700));
    // The idle value 0x60 plus data ready 0x01 is 0x61; parity 0x04, framing 0x08 and overrun 0x02
    // make it 0x65, 0x69 and 0x63. Each shows once, on the first three program bytes.
    EXPECT_EQ(errors, (std::vector<unsigned>{0x65, 0x69, 0x63}));
    // Hex digits in a request may be lower case. With the program read out, no data bit is left in
    // the status.
    EXPECT_EQ(bus.ask("in 02fd"), "60");

    // Release, an unmapped port and a malformed line.
    EXPECT_TRUE(bus.out(0x278, 0x10));
    EXPECT_TRUE(bus.out(0x27A, bus.in(0x27A) & 0xFE));
    EXPECT_NE(bus.in(0x279) & 0x40, 0u);
    EXPECT_EQ(bus.ask("in 1234"), "FF");
    EXPECT_EQ(bus.ask("hullo"), "err");
    // The requests beyond in and out: hello names them; reads makes status
    // reads in a row, each logged as an access of its own.
    EXPECT_EQ(bus.ask("hello"), "hello reads");
    // The count is hexadecimal: 0010 asks for 16 reads. The answer gives the status and the number
    // of reads made.
    EXPECT_EQ(bus.ask("reads 02FD 0010"), "60 0010");
    // "hullo" and "hello" leave no line in the log, hence minus 2. The reads request counted once
    // but made 16 accesses, hence plus 15.
    int logged = bus.requests - 2 + 15;
    ::close(bus.fd);
    bus.fd = -1;

    // The log is read only after the simulator has ended, so that all its lines are in the file.
    EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(0));
    EXPECT_FALSE(exists(socketPath));
    std::string rest = simtest::readRest(sim.out);
    for (const char* event : {"kfetch-sim: client connected", "kfetch-sim: LPT2: machine M3 selected (code 5)",
                              "kfetch-sim: COM2: wake-up received", "kfetch-sim: COM2: program taken",
                              "kfetch-sim: LPT2: released", "kfetch-sim: client disconnected"})
        EXPECT_NE(rest.find(event), std::string::npos) << event << "\n" << rest;

    std::istringstream log(readFile(logPath));
    int lines = 0;
    std::string line, firstLine;
    while (std::getline(log, line)) {
        if (lines++ == 0)
            firstLine = line;
        EXPECT_TRUE(isAccessLogLine(line)) << line;
    }
    EXPECT_EQ(lines, logged);
    // The first access was the read of 0x37A at the start of the reset, which returned 2D.
    EXPECT_TRUE(firstLine.ends_with(" in 037A 2D")) << firstLine;
}

// A TCP connection to the loopback address `host` (numeric) at `port`; -1
// when there is none.
int connectTcp(const std::string& host, unsigned port) {
    sockaddr_storage address{};
    socklen_t size = 0;
    // A numeric IPv4 address has no colon and an IPv6 address has one, so this is enough to tell
    // them apart.
    const bool ipv6 = host.find(':') != std::string::npos;
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        size = sizeof a;
    }
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0)
        return fd;
    // A refused connection leaves the socket open, so it is closed before -1 is returned.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Binds to ::1 with port 0, which lets the system choose a free port, so a port in use cannot make
// this fail. Nothing listens on the socket; only the bind matters.
bool hasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

TEST(SimBinary, BusOverTcpTakesAFreePortAndSaysWhichOne) {
    struct Case {
        const char* given;
        const char* host;  // as the address is printed
        const char* shown;
    };
    // Port 0 asks for any free port, so the printed line is the only place where the client can
    // learn the number. IPv6 addresses stand in brackets to keep their colons apart from the one
    // before the port.
    for (const Case& k : {Case{"127.0.0.1:0", "127.0.0.1", "tcp:127.0.0.1:"}, Case{"[::1]:0", "::1", "tcp:[::1]:"}}) {
        if (std::string(k.host) == "::1" && !hasIpv6Loopback())
            continue;  // no IPv6 loopback on this host
        SimProcess sim;
        simtest::start(sim, {"--bus-tcp", k.given, "--once", "--pace", "fast"});
        std::optional<std::string> first = simtest::readLine(sim);
        ASSERT_TRUE(first) << k.given;
        const std::string port = pathAfter(*first, std::string("kfetch-sim: bus at ") + k.shown);
        ASSERT_FALSE(port.empty()) << *first;
        const unsigned number = static_cast<unsigned>(std::stoul(port));
        // A 0 here would be the number given on the command line, not the port really in use.
        EXPECT_GT(number, 0u);
        EXPECT_LE(number, 65535u);

        BusClient bus;
        bus.fd = connectTcp(k.host, number);
        ASSERT_GE(bus.fd, 0) << *first;
        EXPECT_EQ(bus.in(0x37A), 0x2Du);
        EXPECT_TRUE(bus.out(0x2FB, 0x80));
        EXPECT_EQ(bus.ask("in 1234"), "FF");
        ::close(bus.fd);
        bus.fd = -1;
        EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(0)) << k.given;
        const std::string rest = simtest::readRest(sim.out);
        EXPECT_NE(rest.find("kfetch-sim: client disconnected"), std::string::npos) << rest;
    }
}

TEST(SimBinary, StopSignalsEndItAndRemoveWhatItMade) {
    struct Case {
        int signal;
        bool bus;
    };
    // Each signal is paired with another thing to clean up: SIGTERM with the bus socket, SIGINT
    // with the link to the terminal.
    for (Case k : {Case{SIGTERM, true}, Case{SIGINT, false}}) {
        simtest::TempDir dir;
        std::string made = dir.path + (k.bus ? "/bus.sock" : "/ttyKM");
        SimProcess sim;
        simtest::start(sim, k.bus ? std::vector<std::string>{"--bus", made} : std::vector<std::string>{"--link", made});
        // Waiting for the first line makes sure that the socket or link exists before the signal
        // is sent; otherwise there might be nothing to remove yet.
        ASSERT_TRUE(simtest::readLine(sim));
        EXPECT_TRUE(exists(made));
        ::kill(sim.pid, k.signal);
        // By default either signal would kill the process, with no exit status of its own and the
        // socket or link left behind.
        EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(0)) << k.signal;
        EXPECT_FALSE(exists(made));
    }
}

TEST(SimBinary, BadOptionsExitWithStatus2AndSayWhy) {
    SimProcess sim;
    simtest::start(sim, {"--speed", "12"});
    // Status 2 is for bad options; a program file that is refused gives 1.
    EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(2));
    std::string err = simtest::readRest(sim.err);
    EXPECT_NE(err.find("kfetch-sim: option --speed: '12'"), std::string::npos) << err;
    EXPECT_EQ(simtest::readRest(sim.out), "");
}

}  // namespace

namespace {

TEST(SimBinary, AnEndlessProgramFileIsRefusedAtOnce) {
    SimProcess sim;
    // The link would go into a folder that is not expected to exist. The error must name the
    // program file alone, so the file has to be refused before the link is tried.
    simtest::start(sim, {"--program", "/dev/zero", "--link", "/nonexistent-kfetch-test/line"});
    EXPECT_EQ(simtest::waitExit(sim), std::optional<int>(1));
    const std::string err = simtest::readRest(sim.err);
    EXPECT_EQ(err, "kfetch-sim: the program file /dev/zero is not a regular file\n");
}

}  // namespace
