/*
 * Checks how DOS file names map to host paths and how text files are read and written through that
 * mapping. Drive C is a folder supplied by the fake platform, drive Z is the host's root, and
 * other drive letters fail. The path tests compare the mapped host path with the expected one or
 * open a file through the DOS name; the file tests write or read through a TextFile and then look
 * at the host's bytes and folder entries. Relative names depend on the process's current
 * directory, so tests that use them need it set inside drive C first.
 */
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

namespace fs = std::filesystem;

// A folder outside drive C, seen through drive Z.
struct OutsideFolder {
    fs::path path;
    OutsideFolder() {
        char pattern[] = "/tmp/kfetch-z-XXXXXX";
        // mkdtemp creates the folder and writes the final name over the X's, which is why the
        // pattern is a writable array and not a literal. The path is made canonical so that it
        // contains no links and can be compared as text with what the code under test reports.
        path = fs::canonical(::mkdtemp(pattern));
    }
    ~OutsideFolder() {
        // With an error code, a failed removal is ignored instead of thrown; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // "Z:\tmp\kfetch-z-..." for the host path.
    std::string dos() const {
        std::string text = "Z:";
        // relative_path() drops the leading "/", which would otherwise be appended as a name of
        // its own.
        for (const fs::path& name : path.relative_path())
            text += "\\" + name.string();
        return text;
    }
};

// Maps a name that is expected to succeed. An error is recorded without stopping the test, so the
// caller's own comparison still runs and shows the path that came back.
std::string hostOf(std::string_view dos) {
    int error = 0;
    const std::string host = platform::hostPath(dos, &error);
    EXPECT_EQ(error, 0) << dos;
    return host;
}

std::string readFirstLine(std::string_view dos) {
    platform::TextFile file;
    platform::openForReading(file, dos);
    std::string line = platform::readLine(file);
    platform::closeFile(file);
    return line;
}

// The order of a directory_iterator is unspecified, so comparing the result with a fixed list
// works only for folders that hold a single entry, as the callers here do.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(DosPaths, NamesAreLookedUpWithoutRegardToCase) {
    fake::FakePlatform fake;
    fake.writeFile("Korvo/Khelp.txt", "help\r\n");
    // The expected path has the case stored on disk, not the case typed. The last two spellings in
    // the list below are relative, so they match only while the current directory is drive C's
    // root.
    const std::string expected = (fs::canonical(fake.driveC) / "Korvo" / "Khelp.txt").string();
    for (const char* path : {"c:\\korvo\\Khelp.txt", "c:\\Korvo\\Khelp.txt", "C:\\KORVO\\KHELP.TXT",
                             "c:/korvo/khelp.txt", "\\kORVO\\kHELP.tXT", "korvo\\KHELP.txt", "C:Korvo/Khelp.txt"}) {
        EXPECT_EQ(hostOf(path), expected) << path;
        EXPECT_EQ(readFirstLine(path), "help") << path;
    }
}

TEST(DosPaths, DriveZIsTheHostRoot) {
    fake::FakePlatform fake;
    OutsideFolder outside;
    // The same name exists on both drives with different contents, so the reads at the end show
    // which drive was really used.
    fake.writeFile("Data.TXT", "drive c\r\n");
    {
        platform::TextFile file;
        platform::createForWriting(file, outside.dos() + "\\Data.TXT");
        platform::writeBytes(file, "drive z\r\n");
        platform::closeFile(file);
    }
    EXPECT_TRUE(fs::exists(outside.path / "Data.TXT"));
    EXPECT_EQ(hostOf("Z:\\"), "/");
    EXPECT_EQ(hostOf("z:\\TMP"), "/tmp");
    EXPECT_EQ(readFirstLine(outside.dos() + "\\data.txt"), "drive z");
    EXPECT_EQ(readFirstLine("C:\\DATA.TXT"), "drive c");
}

