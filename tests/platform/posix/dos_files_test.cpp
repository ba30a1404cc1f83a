// The DOS drive mapping over the Linux host's files: drive Z is the host's
// root, links, FIFOs and devices at a name, permissions, a current folder
// that is gone or cannot be named.  The rules both hosts share:
// ../dos_files_test.cpp.
#include "platform/files/dos_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../files/dos_file_helpers.h"
#include "support/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using platform::IoCheckingOff;
using platform::TextFile;

// A folder outside drive C, seen through drive Z.
struct OutsideFolder {
    // Held in canonical form, without links on the way: CurrentDirectoryText compares dos() with
    // the text of the current directory, which the system reports with links resolved.
    fs::path path;
    OutsideFolder() {
        // mkdtemp() writes the name it picked over the X's in place, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/kfetch-z-XXXXXX";
        path = fs::canonical(::mkdtemp(pattern));
    }
    ~OutsideFolder() {
        // With an error code remove_all() reports a failure there instead of throwing, and an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // "Z:\tmp\kfetch-z-..." for the host path.
    std::string dos() const {
        // relative_path() drops the leading root, which "Z:" stands for. /tmp/kfetch-z-Ab12Cd
        // gives the names "tmp" and "kfetch-z-Ab12Cd", hence Z:\tmp\kfetch-z-Ab12Cd.
        std::string text = "Z:";
        for (const fs::path& name : path.relative_path())
            text += "\\" + name.string();
        return text;
    }
};

using dos_file_helpers::hostOf;
using dos_file_helpers::readFirstLine;

// Entries of every kind that can stand at a name; `make` puts one at `at`.
struct Entry {
    // Shown by SCOPED_TRACE, so that a failure inside the loops over the table tells which entry
    // it belongs to.
    const char* kind;
    void (*make)(const fs::path& at);
};

// Fills the file first and sets its permissions last, because a file that ends up without write
// permission could not be opened for writing by an ordinary user. A failed ASSERT leaves only this
// helper; the caller goes on.
void makeFile(const fs::path& at, std::string_view bytes, fs::perms perms) {
    std::FILE* f = std::fopen(at.c_str(), "wb");
    ASSERT_NE(f, nullptr) << at;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    fs::permissions(at, perms);
}

// The contents "old" and the missing target of the dangling link are there to catch damage:
// truncating the file changes the text that stateOf() records, and creating through the dangling
// link makes a TARGET.TXT appear in the folder.
const Entry entries[] = {
    {"a file", [](const fs::path& at) { makeFile(at, "old", fs::perms::owner_read | fs::perms::owner_write); }},
    {"a write-only file", [](const fs::path& at) { makeFile(at, "old", fs::perms::owner_write); }},
    {"a file without permissions", [](const fs::path& at) { makeFile(at, "old", fs::perms::none); }},
    {"a dangling link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "TARGET.TXT", at); }},
    {"a link to a file",
     [](const fs::path& at) {
         makeFile(at.parent_path() / "TARGET.TXT", "old", fs::perms::owner_read | fs::perms::owner_write);
         // The relative target counts from the link's own folder, so both names lie in the folder
         // that stateOf() lists, and a write through the link would show in the target's contents.
         fs::create_symlink("TARGET.TXT", at);
     }},
    {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }},
};

// What a run must not change: the entry's kind, its contents, a link's target.
std::string stateOf(const fs::path& folder) {
    // One piece of text per entry, compared before and after a run. The mode is printed in
    // decimal: a file with mode 0600 that holds "old" adds "/384=old;" after its name and type.
    std::string state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // symlink_status() looks at the link itself. Following it would fail on a dangling link
        // and would show a link to a device as the device.
        const fs::file_status st = fs::symlink_status(entry.path());
        state += entry.path().filename().string() + ":" + std::to_string(static_cast<int>(st.type()));
        state += "/" + std::to_string(static_cast<int>(st.permissions()));
        // Only regular files are opened, since opening a FIFO here would block with no writer at
        // its other end.
        if (st.type() == fs::file_type::regular) {
            std::FILE* f = std::fopen(entry.path().c_str(), "rb");
            char buffer[64] = {};
            // At most the first 64 bytes are recorded, enough for the short texts used here. A
            // file that cannot be opened adds an empty text, both before and after.
            state += "=" + std::string(buffer, f ? std::fread(buffer, 1, sizeof buffer, f) : 0);
            if (f)
                std::fclose(f);
        }
        if (st.type() == fs::file_type::symlink)
            state += "->" + fs::read_symlink(entry.path()).string();
        state += ";";
    }
    return state;
}

