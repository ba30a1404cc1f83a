#include "link/receive_transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "link/buffer_pool.h"
#include "link/link_run.h"
#include "link/program_writer.h"
#include "platform/memory/heap.h"
#include "support/host_entries.h"

namespace {

using linktest::laterPolls;
using linktest::LinkRun;
using linktest::programOf;
using linktest::shown;
namespace fs = std::filesystem;

constexpr std::string_view plainRun = "OUT.TXT COM1: 9600";

void answerMessages(fake::FakePlatform& fake, int count) {
    for (int i = 0; i < count; ++i)
        fake.typeKeyAfterPolls(' ', 2);
}

std::vector<sim::LineByte> withByte(std::vector<sim::LineByte> bytes, sim::LineByte last) {
    bytes.push_back(last);
    return bytes;
}

TEST(ReceiveTransfer, SendsWakeUpAndRequestWithTheirPauses) {
    LinkRun r;
    r.machineSends(programOf(5));
    r.fake.typeKeyAfterPolls(' ', laterPolls);
    std::vector<std::size_t> delaysBeforeSend;
    r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x3F8 && (r.machine.uart.lineControl() & 0x80) == 0)
            delaysBeforeSend.push_back(r.fake.delays().size());
        sim::writeRegister(r.machine, address, value);
    };

    EXPECT_EQ(r.run(plainRun), 1);

    EXPECT_EQ(r.machine.sent, (std::vector<std::uint8_t>{0x01, 0x01, 0x01, 'W', '-', '\r'}));
    EXPECT_EQ(delaysBeforeSend, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    const std::vector<unsigned> delays = r.fake.delays();
    ASSERT_GE(delays.size(), 5u);
    EXPECT_EQ(std::vector<unsigned>(delays.begin(), delays.begin() + 5),
              (std::vector<unsigned>{50, 50, 100, 100, 100}));
    EXPECT_NE(r.fake.log.find("\nSaving...\n\n"), std::string::npos);
    EXPECT_EQ(r.fake.readFile("OUT.TXT"), programOf(5));
}

// Every byte before "*" is dropped, also bytes that would open a program;
// the request goes out only once "*" itself was taken.
TEST(ReceiveTransfer, NoiseBeforeTheReadyByteIsDropped) {
    LinkRun r;
    const std::string noise("\x00\x05\x1E\x1F\x01+)\x0D\xFF\x80", 10);
    r.machine.script.wakeUpReply = sim::lineBytes(noise + "*");
    r.machineSends(programOf(40));
    r.fake.typeKeyAfterPolls(' ', laterPolls);
    long dataReadsAtRequest = -1;
    r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x3F8 && value == 'W')
            dataReadsAtRequest = r.machine.dataReads;
        sim::writeRegister(r.machine, address, value);
    };

    EXPECT_EQ(r.run(plainRun), 1);

    EXPECT_EQ(dataReadsAtRequest, static_cast<long>(noise.size()) + 1);
    EXPECT_EQ(r.fake.readFile("OUT.TXT"), programOf(40));
}

TEST(ReceiveTransfer, BytesFrom31UpAreDroppedBeforeTheFirstProgramByte) {
    for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{30}}) {
        LinkRun r;
        const std::string program = programOf(20, first);
        r.machineSends(std::string("\x1F\x20\x2A\x7F\x80\xFF", 6) + program);
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_EQ(r.fake.readFile("OUT.TXT"), program) << int(first);
    }
}