TEST(DosPaths, CurrentDirectoryText) {
    fake::FakePlatform fake;
    OutsideFolder outside;
    const fs::path c = fs::canonical(fake.driveC);
    fs::create_directories(c / "WORK" / "Sub");
    const fs::path sibling = c.string() + "-sibling";   // shares drive C's name as a prefix only
    fs::create_directories(sibling);

    struct Case {
        fs::path host;
        std::string dos;
    };
    // A drive's root keeps its backslash ("C:\") while a folder below it has none at the end
    // ("C:\WORK"). The sibling must come out under Z: even though its host path begins with the
    // same characters as drive C's, so the mapping has to compare whole names. Its expected text
    // also relies on drive C's folder lying directly in /tmp.
    const Case cases[] = {
        {c, "C:\\"},
        {c / "WORK", "C:\\WORK"},
        {c / "WORK" / "Sub", "C:\\WORK\\Sub"},
        {outside.path, outside.dos()},
        {sibling, "Z:\\tmp\\" + sibling.filename().string()},
        {"/", "Z:\\"},
    };
    for (const Case& k : cases) {
        fs::current_path(k.host);
        EXPECT_EQ(platform::currentDirectory(), k.dos) << k.host;
    }
    // The loop ends in the host's root and the current directory belongs to the whole process, so
    // it is moved back to drive C. The sibling lies beside drive C's folder, not inside it, and is
    // therefore removed by hand.
    fs::current_path(c);
    fs::remove_all(sibling);
}

TEST(DosPaths, RelativeNamesStartInTheCurrentDirectory) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "WORK");
    fs::current_path(fake.driveC / "WORK");
    // "C:OUT2.TXT" has a drive but no backslash after it, so it starts in WORK and not in the
    // root. Each file receives its own name as contents, which would reveal a mix-up.
    for (const char* name : {"OUT.TXT", "C:OUT2.TXT", ".\\OUT3.TXT"}) {
        platform::TextFile file;
        platform::createForWriting(file, name);
        platform::writeBytes(file, name);
        platform::closeFile(file);
    }
    EXPECT_EQ(fake.readFile("WORK/OUT.TXT"), "OUT.TXT");
    EXPECT_EQ(fake.readFile("WORK/OUT2.TXT"), "C:OUT2.TXT");
    EXPECT_EQ(fake.readFile("WORK/OUT3.TXT"), ".\\OUT3.TXT");
}

TEST(DosPaths, DotDotStopsAtTheDrivesRoot) {
    fake::FakePlatform fake;
    const fs::path c = fs::canonical(fake.driveC);
    fake.writeFile("Korvo/Khelp.txt", "help\r\n");
    fs::create_directories(c / "WORK");
    fs::current_path(c / "WORK");
    struct Case {
        const char* dos;
        fs::path host;
    };
    const Case cases[] = {
        {"..\\Korvo\\Khelp.txt", c / "Korvo" / "Khelp.txt"},
        {"..\\..\\..\\Korvo\\Khelp.txt", c / "Korvo" / "Khelp.txt"},
        {"C:\\..\\..\\korvo\\khelp.txt", c / "Korvo" / "Khelp.txt"},
        {"C:\\WORK\\..\\..\\WORK", c / "WORK"},
        {"..", c},
        {"Z:\\..\\..\\tmp", "/tmp"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(hostOf(k.dos), k.host.string()) << k.dos;
    EXPECT_EQ(readFirstLine("..\\..\\korvo\\KHELP.TXT"), "help");
}

TEST(DosPaths, OtherDrivesAndMissingFoldersFailAsPathNotFound) {
    fake::FakePlatform fake;
    fake.writeFile("Korvo/Khelp.txt", "help\r\n");
    // Three paths name drives that are not mapped and three pass through a folder that does not
    // exist. Both kinds give an empty host path and error 3, and the same code must come from
    // opening and from creating.
    for (const char* path : {"D:\\OUT.TXT", "a:\\x", "E:x.txt", "C:\\NoSuchDir\\OUT.TXT", "C:\\Korvo\\Sub\\x.txt",
                             "nothere\\x.txt"}) {
        int error = 0;
        EXPECT_EQ(platform::hostPath(path, &error), "") << path;
        EXPECT_EQ(error, 3) << path;
        for (bool writing : {false, true}) {
            platform::IoCheckingOff off;
            platform::TextFile file;
            if (writing)
                platform::createForWriting(file, path);
            else
                platform::openForReading(file, path);
            EXPECT_EQ(platform::ioResult(), 3) << path << (writing ? " (create)" : " (open)");
        }
    }
    // A missing file in a folder that exists is "file not found".
    platform::IoCheckingOff off;
    platform::TextFile file;
    platform::openForReading(file, "C:\\Korvo\\Nothere.txt");
    EXPECT_EQ(platform::ioResult(), 2);
}

TEST(DosFiles, ANewFileKeepsTheNameAsGiven) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "Korvo");
    platform::TextFile file;
    platform::createForWriting(file, "c:\\korvo\\New.Out");
    platform::writeBytes(file, "x");
    platform::closeFile(file);
    // The typed "korvo" has to resolve to the existing Korvo. On a host that tells case apart, a
    // second folder would show up in this list.
    EXPECT_EQ(namesIn(fake.driveC), std::vector<std::string>{"Korvo"});
    EXPECT_EQ(namesIn(fake.driveC / "Korvo"), std::vector<std::string>{"New.Out"});
    EXPECT_EQ(fake.readFile("Korvo/New.Out"), "x");
}