// Runs `operation` in a thread; a FIFO that it opened by mistake is opened
// for writing after 5 s, which frees it.  False when it had to be freed.
bool endsWithoutHanging(const fs::path& fifo, const std::function<void()>& operation) {
    // The operation has ended on both ways out of this function, so it may use the caller's local
    // variables by reference.
    std::future<void> done = std::async(std::launch::async, operation);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    // O_NONBLOCK makes this open fail at once when no reader has the FIFO open, where a plain open
    // would hang the test too. The descriptor is kept until the operation has returned.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    done.wait();
    if (writer >= 0)
        ::close(writer);
    return false;
}

TEST(DosPaths, DriveZIsTheHostRoot) {
    fake::FakePlatform fake;
    OutsideFolder outside;
    // The same file name with different text on each drive, so the line read back tells which
    // drive a path led to.
    fake.writeFile("Data.TXT", "drive c\r\n");
    {
        platform::TextFile file;
        platform::createNewFile(file, outside.dos() + "\\Data.TXT");
        platform::writeBytes(file, "drive z\r\n");
        platform::closeFile(file);
    }
    // The new file keeps the spelling it was created with; the read below finds it as data.txt,
    // since names match regardless of case.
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
    // For a drive C at /tmp/x this is /tmp/x-sibling. Comparing the paths as plain text would take
    // it for a folder on C; only whole names may match.
    const fs::path sibling = c.string() + "-sibling";  // shares drive C's name as a prefix only
    fs::create_directories(sibling);

    struct Case {
        fs::path host;
        std::string dos;
    };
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
    // The last case left the process in the host's root.
    fs::current_path(c);
    fs::remove_all(sibling);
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
    for (const char* path :
         {"D:\\OUT.TXT", "a:\\x", "E:x.txt", "C:\\NoSuchDir\\OUT.TXT", "C:\\Korvo\\Sub\\x.txt", "nothere\\x.txt"}) {
        int error = 0;
        EXPECT_EQ(platform::hostPath(path, &error), "") << path;
        // 3 is the DOS error "path not found"; a missing file in an existing folder gives 2, "file
        // not found".
        EXPECT_EQ(error, 3) << path;
        for (bool writing : {false, true}) {
            platform::IoCheckingOff off;
            platform::TextFile file;
            if (writing)
                platform::createNewFile(file, path);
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

// A DOS path can hold no empty name, no ':' after the drive and none of
// " * < > ? |; such a path names nothing, even where the host has an entry
// of that very spelling, and nothing is created for it.
TEST(DosPaths, PathsThatNoDosNameCanHoldNameNothing) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "WORK" / "H");
    fake.writeFile("WORK/NOTE.TXT", "a file, no folder");
    // These files really exist on the host, so a path that spells one of them is refused for its
    // spelling and not because nothing is there.
    for (const char* host : {"C:X.TXT", "A*B", "A?B", "A|B", "A\"B", "A<B", "A>B"})
        fake.writeFile(fs::path("WORK") / host, "host only");
    fs::current_path(fake.driveC / "WORK");
    const std::string before = stateOf(fake.driveC / "WORK");

    // The host itself would accept several of these: it reads WORK//H and H/ as the folder H.
    // NOTE.TXT\..\X must fail although cancelling the ".." as text would leave just X, because
    // NOTE.TXT is no folder.
    for (const char* path : {"C:\\WORK\\C:X.TXT", "C:X.TXT\\", "C:\\WORK\\\\H", "C:\\WORK\\/H", "\\\\WORK\\H",
                             "C:\\WORK\\", "WORK\\\\X", "H\\", "A*B", "A?B", "A|B", "A\"B", "A<B", "A>B",
                             "C:\\WORK\\NOTE.TXT\\X", "NOTE.TXT\\..\\X", "Z:\\tmp\\a:b"}) {
        SCOPED_TRACE(path);
        int error = 0;
        EXPECT_EQ(platform::hostPath(path, &error), "");
        EXPECT_EQ(error, 3);
        EXPECT_FALSE(platform::entryExists(path));
        EXPECT_FALSE(platform::canCreateNewFile(path));
        IoCheckingOff off;
        TextFile file;
        platform::createNewFile(file, path);
        EXPECT_EQ(platform::ioResult(), 3);
    }
    EXPECT_EQ(stateOf(fake.driveC / "WORK"), before);
}

// Runs `probe` as an ordinary user (in a child when the tests run as root,
// since root may write everywhere); its result.
bool asOrdinaryUser(const std::function<bool()>& probe) {
    if (::geteuid() != 0)
        return probe();
    // The change of user cannot be undone, so it happens in a child and the test process stays
    // root. Only the exit code comes back: 1 for true, 0 for false, 2 when the change failed.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and the user last: once the process has given up root it may no longer
        // change its groups. _exit() then leaves without running the test program's exit handlers
        // or flushing its copied output a second time.
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!ok ? 2 : probe() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without this check a child that crashed or stayed root would count as false, which is just
    // what the test of the read-only folder expects.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become an ordinary user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(DosPaths, AFolderTheUserMayNotWriteInTakesNoNewFile) {
    fake::FakePlatform fake;
    fs::create_directories(fake.driveC / "RO");
    fs::create_directories(fake.driveC / "RW");
    // The ordinary user must be able to pass through drive C's folder to reach RO and RW, or both
    // would be refused for the wrong reason.
    fs::permissions(fake.driveC, fs::perms::all);
    fs::permissions(fake.driveC / "RO", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(fake.driveC / "RW", fs::perms::all);
    // When the tests do not run as root, their user owns RO and the owner's bits apply, so write
    // permission goes there too: 0755 becomes 0555.
    if (::geteuid() != 0)
        fs::permissions(fake.driveC / "RO", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(asOrdinaryUser([] { return platform::canCreateNewFile("C:\\RO\\X.TXT"); }));
    EXPECT_TRUE(asOrdinaryUser([] { return platform::canCreateNewFile("C:\\RW\\X.TXT"); }));
    // Asking whether a file can be created must not leave one behind.
    EXPECT_FALSE(fake.exists("RO/X.TXT"));
    EXPECT_FALSE(fake.exists("RW/X.TXT"));
}

// A current directory that was removed, or whose name no DOS path can
// hold, has no DOS text, and no relative path resolves against it.
TEST(DosPaths, NoCurrentDirectoryWhenItIsGoneOrCannotBeNamed) {
    for (const char* folder : {"GONE", "A\\B", "A:B", "A*B"}) {
        SCOPED_TRACE(folder);
        fake::FakePlatform fake;
        fake.writeFile("Korvo/Khelp.txt", "help\r\n");
        // On Linux a backslash, a colon and an asterisk are ordinary characters, so "A\B" is a
        // single folder here, whose name would read as two in a DOS path.
        const fs::path here = fake.driveC / "WORK" / folder;
        fs::create_directories(here);
        fs::current_path(here);
        if (std::string_view(folder) == "GONE")
            fs::remove(here);

        EXPECT_EQ(platform::currentDirectory(), "");
        if (std::string_view(folder) == "GONE") {
            for (const char* relative : {"X.TXT", "\\X.TXT", "..\\X.TXT"}) {
                int error = 0;
                EXPECT_EQ(platform::hostPath(relative, &error), "") << relative;
                EXPECT_EQ(error, 3) << relative;
                EXPECT_FALSE(platform::canCreateNewFile(relative)) << relative;
            }
        }
        // Paths from a drive's root do not need it.
        EXPECT_EQ(readFirstLine("C:\\Korvo\\Khelp.txt"), "help");
        EXPECT_EQ(hostOf("Z:\\"), "/");
    }
}

TEST(DosPaths, ARelativeDriveCNeedsTheCurrentDirectory) {
    fake::FakePlatform fake;
    const std::string before = platform::driveC();
    fs::create_directories(fake.driveC / "WORK" / "drive");
    fs::current_path(fake.driveC / "WORK");
    EXPECT_TRUE(platform::setDriveC("drive"));
    EXPECT_EQ(platform::driveC(), (fs::canonical(fake.driveC) / "WORK" / "drive").string());

    // Puts the setting back, so that the failing call below can be seen to leave it unchanged.
    EXPECT_TRUE(platform::setDriveC(before));
    fs::create_directories(fake.driveC / "GONE");
    fs::current_path(fake.driveC / "GONE");
    fs::remove(fake.driveC / "GONE");
    EXPECT_FALSE(platform::setDriveC("drive"));
    EXPECT_EQ(platform::driveC(), before);
}

TEST(DosFiles, CreatingANewFileLeavesAnyEntryAtTheNameAlone) {
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.kind);
        fake::FakePlatform fake;
        fs::create_directories(fake.driveC / "WORK");
        e.make(fake.driveC / "WORK" / "OUT.TXT");
        const std::string before = stateOf(fake.driveC / "WORK");

        IoCheckingOff off;
        TextFile file;
        // The call runs in another thread, while its error is read and its checking switched off
        // in this one, so the I/O state behind ioResult() has to be shared between threads.
        ASSERT_TRUE(endsWithoutHanging(fake.driveC / "WORK" / "OUT.TXT",
                                       [&] { platform::createNewFile(file, "C:\\WORK\\out.txt"); }));
        // 80 is the DOS error "file exists". The entry is named OUT.TXT and the path says out.txt,
        // so the clash is found regardless of case.
        EXPECT_EQ(platform::ioResult(), 80);
        EXPECT_FALSE(file.stream);
        EXPECT_EQ(stateOf(fake.driveC / "WORK"), before);
    }
}

TEST(DosFiles, EveryKindOfEntryExistsAndIsLookedUpWithoutOpening) {
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.kind);
        fake::FakePlatform fake;
        fs::create_directories(fake.driveC / "WORK");
        e.make(fake.driveC / "WORK" / "OUT.TXT");
        const std::string before = stateOf(fake.driveC / "WORK");

        bool exists = false;
        ASSERT_TRUE(endsWithoutHanging(fake.driveC / "WORK" / "OUT.TXT",
                                       [&] { exists = platform::entryExists("C:\\WORK\\Out.Txt"); }));
        EXPECT_TRUE(exists);
        EXPECT_EQ(stateOf(fake.driveC / "WORK"), before);
        EXPECT_FALSE(platform::entryExists("C:\\WORK\\OTHER.TXT"));
        // A lookup that finds nothing is an answer and no error, so a later I/O check must not
        // trip over it.
        EXPECT_FALSE(platform::ioErrorPending());
    }
}