// A byte whose status comes with an error flag is taken on the next read.
TEST(ReceiveTransfer, LineErrorFlagsDelayButDoNotLoseBytes) {
    LinkRun r;
    const std::string program = programOf(12);
    std::vector<sim::LineByte> reply = sim::lineBytes(program);
    const std::uint8_t flags[] = {0x02, 0x04, 0x08, 0x10};
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i].errorFlags = flags[i % 4];
    r.machine.script.wakeUpReply = {{'*', 1, 0x08}};
    r.machine.script.requestReply = reply;
    r.fake.typeKeyAfterPolls(' ', laterPolls);

    EXPECT_EQ(r.run(plainRun), 1);

    EXPECT_EQ(r.fake.readFile("OUT.TXT"), program);
    long errorStatusReads = 0;
    for (const fake::PortAccess& a : r.fake.ports)
        errorStatusReads += !a.write && a.address == 0x3FD && a.value != 0x60 && a.value != 0x61;
    EXPECT_EQ(errorStatusReads, 13);
    // The status is compared whole: a data read only ever follows a status
    // of exactly 0x61, but for the last one, after the line fell silent.
    long dataReadsAfter61 = 0;
    for (std::size_t i = 1; i < r.fake.ports.size(); ++i)
        if (r.fake.ports[i].address == 0x3F8 && !r.fake.ports[i].write)
            dataReadsAfter61 += r.fake.ports[i - 1] == fake::in(0x3FD, 0x61);
    EXPECT_EQ(dataReadsAfter61, 13);
    EXPECT_EQ(r.machine.dataReads, 14);
}

TEST(ReceiveTransfer, ProgramSizesAcrossTheBlockBoundary) {
    struct Case {
        const char* speed;
        std::size_t bytes;
        std::uint16_t blocks;
        std::int32_t lastCount;
        std::size_t fileSize;
    };
    const Case cases[] = {
        {"300", 1, 1, 1, 29},        {"1200", 59999, 1, 59999, 59999},   {"9600", 60000, 2, 0, 60000},
        {"600", 60001, 2, 1, 60001}, {"2400", 120000, 2, 60000, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + c.speed);
        LinkRun r;
        const std::string program = programOf(c.bytes);
        r.machineSends(program);
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(std::string("OUT.TXT COM1: ") + c.speed), 1);

        EXPECT_EQ(kfetch::currentBlock, c.blocks);
        EXPECT_EQ(kfetch::lastBlockCount, c.lastCount);
        const std::string file = r.fake.readFile("OUT.TXT");
        EXPECT_EQ(file.size(), c.fileSize);
        EXPECT_TRUE(file.ends_with(program));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 2);
    }
}

// The line falls silent: exactly 32700 status reads after the last byte,
// then one read of the data register, and nothing more on the line.
TEST(ReceiveTransfer, EndsAfter32700StatusReadsWithoutAByte) {
    for (long gap : {32699L, 32700L}) {
        SCOPED_TRACE(gap);
        LinkRun r;
        const std::string program = programOf(3);
        r.machine.script.requestReply = withByte(sim::lineBytes(program), {'L', gap});
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(plainRun), 1);

        const std::string expected = gap < 32700 ? program + "L" : program;
        EXPECT_EQ(r.fake.readFile("OUT.TXT"), expected);
        EXPECT_EQ(sim::bytesNotTaken(r.machine), 0u);  // "L" was read either way

        std::vector<fake::PortAccess> uart;
        for (const fake::PortAccess& a : r.fake.ports)
            if (a.address >= 0x3F8 && a.address <= 0x3FF)
                uart.push_back(a);
        // The platform's looks at the silent line (platform/watch/late_bytes.h)
        // come after the program's last read of the receive register.
        while (!uart.empty() && !(uart.back().address == 0x3F8 && !uart.back().write))
            uart.pop_back();
        ASSERT_GT(uart.size(), 32701u);
        EXPECT_EQ(uart.back(), fake::in(0x3F8, 'L'));
        long trailingStatusReads = 0;
        for (auto it = uart.rbegin() + 1; it != uart.rend() && it->address == 0x3FD; ++it)
            ++trailingStatusReads;
        EXPECT_EQ(trailingStatusReads, 32700);
        // Stored: silence after it.  Dropped: the 32700th read offered it.
        EXPECT_EQ((uart.rbegin() + 1)->value, gap < 32700 ? 0x60 : 0x61);
    }
}

