#include "link/program_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "link/buffer_pool.h"
#include "link/link_run.h"

namespace {

using linktest::LinkRun;
using linktest::laterPolls;
using linktest::programOf;

const std::string header300 = std::string("\r\n") + "    VMKB-9 KERMALI V2.05" + "\r\n";

TEST(ProgramWriter, OneByteAt300GivesThe29ByteFile) {
    LinkRun r;
    r.machineSends("\x07");
    r.fake.typeKeyAfterPolls(' ', laterPolls);

    EXPECT_EQ(r.run("OUT.TXT COM1: 300"), 1);

    const std::string file = r.fake.readFile("OUT.TXT");
    EXPECT_EQ(file.size(), 29u);
    EXPECT_EQ(file, header300 + "\x07");
}

TEST(ProgramWriter, ControlBytesAreSavedUnchangedWithNothingAppended) {
    const std::string program("\x00\x0A\x0D\x1A\x0D\x0A\x1A\x1A\x00\x0A\xFF\x0D", 12);
    for (const char* speed : {"9600", "300"}) {
        SCOPED_TRACE(speed);
        LinkRun r;
        r.machineSends(program);
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(std::string("OUT.TXT COM1: ") + speed), 1);

        EXPECT_EQ(r.fake.readFile("OUT.TXT"), (std::string(speed) == "300" ? header300 : "") + program);
    }
}

// The prompt's wait ends at the first Space; the switch box's release at the
// exit shows how many keys the wait had read by then.
TEST(ProgramWriter, KeysOtherThanSpaceAreIgnoredAtThePrompt) {
    LinkRun r;
    r.machineSends(programOf(30));
    for (std::uint8_t ch : {'a', '\r', '\x1B', '\x03'})
        r.fake.typeKeyAfterPolls(ch, laterPolls);
    r.fake.laterKeys.push_back({laterPolls, {0, 0x3B}});   // F1: 0, then its scan code
    r.fake.typeKeyAfterPolls(' ', laterPolls);
    r.fake.typeKeyAfterPolls('z', laterPolls);
    std::vector<std::size_t> keysLeftAtRelease;
    r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x378 && value == 0x10)
            keysLeftAtRelease.push_back(r.fake.keysLeft() + r.fake.laterKeys.size());
        sim::writeRegister(r.machine, address, value);
    };

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_EQ(keysLeftAtRelease, (std::vector<std::size_t>{1}));   // only "z"
    EXPECT_NE(r.fake.log.find("\nPress space button.....\n"), std::string::npos);
    EXPECT_EQ(r.fake.readFile("OUT.TXT"), programOf(30));
    EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 2);
}

