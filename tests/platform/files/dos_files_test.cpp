// The DOS file rules over the host's files: names without regard to case,
// relative names, folders on the way, bytes and lines as DOS has them.  The
// Linux host's drive mapping (drive Z, links, FIFOs, permissions):
// linux/dos_files_test.cpp.
#include "platform/files/dos_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos_file_helpers.h"
#include "support/fake_platform.h"

namespace {

namespace fs = std::filesystem;

using dos_file_helpers::hostOf;
using dos_file_helpers::readFirstLine;

// Returns bare names in whatever order the host lists them, so it suits folders with one entry,
// where the order cannot matter.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(DosPaths, HostPathsSplitIntoTheirNames) {
    struct Case {
        const char* path;
        const char* separators;
        std::vector<std::string> names;
    };
    // Leading, doubled and trailing separators produce no empty names, so "//srv//knitting/" gives
    // two names and "/" gives none. The second argument is a set of characters: with "\/" both
    // slashes split, while with "/" alone the backslash in "a\b" is an ordinary part of the name.
    const Case cases[] = {
        {"/srv/knitting/drive_c", "/", {"srv", "knitting", "drive_c"}},
        {"//srv//knitting/", "/", {"srv", "knitting"}},
        {"/", "/", {}},
        {"\\Korvo/Work\\", "\\/", {"Korvo", "Work"}},
        {"a\\b", "/", {"a\\b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::splitHostPath(c.path, c.separators), c.names) << c.path;
}

TEST(DosPaths, NamesAreLookedUpWithoutRegardToCase) {
    fake::FakePlatform fake;
    fake.writeFile("Korvo/Khelp.txt", "help\r\n");
    // Built from the canonical folder and the stored spelling, because the result is compared as
    // text and must show the names as they are on disk, however they were typed.
    const std::string expected = (fs::canonical(fake.driveC) / "Korvo" / "Khelp.txt").string();
    for (const char* path : {"c:\\korvo\\Khelp.txt", "c:\\Korvo\\Khelp.txt", "C:\\KORVO\\KHELP.TXT",
                             "c:/korvo/khelp.txt", "\\kORVO\\kHELP.tXT", "korvo\\KHELP.txt", "C:Korvo/Khelp.txt"}) {
        EXPECT_EQ(hostOf(path), expected) << path;
        EXPECT_EQ(readFirstLine(path), "help") << path;
    }
}

TEST(DosPaths, RelativeNamesStartInTheCurrentDirectory) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "WORK");
    fs::current_path(fake.driveC / "WORK");
    // Three ways to write a relative name: bare, with a drive but no backslash, and with a leading
    // ".\". The files must all land in WORK and not in drive C's root.
    for (const char* name : {"OUT.TXT", "C:OUT2.TXT", ".\\OUT3.TXT"}) {
        platform::TextFile file;
        platform::createNewFile(file, name);
        platform::writeBytes(file, name);
        platform::closeFile(file);
    }
    EXPECT_EQ(fake.readFile("WORK/OUT.TXT"), "OUT.TXT");
    EXPECT_EQ(fake.readFile("WORK/OUT2.TXT"), "C:OUT2.TXT");
    EXPECT_EQ(fake.readFile("WORK/OUT3.TXT"), ".\\OUT3.TXT");
}

// Paths relative to the current directory, through folders that exist, are
// names like any other.
TEST(DosPaths, FoldersOnTheWayTakeANewFile) {
    fake::FakePlatform fake;
    const fs::path c = fs::canonical(fake.driveC);
    fs::create_directories(c / "WORK" / "Sub");
    fs::current_path(c / "WORK");
    struct Case {
        const char* dos;
        fs::path host;
    };
    // Existing folders take the host's spelling while the new last name keeps the typed one:
    // "SUB\X.TXT" becomes Sub/X.TXT and "sub/x.txt" becomes Sub/x.txt. ".\Sub\..\X.TXT" goes into
    // Sub and out again, ending in WORK.
    const Case cases[] = {
        {"SUB\\X.TXT", c / "WORK" / "Sub" / "X.TXT"},
        {"sub/x.txt", c / "WORK" / "Sub" / "x.txt"},
        {"..\\X.TXT", c / "X.TXT"},
        {".\\Sub\\..\\X.TXT", c / "WORK" / "X.TXT"},
        {"C:X.TXT", c / "WORK" / "X.TXT"},
        {"\\WORK\\SUB\\X.TXT", c / "WORK" / "Sub" / "X.TXT"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(hostOf(k.dos), k.host.string()) << k.dos;
        // Mapping a name and asking whether it can be created must not create anything. The first
        // and last cases name the same file, so a file left behind by the first would make the
        // last one fail.
        EXPECT_TRUE(platform::canCreateNewFile(k.dos)) << k.dos;
        EXPECT_FALSE(platform::entryExists(k.dos)) << k.dos;
    }
    // The folder has to exist already; one that is missing on the way makes the answer false.
    EXPECT_FALSE(platform::canCreateNewFile("NOSUB\\X.TXT"));
}

TEST(DosFiles, ANewFileKeepsTheNameAsGiven) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "Korvo");
    platform::TextFile file;
    platform::createNewFile(file, "c:\\korvo\\New.Out");
    platform::writeBytes(file, "x");
    platform::closeFile(file);
    // Only Korvo may be listed: the lower-case folder in the name must find the existing one
    // instead of adding a second beside it.
    EXPECT_EQ(namesIn(fake.driveC), std::vector<std::string>{"Korvo"});
    EXPECT_EQ(namesIn(fake.driveC / "Korvo"), std::vector<std::string>{"New.Out"});
    EXPECT_EQ(fake.readFile("Korvo/New.Out"), "x");
}