struct KeyCase {
    const char* wait;
    bool silent;
    std::vector<sim::LineByte> reply;
    std::size_t leftOnLine;
};

TEST(ReceiveTransfer, KeyDuringEachWaitCancelsWithMessage30) {
    std::vector<sim::LineByte> gapped = sim::lineBytes(programOf(50));
    gapped[25].statusReads = 30000;
    const KeyCase cases[] = {
        {"ready byte", true, {}, 0},
        {"first byte", false, sim::lineBytes("\x40\x41"), 0},
        {"receiving", false, gapped, 25},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.wait);
        LinkRun r;
        r.machine.controller.silent = c.silent;
        r.machine.script.requestReply = c.reply;
        r.fake.typeKeyAfterPolls('x', 1000);
        answerMessages(r.fake, 1);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_TRUE(shown(r.fake.log, 30));
        EXPECT_FALSE(r.fake.exists("OUT.TXT"));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
        EXPECT_EQ(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
        EXPECT_EQ(r.fake.keysLeft(), 0u);
        // Cancelled in the wait, not after it: the rest of the program is
        // still on the line, or the request was never sent.
        EXPECT_EQ(sim::bytesNotTaken(r.machine), c.leftOnLine);
        EXPECT_EQ(r.machine.sent.size(), c.silent ? 3u : 6u);
    }
}

// A key found by the test right after the last byte was read: cancelled,
// although the whole program is in.  Before that test come one key test
// after "*" and one after each of the nine bytes read in the loop.
TEST(ReceiveTransfer, KeyAtTheLastByteCancelsWithNothingSaved) {
    LinkRun r;
    r.machineSends(programOf(10));
    r.fake.typeKeyAfterPolls('x', 10);
    answerMessages(r.fake, 1);

    EXPECT_EQ(r.run(plainRun), 1);

    EXPECT_EQ(sim::bytesNotTaken(r.machine), 0u);
    fake::PortAccess lastUartAccess{};
    for (const fake::PortAccess& a : r.fake.ports)
        if (a.address >= 0x3F8 && a.address <= 0x3FF)
            lastUartAccess = a;
    EXPECT_EQ(lastUartAccess, fake::in(0x3F8, static_cast<std::uint8_t>(programOf(10).back())));
    EXPECT_TRUE(shown(r.fake.log, 30));
    EXPECT_FALSE(r.fake.exists("OUT.TXT"));
}

// A key already waiting: the first status read, one read of the data
// register, then the cancel; whether or not "*" had arrived.
TEST(ReceiveTransfer, KeyWaitingAtTheFirstWaitReadsTheDataRegisterOnce) {
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent line" : "\"*\" waiting");
        LinkRun r;
        r.machine.controller.silent = silent;
        r.machineSends(programOf(10));
        r.fake.typeKeys("x");
        answerMessages(r.fake, 1);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_EQ(r.machine.dataReads, 1);
        EXPECT_EQ(r.readsOf(0x3FD), 1);
        EXPECT_EQ(r.machine.sent, (std::vector<std::uint8_t>{1, 1, 1}));
        EXPECT_TRUE(shown(r.fake.log, 30));
        EXPECT_FALSE(r.fake.exists("OUT.TXT"));
    }
}

// Every entry under a folder, with its kind and a file's contents: what a
// refused run must leave as it was.
std::string treeOf(const fs::path& folder) {
    std::string tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status st = fs::symlink_status(entry.path());
        tree += fs::relative(entry.path(), folder).string() + ":" + std::to_string(static_cast<int>(st.type()));
        if (st.type() == fs::file_type::regular) {
            std::ifstream in(entry.path(), std::ios::binary);
            tree += "=" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        tree += "\n";
    }
    return tree;
}