// The writer on a pool filled by hand: block 1 whole when two blocks are
// used, then the last block's count.
TEST(ProgramWriter, WritesTheBlocksThatTheHandOverNames) {
    struct Case {
        const char* speed;
        std::uint16_t blocks;
        std::int32_t lastCount;
        std::size_t programSize;
    };
    const Case cases[] = {{"9600", 2, 0, 60000}, {"600", 2, 1, 60001}, {"1200", 1, 59999, 59999}, {"4800", 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, last " + std::to_string(c.lastCount));
        fake::FakePlatform fake;
        kfetch::settings = kfetch::RunSettings{};
        kfetch::settings.outputPath = "C:\\SAVED.TXT";
        kfetch::settings.baudText = c.speed;
        kfetch::allocatePool();
        ASSERT_EQ(kfetch::pool.blocksTaken, 2);
        const std::string program = programOf(120000);
        std::memcpy(kfetch::pool.poolBlocks[0], program.data(), 60000);
        std::memcpy(kfetch::pool.poolBlocks[1], program.data() + 60000, 60000);
        kfetch::pool.poolBlocks[0][60000] = 'X';   // beyond the used part
        kfetch::currentBlock = c.blocks;
        kfetch::lastBlockCount = c.lastCount;
        fake.typeKeys("q ");

        kfetch::writeProgramFile();

        EXPECT_EQ(fake.readFile("SAVED.TXT"), program.substr(0, c.programSize));
        EXPECT_EQ(fake.keysLeft(), 0u);
        kfetch::freePool();
    }
}

TEST(ProgramWriter, FileThatCannotBeCreatedGives19) {
    LinkRun r;
    r.machineSends(programOf(10));
    r.fake.typeKeyAfterPolls(' ', laterPolls);

    EXPECT_EQ(r.run("NODIR\\OUT.TXT COM1: 9600"), 1);

    EXPECT_TRUE(linktest::shown(r.fake.log, 19));
    EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
    EXPECT_EQ(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
    EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
}

// Something takes the output name while the program comes in (another run,
// another program): it is left exactly as it is, and message 10 says so.
TEST(ProgramWriter, AnEntryThatTookTheNameDuringTheTransferIsLeftAloneWith10) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        void (*make)(const fs::path& at);
        bool (*unchanged)(const fs::path& at);
    };
    const Case cases[] = {
        {"a file", [](const fs::path& at) { std::ofstream(at) << "theirs"; },
         [](const fs::path& at) {
             std::ifstream in(at);
             return std::string(std::istreambuf_iterator<char>(in), {}) == "theirs";
         }},
        {"a dangling link", [](const fs::path& at) { fs::create_symlink("TARGET.TXT", at); },
         [](const fs::path& at) { return fs::is_symlink(at) && !fs::exists(at.parent_path() / "TARGET.TXT"); }},
        {"a FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkRun r;
        r.machineSends(programOf(100));
        r.fake.typeKeyAfterPolls(' ', laterPolls);
        const fs::path at = r.fake.driveC / "OUT.TXT";
        r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
            if (address == 0x3F8 && value == '\r' && !fs::exists(fs::symlink_status(at)))
                c.make(at);   // at the request: the name was free when the run began
            sim::writeRegister(r.machine, address, value);
        };

        EXPECT_EQ(r.run("OUT.TXT COM1: 9600"), 1);

        EXPECT_EQ(r.machine.sent.size(), 6u);
        EXPECT_TRUE(linktest::shown(r.fake.log, 10)) << r.fake.log;
        EXPECT_TRUE(c.unchanged(at));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
        EXPECT_EQ(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
    }
}

struct ChildRun {
    int status = -1;
    int completionTones = -1;
    std::string log;
};

// Runs the program in a child process whose files may not grow beyond
// `limit` bytes (SIGXFSZ ignored, so that writes fail with EFBIG instead).
ChildRun runWithFileSizeLimit(LinkRun& r, const std::string& tail, rlim_t limit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        ::getrlimit(RLIMIT_FSIZE, &fileSize);
        fileSize.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        const int status = r.run(tail);
        const std::string report = std::to_string(status) + "\n" +
                                   std::to_string(linktest::completionTonesPlayed(r.fake.events)) + "\n" + r.fake.log;
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);

    ChildRun result;
    const auto first = report.find('\n');
    const auto second = report.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return result;
    result.status = std::stoi(report.substr(0, first));
    result.completionTones = std::stoi(report.substr(first + 1, second - first - 1));
    result.log = report.substr(second + 1);
    return result;
}

// A full disk: failing writes (a long program) or a failing close (a short
// one still in the stream's buffer).  The run shows 19, removes the partial
// file, plays no completion tones and shows no prompt.
TEST(ProgramWriter, FullDiskGives19AndLeavesNoFile) {
    struct Case {
        const char* speed;
        std::size_t bytes;
        rlim_t limit;
    };
    const Case cases[] = {{"9600", 60000, 4096}, {"300", 3000, 2048}, {"9600", 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, limit " + std::to_string(c.limit));
        LinkRun r;
        r.machineSends(programOf(c.bytes));
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        const ChildRun child = runWithFileSizeLimit(r, std::string("OUT.TXT COM1: ") + c.speed, c.limit);

        EXPECT_EQ(child.status, 1);
        EXPECT_TRUE(linktest::shown(child.log, 19)) << child.log;
        EXPECT_EQ(child.completionTones, 0);
        EXPECT_EQ(child.log.find(kfetch::spacePrompt), std::string::npos);
        EXPECT_NE(child.log.find(kfetch::closingBanner), std::string::npos);
        EXPECT_FALSE(r.fake.exists("OUT.TXT"));
    }
}

}  // namespace