TEST(DosFiles, BytesAreWrittenUnchanged) {
    fake::FakePlatform fake;
    std::string all;
    // An int counter is needed to get past 255. The string holds all 256 byte values, among them
    // zero, CR, LF and Ctrl-Z.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    platform::TextFile file;
    platform::createNewFile(file, "C:\\BYTES.BIN");
    for (char c : all)
        platform::writeByte(file, static_cast<std::uint8_t>(c));
    platform::writeBytes(file, all);
    platform::closeFile(file);
    // The bytes go out once one at a time and once as a block, so the file must hold 512 bytes in
    // the same order, with no line end translated or added.
    EXPECT_EQ(fake.readFile("BYTES.BIN"), all + all);
}

// Reads the whole file as the viewer does: lines until atEof.
std::vector<std::string> readAllLines(fake::FakePlatform& fake, std::string_view bytes) {
    fake.writeFile("LINES.TXT", bytes);
    platform::TextFile file;
    platform::openForReading(file, "LINES.TXT");
    std::vector<std::string> lines;
    // The cap of 20 lines keeps a reader that never reports the end from looping forever; no case
    // below expects more than three.
    while (!platform::atEof(file) && lines.size() < 20)
        lines.push_back(platform::readLine(file));
    platform::closeFile(file);
    return lines;
}

TEST(DosFiles, LineReadingRules) {
    // 300 characters exceed the 255 that a line can return. The other 45 must be dropped up to the
    // line end, so that the next read gives "next" and not the leftover x's.
    const std::string longLine(300, 'x');
    struct Case {
        const char* rule;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // An LF belongs to the line end only directly after a CR. In "a\n\rb" the LF comes first and
    // stays in the text, giving "a\n" and "b". Ctrl-Z ends the file wherever it stands, so a file
    // that starts with it has no lines at all.
    const Case cases[] = {
        {"CR ends a line", "one\rtwo\r", {"one", "two"}},
        {"CR LF ends a line", "one\r\ntwo\r\n", {"one", "two"}},
        {"LF alone is text", "one\ntwo\r\nthree", {"one\ntwo", "three"}},
        {"LF first is text", "\n\r\n", {"\n"}},
        {"LF CR: the LF is text", "a\n\rb", {"a\n", "b"}},
        {"CR CR LF: an empty line", "a\r\r\nb", {"a", "", "b"}},
        {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"no final line end", "one\r\ntwo", {"one", "two"}},
        {"empty file", "", {}},
        {"Ctrl-Z ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
        {"Ctrl-Z after a line end",
         "one\r\n\x1A"
         "two\r\n",
         {"one"}},
        {"Ctrl-Z first",
         "\x1A"
         "one\r\n",
         {}},
        {"255 characters kept, the rest skipped", longLine + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
        {"exactly 255 characters", std::string(255, 'y') + "\rz", {std::string(255, 'y'), "z"}},
        {"code page 437 bytes", "K\xA2t\x94g\x82p\r\n", {"K\xA2t\x94g\x82p"}},
    };
    for (const Case& c : cases) {
        // A new fake for each case gives it a fresh drive C, so no case reads the LINES.TXT of the
        // one before.
        fake::FakePlatform fake;
        EXPECT_EQ(readAllLines(fake, c.bytes), c.lines) << c.rule;
    }
}

TEST(DosFiles, AtEofAfterTheLastLineWithAndWithoutALineEnd) {
    for (const char* bytes : {"a\r\nb\r\n", "a\r\nb", "a\r\nb\r"}) {
        fake::FakePlatform fake;
        fake.writeFile("T.TXT", bytes);
        platform::TextFile file;
        platform::openForReading(file, "T.TXT");
        EXPECT_FALSE(platform::atEof(file)) << bytes;
        EXPECT_EQ(platform::readLine(file), "a");
        EXPECT_FALSE(platform::atEof(file)) << bytes;
        EXPECT_EQ(platform::readLine(file), "b");
        // The end must be reported as soon as the last line has been read, even when its CR or CR
        // LF is still to be passed over; otherwise the loop in readAllLines would add an empty
        // line.
        EXPECT_TRUE(platform::atEof(file)) << bytes;
        // Reading on at the end gives empty lines and no error.
        EXPECT_EQ(platform::readLine(file), "");
        EXPECT_TRUE(platform::atEof(file));
        platform::closeFile(file);
        EXPECT_EQ(platform::ioResult(), 0);
    }
}

}  // namespace