// A FIFO or a device never hangs a read and is never read: a folder, a FIFO
// and a device (endless bytes) are all access denied at once.
TEST(DosFiles, OnlyARegularFileOpensForReading) {
    struct Case {
        const char* kind;
        void (*make)(const fs::path& at);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fake::FakePlatform fake;
        fs::create_directories(fake.driveC / "Korvo");
        c.make(fake.driveC / "Korvo" / "Khelp.txt");
        const fs::path at = fake.driveC / "Korvo" / "Khelp.txt";

        // Starts as the wrong answer, so that the false expected below can only come from the
        // call.
        bool opens = true;
        ASSERT_TRUE(endsWithoutHanging(at, [&] { opens = platform::opensForReading("c:\\korvo\\Khelp.txt"); }));
        EXPECT_FALSE(opens);
        IoCheckingOff off;
        TextFile file;
        ASSERT_TRUE(endsWithoutHanging(at, [&] { platform::openForReading(file, "c:\\Korvo\\Khelp.txt"); }));
        EXPECT_EQ(platform::ioResult(), 5);
        EXPECT_FALSE(file.stream);
    }
    // A link to a regular file is that file.
    fake::FakePlatform fake;
    fake.writeFile("Korvo/Real.txt", "help\r\n");
    // Together with the device case above this shows that the kind of the link's target decides,
    // not the link.
    fs::create_symlink("Real.txt", fake.driveC / "Korvo" / "Khelp.txt");
    EXPECT_TRUE(platform::opensForReading("c:\\korvo\\Khelp.txt"));
    EXPECT_EQ(readFirstLine("c:\\korvo\\Khelp.txt"), "help");
}

}  // namespace
