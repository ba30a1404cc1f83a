/*
 * Checks how a received program becomes a file: the header at 300 bit/s, the bytes kept as they
 * came, the prompt that follows, and the cases where nothing may be written. Most tests make a
 * whole run through LinkRun, with the simulated machine sending the program. One fills the pool by
 * hand and calls writeProgramFile directly, setting currentBlock and lastBlockCount, the two
 * globals through which the transfer hands its result to the writer.
 */
#include "link/program_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "link/buffer_pool.h"
#include "link/link_run.h"
#include "support/host_entries.h"

namespace {

using linktest::laterPolls;
using linktest::LinkRun;
using linktest::programOf;

// 28 bytes: 24 of text and two line ends of 2, so a single program byte gives the 29-byte file.
// The text is spelled out instead of taken from kfetch::headerText, so that a change there fails
// here.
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
    // The length is given because the string holds zero bytes, which would otherwise end it at
    // once. The first byte must be below 31 to open a program; after it even 0xFF is kept. The
    // lone 0x0A and 0x0D would show up any line-end translation, and 0x1A any end-of-file
    // handling.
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
    // Both bytes belong to one key press, so the wait has to read past the 0x3B as well. Had it
    // stopped at 'a', six keys would be left at the release instead of one.
    r.fake.laterKeys.push_back({laterPolls, {0, 0x3B}});  // F1: 0, then its scan code
    r.fake.typeKeyAfterPolls(' ', laterPolls);
    r.fake.typeKeyAfterPolls('z', laterPolls);
    std::vector<std::size_t> keysLeftAtRelease;
    r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
        if (address == 0x378 && value == 0x10)
            keysLeftAtRelease.push_back(r.fake.keysLeft() + r.fake.laterKeys.size());
        sim::writeRegister(r.machine, address, value);
    };

    EXPECT_EQ(r.run("OUT.TXT COM1: 9600 /1 M3"), 1);

    EXPECT_EQ(keysLeftAtRelease, (std::vector<std::size_t>{1}));  // only "z"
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
    // currentBlock counts from 1. With 2 and 0, block 1 goes out whole and nothing of block 2:
    // 60000 bytes. With 2 and 1 it is 60001. With 1 and 0 the file is created empty. No case uses
    // 300, so no header is added.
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
        // Block 1 has room past its 60000 program bytes; a writer that went by the block's full
        // size would put this 'X' into the file.
        kfetch::pool.poolBlocks[0][60000] = 'X';  // beyond the used part
        kfetch::currentBlock = c.blocks;
        kfetch::lastBlockCount = c.lastCount;
        // The prompt skips "q" and ends at the Space, so no key is left afterwards.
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
    std::vector<Case> cases = {
        {"a file", [](const fs::path& at) { std::ofstream(at) << "theirs"; },
         [](const fs::path& at) {
             std::ifstream in(at);
             return std::string(std::istreambuf_iterator<char>(in), {}) == "theirs";
         }},
    };
    for (const fake::HostEntry& entry : fake::specialEntries())
        cases.push_back({entry.kind, entry.make, entry.stillThere});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkRun r;
        r.machineSends(programOf(100));
        r.fake.typeKeyAfterPolls(' ', laterPolls);
        const fs::path at = r.fake.driveC / "OUT.TXT";
        r.fake.writeDevice = [&](std::uint16_t address, std::uint8_t value) {
            // The carriage return is the last byte of the request, so the entry appears after the
            // check at the start of the run and before the save. symlink_status looks at the entry
            // itself, so a link that leads nowhere also counts as there and is not made twice.
            if (address == 0x3F8 && value == '\r' && !fs::exists(fs::symlink_status(at)))
                c.make(at);  // at the request: the name was free when the run began
            sim::writeRegister(r.machine, address, value);
        };

        EXPECT_EQ(r.run("OUT.TXT COM1: 9600"), 1);

        // Three wake-up bytes and the three of the request: the transfer did start, so message 10
        // comes from the save and not from the check before sending.
        EXPECT_EQ(r.machine.sent.size(), 6u);
        EXPECT_TRUE(linktest::shown(r.fake.log, 10)) << r.fake.log;
        EXPECT_TRUE(c.unchanged(at));
        EXPECT_EQ(linktest::completionTonesPlayed(r.fake.events), 0);
        EXPECT_EQ(r.fake.log.find(kfetch::spacePrompt), std::string::npos);
    }
}

}  // namespace
