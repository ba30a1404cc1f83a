/*
 * Checks how a failed file operation becomes either a pending error number or the end of the run.
 * With checking on, the failure ends the run with that number as exit status; inside an
 * IoCheckingOff scope it stays pending until ioResult reads and clears it. The pending number
 * belongs to the platform, not to one TextFile, so one file's failure also holds back other files
 * and console output. Tests that touch this state construct a FakePlatform first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "platform/screen/console.h"
#include "platform/files/dos_files.h"
#include "platform/process/process.h"
#include "support/fake_platform.h"

namespace {

using platform::IoCheckingOff;
using platform::TextFile;

TEST(IoErrorState, WithCheckingOnAFailingOpenEndsTheRunAsRunTimeError2) {
    fake::FakePlatform fake;
    ASSERT_TRUE(platform::ioCheckingOn());
    TextFile file;
    // The open runs inside runToEnd, which returns the status the run ended with, so the test can
    // go on to inspect the exit code and address.
    const int status = fake::runToEnd([&] { platform::openForReading(file, "C:\\NOTHERE.TXT"); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(platform::exitCode(), 2);
    EXPECT_TRUE(platform::errorAddress().set());
    // No hook cleared the address, so the platform wrote its own line.
    EXPECT_TRUE(std::regex_match(fake.consoleOut, std::regex("Runtime error 2 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << fake.consoleOut;
}

TEST(IoErrorState, WithCheckingOffTheStateIsReadAndCleared) {
    fake::FakePlatform fake;
    IoCheckingOff off;
    EXPECT_FALSE(platform::ioCheckingOn());
    TextFile file;
    platform::openForReading(file, "C:\\NOTHERE.TXT");
    EXPECT_TRUE(platform::ioErrorPending());
    EXPECT_EQ(platform::ioResult(), 2);
    // ioErrorPending only looks; the ioResult call above is what cleared the state, so a second
    // ioResult gives 0.
    EXPECT_FALSE(platform::ioErrorPending());
    EXPECT_EQ(platform::ioResult(), 0);
    EXPECT_FALSE(platform::errorAddress().set());
    EXPECT_TRUE(fake.consoleOut.empty());
}

TEST(IoErrorState, CheckingOffLastsForItsScope) {
    fake::FakePlatform fake;
    {
        IoCheckingOff outer;
        {
            // The end of the inner scope must restore what it found, which is off, and not simply
            // switch checking on.
            IoCheckingOff inner;
            EXPECT_FALSE(platform::ioCheckingOn());
        }
        EXPECT_FALSE(platform::ioCheckingOn());
    }
    EXPECT_TRUE(platform::ioCheckingOn());
}

TEST(IoErrorState, WhileSetConsoleOutputDoesNothing) {
    fake::FakePlatform fake;
    IoCheckingOff off;
    platform::writeText("before");
    TextFile file;
    platform::openForReading(file, "C:\\NOTHERE.TXT");
    // A copy taken after the failed open, to compare with the screen once the three held-back
    // writes are done.
    const platform::TextScreen before = platform::screen();
    platform::writeText("lost");
    platform::writeLine("lost too");
    platform::writeLine();
    EXPECT_EQ(platform::screen().cells, before.cells);
    EXPECT_EQ(platform::screen().cursorColumn, before.cursorColumn);
    EXPECT_EQ(platform::screen().cursorRow, before.cursorRow);
    EXPECT_EQ(fake.log, "before");
    // The state stays pending through the output.
    EXPECT_EQ(platform::ioResult(), 2);
    // Held-back output is dropped, not queued: once ioResult has cleared the 2, this text follows
    // "before" directly.
    platform::writeText(" after");
    EXPECT_EQ(fake.log, "before after");
}

TEST(IoErrorState, WhileSetFileOperationsDoNothingAndTheFirstErrorWins) {
    fake::FakePlatform fake;
    fake.writeFile("IN.TXT", "line\r\n");
    IoCheckingOff off;
    TextFile missing;
    platform::openForReading(missing, "C:\\NOTHERE.TXT");  // 2
    TextFile out;
    platform::createNewFile(out, "C:\\OUT.TXT");
    EXPECT_FALSE(fake.exists("OUT.TXT"));
    TextFile in;
    platform::openForReading(in, "C:\\IN.TXT");
    // IN.TXT holds a line, so the empty string comes from the skipped open and read, not from an
    // empty file.
    EXPECT_EQ(platform::readLine(in), "");
    platform::openForReading(missing, "D:\\X.TXT");  // would be 3
    platform::readLine(missing);                     // would be 103
    platform::writeByte(out, 'x');                   // would be 103
    platform::closeFile(out);                        // would be 103
    EXPECT_EQ(platform::ioResult(), 2);

    // Cleared, everything works again.
    platform::openForReading(in, "C:\\IN.TXT");
    EXPECT_EQ(platform::readLine(in), "line");
    platform::closeFile(in);
    EXPECT_EQ(platform::ioResult(), 0);
}

TEST(IoErrorState, TheFirstRecordedErrorIsKeptUntilRead) {
    fake::FakePlatform fake;
    IoCheckingOff off;
    platform::setIoError(2);
    platform::setIoError(103);
    platform::setIoError(5);
    EXPECT_EQ(platform::ioResult(), 2);
    // Reading the 2 emptied the state, so 101 is recorded; the earlier 103 and 5 were discarded
    // and do not resurface.
    platform::setIoError(101);
    EXPECT_EQ(platform::ioResult(), 101);
}

TEST(IoErrorState, APendingStateEndsTheNextCheckedOperation) {
    struct Case {
        const char* operation;
        void (*run)();
    };
    const Case cases[] = {
        {"writeText", [] { platform::writeText("x"); }},
        {"writeLine", [] { platform::writeLine(); }},
        {"createNewFile",
         [] {
             TextFile file;
             platform::createNewFile(file, "C:\\OUT.TXT");
         }},
    };
    for (const Case& c : cases) {
        fake::FakePlatform fake;
        {
            // Leaving this scope turns checking back on but keeps the unread 2 pending for the
            // operation under test.
            IoCheckingOff off;
            TextFile file;
            platform::openForReading(file, "C:\\NOTHERE.TXT");
        }
        // The status is the earlier open's 2, and the operation ends the run before it has any
        // effect: no text logged, no file created.
        EXPECT_EQ(fake::runToEnd(c.run), 2) << c.operation;
        EXPECT_TRUE(platform::errorAddress().set()) << c.operation;
        EXPECT_EQ(fake.log, "") << c.operation;
        EXPECT_FALSE(fake.exists("OUT.TXT")) << c.operation;
    }
}

TEST(IoErrorState, OperationsOnAFileThatIsNotOpen) {
    fake::FakePlatform fake;
    fake.writeFile("IN.TXT", "line\r\n");
    IoCheckingOff off;
    TextFile never;
    platform::readLine(never);
    EXPECT_EQ(platform::ioResult(), 103);
    platform::writeByte(never, 'x');
    EXPECT_EQ(platform::ioResult(), 103);
    TextFile in;
    platform::openForReading(in, "IN.TXT");
    platform::closeFile(in);
    // The file was open for the first close, so 103 comes from this second one. A failed open
    // would have left its own number instead.
    platform::closeFile(in);
    EXPECT_EQ(platform::ioResult(), 103);
}

TEST(IoErrorState, ACheckedReadOfAClosedFileEndsTheRunAs103) {
    fake::FakePlatform fake;
    TextFile never;
    EXPECT_EQ(fake::runToEnd([&] { platform::readLine(never); }), 103);
}

// Reading a folder is access denied; creating a file at its name finds the
// name taken.
TEST(IoErrorState, AFolderIsAccessDeniedForReadingAndTakenForCreating) {
    fake::FakePlatform fake;
    // Writing this file also makes its folder, which the upper-case path below finds regardless of
    // case.
    fake.writeFile("Korvo/Khelp.txt", "x");
    IoCheckingOff off;
    TextFile file;
    platform::openForReading(file, "C:\\KORVO");
    EXPECT_EQ(platform::ioResult(), 5);
    // The ioResult above had to clear the 5 first, or this call would be skipped and 5 reported
    // again.
    platform::createNewFile(file, "C:\\KORVO");
    EXPECT_EQ(platform::ioResult(), 80);
}

TEST(IoErrorState, HostErrorsMapToDosNumbers) {
    struct Case {
        int err;
        int dos;
    };
    // Several host errors share one DOS number, such as EACCES, EPERM, EROFS and EISDIR for 5, so
    // the mapping cannot be reversed.
    const Case cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},  {EPERM, 5},
        {EROFS, 5},  {EISDIR, 5},  {EBADF, 6},  {ENOSPC, 101}, {EFBIG, 101}, {EEXIST, 80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::dosErrorFromErrno(c.err), c.dos) << "errno " << c.err;
}

}  // namespace