// The run in C:\WORK, where a note file and a folder SUB stand.
fs::path prepareWork(fake::FakePlatform& fake) {
    fs::create_directories(fake.driveC / "WORK" / "SUB");
    fake.writeFile("WORK/NOTE.TXT", "a note");
    fs::current_path(fake.driveC / "WORK");
    return fake.driveC / "WORK";
}

void enter(fake::FakePlatform& fake, const fs::path& relative) {
    fs::create_directories(fake.driveC / "WORK" / relative);
    fs::current_path(fake.driveC / "WORK" / relative);
}

// An output name that cannot be saved exactly as given is refused before a
// byte goes out, and nothing is created anywhere.
TEST(ReceiveTransfer, OutputNameThatCannotBeSavedAsGivenGives19AndSendsNothing) {
    const std::string gone = "KFETCH-GONE-" + std::to_string(std::random_device{}()) + ".TXT";
    struct Case {
        const char* what;
        std::string parameter;
        void (*setUp)(fake::FakePlatform&);
        bool (*hostHasIt)() = nullptr;  // the case can arise on this host
    };
    const Case cases[] = {
        {"a folder on the way that does not exist", "NODIR\\OUT.TXT", nullptr},
        {"a file on the way", "NOTE.TXT\\OUT.TXT", nullptr},
        {"a drive", "C:OUT.TXT", nullptr},
        {"a full path", "C:\\OUT.TXT", nullptr},
        {"from the drive's root", "\\OUT.TXT", nullptr},
        {"upper-case /H", "/H", nullptr},
        {"a host path", "/tmp/OUT.TXT", nullptr},
        {"a separator at the end", "SUB\\", nullptr},
        {"a wildcard", "OUT*.TXT", nullptr},
        {"joined path of 256 characters", std::string(248, 'N'), nullptr},
        {"a path whose first 255 characters name another file", std::string(248, 'N'),
         [](fake::FakePlatform& fake) { fake.writeFile("WORK/" + std::string(247, 'N'), "another file"); }},
        {"a parameter longer than a text holds", std::string(300, 'N'), nullptr},
        {"the current folder was removed", gone,
         [](fake::FakePlatform& fake) {
             enter(fake, "GONE");
             fs::remove(fake.driveC / "WORK" / "GONE");
         },
         fake::currentFolderCanBeRemoved},
        {"a current folder deeper than 255 characters", "OUT.TXT",
         [](fake::FakePlatform& fake) {
             enter(fake, fs::path(std::string(100, 'a')) / std::string(100, 'b') / std::string(60, 'c'));
         },
         fake::deepCurrentFolders},
        {"a backslash in the current folder's name", "OUT.TXT",
         [](fake::FakePlatform& fake) {
             fs::create_directories(fake.driveC / "WORK" / "A" / "B");  // where a split name would lead
             enter(fake, "A\\B");
         },
         fake::namesMayHoldBackslash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hostHasIt && !c.hostHasIt())
            continue;
        LinkRun r;
        prepareWork(r.fake);
        if (c.setUp)
            c.setUp(r.fake);
        const std::string before = treeOf(r.fake.driveC);
        r.machineSends(programOf(10));
        answerMessages(r.fake, 1);

        EXPECT_EQ(r.run(c.parameter + " COM1: 9600"), 1);

        EXPECT_TRUE(shown(r.fake.log, kfetch::cannotCreateMessage)) << r.fake.log;
        EXPECT_TRUE(r.machine.sent.empty());
        EXPECT_EQ(r.readsOf(0x3FD), 0);
        EXPECT_EQ(treeOf(r.fake.driveC), before);
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
    }
    // Drive Z is the host's root, where a lost current folder once led.
    EXPECT_FALSE(fs::exists(fs::path("/") / gone));
}