TEST(DosFiles, CreatingAnExistingFileEmptiesItUnderItsOwnName) {
    fake::FakePlatform fake;
    // The old text is longer than the new one, so anything left over from it would show after
    // "new".
    fake.writeFile("OUT.TXT", "old contents that must go");
    platform::TextFile file;
    platform::createForWriting(file, "out.txt");
    platform::writeBytes(file, "new");
    platform::closeFile(file);
    EXPECT_EQ(namesIn(fake.driveC), std::vector<std::string>{"OUT.TXT"});
    EXPECT_EQ(fake.readFile("OUT.TXT"), "new");
}

TEST(DosFiles, BytesAreWrittenUnchanged) {
    fake::FakePlatform fake;
    std::string all;
    // The values include CR, LF, Ctrl-Z and zero, the bytes a text layer is most likely to
    // translate or stop at. The counter is an int because an 8-bit one could never reach 256.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    platform::TextFile file;
    platform::createForWriting(file, "C:\\BYTES.BIN");
    for (char c : all)
        platform::writeByte(file, static_cast<std::uint8_t>(c));
    platform::writeBytes(file, all);
    platform::closeFile(file);
    EXPECT_EQ(fake.readFile("BYTES.BIN"), all + all);
}

// Reads the whole file as the viewer does: lines until atEof.
std::vector<std::string> readAllLines(fake::FakePlatform& fake, std::string_view bytes) {
    fake.writeFile("LINES.TXT", bytes);
    platform::TextFile file;
    platform::openForReading(file, "LINES.TXT");
    std::vector<std::string> lines;
    // The limit of 20 ends the loop if atEof never turns true; the cases below expect at most
    // three lines.
    while (!platform::atEof(file) && lines.size() < 20)
        lines.push_back(platform::readLine(file));
    platform::closeFile(file);
    return lines;
}

TEST(DosFiles, LineReadingRules) {
    const std::string longLine(300, 'x');
    struct Case {
        const char* rule;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR ends a line and takes one directly following LF with it; an LF anywhere else is text. In
    // "a\r\r\nb" the first CR ends "a", the second ends an empty line and swallows the LF, and "b"
    // remains. Text before a Ctrl-Z is still returned as a line ("tw"), but nothing after it is
    // read.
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
        {"Ctrl-Z after a line end", "one\r\n\x1A" "two\r\n", {"one"}},
        {"Ctrl-Z first", "\x1A" "one\r\n", {}},
        {"255 characters kept, the rest skipped", longLine + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
        {"exactly 255 characters", std::string(255, 'y') + "\rz", {std::string(255, 'y'), "z"}},
        {"code page 437 bytes", "K\xA2t\x94g\x82p\r\n", {"K\xA2t\x94g\x82p"}},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        EXPECT_EQ(readAllLines(fake, c.bytes), c.lines) << c.rule;
    }
}

TEST(DosFiles, AtEofAfterTheLastLineWithAndWithoutALineEnd) {
    // The three files differ only in how the last line ends: CR LF, nothing, or a lone CR. In all
    // of them atEof must be false before "b" and true right after it, so a final line end does not
    // count as another empty line.
    for (const char* bytes : {"a\r\nb\r\n", "a\r\nb", "a\r\nb\r"}) {
        fake::FakePlatform fake;
        fake.writeFile("T.TXT", bytes);
        platform::TextFile file;
        platform::openForReading(file, "T.TXT");
        EXPECT_FALSE(platform::atEof(file)) << bytes;
        EXPECT_EQ(platform::readLine(file), "a");
        EXPECT_FALSE(platform::atEof(file)) << bytes;
        EXPECT_EQ(platform::readLine(file), "b");
        EXPECT_TRUE(platform::atEof(file)) << bytes;
        // Reading on at the end gives empty lines and no error.
        EXPECT_EQ(platform::readLine(file), "");
        EXPECT_TRUE(platform::atEof(file));
        platform::closeFile(file);
        EXPECT_EQ(platform::ioResult(), 0);
    }
}

}  // namespace
