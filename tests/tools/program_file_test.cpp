/*
 * Checks which files are accepted as a program and what is said about the others. The tests make
 * files in a temporary folder, load them and look at the bytes, the error and the warning. A
 * refusal sets the error and leaves the bytes empty, while a warning comes together with the
 * bytes.
 */
#include "sim/program_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim_process.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read right after.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file of `size` bytes that takes no room on the disk.
void sparseFile(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file leaves a hole that reads as zeros. A failed assertion here leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

TEST(ProgramFile, ARegularFileIsSentUnchanged) {
    simtest::TempDir dir;
    // The length is needed because of the null byte: without it the string would stop after 9 of
    // its 11 bytes.
    const std::string bytes("\x02N1 G01\r\n\x00\x1a", 11);
    writeFile(dir.path + "/prog.bin", bytes);
    const sim::ProgramFile file = sim::loadProgramFile(dir.path + "/prog.bin");
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.warning, "");
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), bytes);
}

TEST(ProgramFile, TheLimitItselfIsTaken) {
    simtest::TempDir dir;
    sparseFile(dir.path + "/max.bin", sim::maxProgramFileSize);
    const sim::ProgramFile file = sim::loadProgramFile(dir.path + "/max.bin");
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.bytes.size(), sim::maxProgramFileSize);
}

struct Refusal {
    const char* what;
    std::string path;
    std::string error;
};

TEST(ProgramFile, WhatCannotBeSentIsRefusedWithoutReadingIt) {
    simtest::TempDir dir;
    const std::string big = dir.path + "/big.bin";
    sparseFile(big, sim::maxProgramFileSize + 1);
    const std::string fifo = dir.path + "/fifo";
    // A plain open for reading waits until a FIFO gets a writer, so a loader that did this would
    // hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = dir.path + "/empty.bin";
    writeFile(empty, "");
    const std::string missing = dir.path + "/missing.bin";
    const Refusal cases[] = {
        {"endless device", "/dev/zero", "the program file /dev/zero is not a regular file"},
        {"FIFO without a writer", fifo, "the program file " + fifo + " is not a regular file"},
        {"folder", dir.path, "the program file " + dir.path + " is not a regular file"},
        {"past the limit", big, "the program file " + big + " is larger than 16 MiB"},
        {"empty", empty, "the program file " + empty + " is empty"},
        {"missing", missing, "cannot read the program file " + missing + ": No such file or directory"},
    };
    for (const Refusal& k : cases) {
        const sim::ProgramFile file = sim::loadProgramFile(k.path);
        EXPECT_EQ(file.error, k.error) << k.what;
        EXPECT_TRUE(file.bytes.empty()) << k.what;
    }
}

TEST(ProgramFile, AFirstByteTheReceiverDropsIsWarnedAbout) {
    simtest::TempDir dir;
    writeFile(dir.path + "/text.txt", "N1 G01\r\n");
    const sim::ProgramFile file = sim::loadProgramFile(dir.path + "/text.txt");
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.bytes.size(), 8u);
    // 'N' is 0x4E, so the receiver would drop "N1 G01" and start at the '\r'. The file is still
    // loaded whole.
    EXPECT_NE(file.warning.find("starts with a byte of 31 or above"), std::string::npos) << file.warning;
}

}  // namespace