// Names through folders that exist are saved exactly there, up to a path
// of 255 characters.
TEST(ReceiveTransfer, OutputNameThroughFoldersIsSavedWhereItSays) {
    struct Case {
        std::string parameter;
        fs::path saved;  // below drive C
    };
    const std::string longest(247, 'L');  // "C:\WORK\" and 247 characters: 255
    const Case cases[] = {
        {"SUB\\OUT.TXT", "WORK/SUB/OUT.TXT"},
        {"sub/Out.Txt", "WORK/SUB/Out.Txt"},
        {"..\\OUT.TXT", "OUT.TXT"},
        {longest, fs::path("WORK") / longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        LinkRun r;
        prepareWork(r.fake);
        r.machineSends(programOf(10));
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(c.parameter + " COM1: 9600"), 1);

        EXPECT_EQ(r.fake.readFile(c.saved), programOf(10));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 2);
    }
}

TEST(ReceiveTransfer, AnyEntryAtTheOutputNameGives10AndSendsNothing) {
    struct Case {
        const char* what;
        const char* existing;
        void (*make)(const fs::path& at);
    };
    std::vector<Case> cases = {
        {"a file", "OUT.TXT", [](const fs::path& at) { std::ofstream(at) << "old"; }},
        {"a file in other case", "out.txt", [](const fs::path& at) { std::ofstream(at) << "old"; }},
        {"a file that may only be written", "OUT.TXT",
         [](const fs::path& at) {
             std::ofstream(at) << "old";
             fs::permissions(at, fs::perms::owner_write);
         }},
        {"a folder", "OUT.TXT", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const fake::HostEntry& entry : fake::specialEntries())
        cases.push_back({entry.kind, "OUT.TXT", entry.make});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkRun r;
        c.make(r.fake.driveC / c.existing);
        const std::string before = treeOf(r.fake.driveC);
        r.machineSends(programOf(10));
        answerMessages(r.fake, 1);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_TRUE(shown(r.fake.log, 10));
        EXPECT_TRUE(r.machine.sent.empty());
        EXPECT_EQ(r.readsOf(0x3FD), 0);
        EXPECT_EQ(treeOf(r.fake.driveC), before);
    }
}

// More than the pool holds: the rest is read until the line falls silent,
// a fixed line says so, and nothing is saved.
TEST(ReceiveTransfer, ProgramOver120000BytesIsNotSaved) {
    for (std::size_t bytes : {std::size_t{120001}, std::size_t{125000}}) {
        SCOPED_TRACE(bytes);
        LinkRun r;
        r.machineSends(programOf(bytes));
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_NE(r.fake.log.find(kfetch::programTooLongLine), std::string::npos);
        EXPECT_EQ(sim::bytesNotTaken(r.machine), 0u);
        EXPECT_EQ(r.machine.dataReads, static_cast<long>(bytes) + 2);  // "*", the program, the last poll's read
        EXPECT_FALSE(r.fake.exists("OUT.TXT"));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
        EXPECT_EQ(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
        EXPECT_NE(r.fake.log.find(kfetch::closingBanner), std::string::npos);
    }
}

// With heap taken before the run the pool gets fewer blocks; a byte with no
// block to go to is never stored, and the program is then not saved.
TEST(ReceiveTransfer, BlocksThatWereNotTakenAreNeverWritten) {
    struct Case {
        std::int32_t taken;
        std::size_t bytes;
        bool saved;
    };
    const Case cases[] = {{10000, 60000, true}, {10000, 60001, false}, {70000, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.taken) + " taken, " + std::to_string(c.bytes) + " bytes");
        LinkRun r;
        void* other = platform::allocateBlock(c.taken);
        r.machineSends(programOf(c.bytes));
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        EXPECT_EQ(r.run(plainRun), 1);

        EXPECT_EQ(r.fake.exists("OUT.TXT"), c.saved);
        if (c.saved)
            EXPECT_EQ(r.fake.readFile("OUT.TXT"), programOf(c.bytes));
        else
            EXPECT_NE(r.fake.log.find(kfetch::noMemoryLine), std::string::npos);
        platform::releaseBlock(other, c.taken);
    }
}

}  // namespace
