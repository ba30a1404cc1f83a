// The archive's page drawn from an archive that the archive's own code made
// (openArchive, archivePrograms) in a folder of the test's own, with a home
// and a committer of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "floor/archive_page.h"
#include "floor/floor_page.h"
#include "floor/program_path.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary mode so that the bytes come back as they lie on disk. A file that cannot be
// opened gives an empty string, which a comparison with known content then shows as a failure.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes on return, so the bytes are out before git or the
// archive's code reads them. The parent folder has to exist, since nothing here makes it.
void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ArchivePage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the six X's, so the pattern has to be an
        // array that can be changed and not a pointer to a literal.
        char pattern[] = "/tmp/kfetch-page-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // Variables inherited from the caller's shell could point git at another repository or
        // index, or fix the date of a commit.
        for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL", "GIT_AUTHOR_DATE",
                              "GIT_COMMITTER_DATE"})
            ::unsetenv(v);
        // A skip in SetUp leaves out the test's body, but TearDown still runs and removes the
        // folder made above.
        if (kfloor::findOnPath("git").empty())
            GTEST_SKIP() << "git is not installed";
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root;
};

TEST_F(ArchivePage, DrawnFromTheArchivesFloorReportAndHistory) {
    const kfloor::OpenedArchive opened = kfloor::openArchive((root / "archive").string(), "floor");
    ASSERT_EQ(opened.error, "");
    const kfloor::Archive& a = opened.archive;
    writeFile(root / "fetched", "program");
    ASSERT_EQ(kfloor::archivePrograms(a, {{"Jacquard 7", (root / "fetched").string(), ""}}, "night").error, "");
    // Written after the commit and not committed itself, so the history has to read it from the
    // archive's folder. It names two machines, of which only Jacquard 7 has a program in git.
    writeFile(root / "archive" / "kfetch-floor.floor",
              "line COM1 box /1\nmachine M1 \"Jacquard 7\"\nmachine M2 \"Rib 2\"\n");
    // Both rows belong to Rib 2: saved on the 20th, silent on the 21st. Jacquard 7 gets none, so
    // its last good date can only come from the commit.
    writeFile(root / "archive" / "kfetch-floor.csv",
              "2026-12-20T02:00:00,COM1:,9600,/1,M2,saved,10,20.1,,,Rib 2,new,,,\n"
              "2026-12-21T02:00:00,COM1:,9600,/1,M2,no-answer,,60.0,,silent,Rib 2,,10,,\n");

    const kfloor::ReadHistory read = kfloor::readArchiveHistory(a);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.history.lines.size(), 1u);
    const kfloor::MachineHistory& j7 = read.history.lines[0].machines[0];
    EXPECT_FALSE(j7.last);  // no row: the commit's date stands
    EXPECT_EQ(j7.versions, 1u);
    // The commit was made moments ago, so the age is a few seconds. A date taken in another time
    // zone would be off by an hour or more and fall outside 0 to 3599, or below zero.
    const long long age = kfloor::secondsSince(j7.lastGood, kfloor::localTimeNow());
    EXPECT_GE(age, 0) << j7.lastGood;  // git's local time, as the report's
    EXPECT_LT(age, 3600) << j7.lastGood;
    const kfloor::MachineHistory& rib = read.history.lines[0].machines[1];
    // An assertion that ends the test, because the next line reads through the optional.
    ASSERT_TRUE(rib.last);
    EXPECT_EQ(rib.last->outcome, "no-answer");
    // The newer row gives the last outcome, but the last good date stays with the older row that
    // says saved.
    EXPECT_EQ(rib.lastGood, "2026-12-20T02:00:00");

    const std::string page = (root / "page.html").string();
    writeFile(page, "the page before");
    EXPECT_EQ(kfloor::writeFloorPage(a, page, 7, {2026, 12, 21, 6, 0, 0}, "/srv/hall.floor"), "");
    const std::string html = readFile(page);
    EXPECT_NE(html.find("from the floor file <code>/srv/hall.floor</code>"), std::string::npos);
    EXPECT_NE(html.find("<h3>Rib 2</h3>"), std::string::npos);
    EXPECT_NE(html.find("<h3>Jacquard 7</h3>"), std::string::npos);
    for (const fs::directory_entry& e : fs::directory_iterator(root))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    EXPECT_EQ(kfloor::pagePathOf(a, ""), (fs::path(a.folder) / "index.html").string());
    EXPECT_EQ(kfloor::pagePathOf(a, page), page);

    // Without its floor file the archive draws no page, and the last stays.
    fs::remove(root / "archive" / "kfetch-floor.floor");
    const std::string error = kfloor::writeFloorPage(a, page, 7, {2026, 12, 21, 6, 0, 0});
    // rfind with position 0 matches only at the start, so this checks how the line begins and
    // leaves the reason after the colon open.
    EXPECT_EQ(error.rfind("the page " + page + " was not written: the archive's floor file: ", 0), 0u) << error;
    EXPECT_EQ(readFile(page), html);
}

TEST_F(ArchivePage, AnArchiveThatIsNotThereIsOneLineAndNothingIsMade) {
    // Unlike openArchive, existingArchive makes nothing: a missing folder is an error and is still
    // missing afterwards.
    const kfloor::OpenedArchive missing = kfloor::existingArchive((root / "nowhere").string());
    EXPECT_EQ(missing.error, "the archive " + (root / "nowhere").string() + " is not there (no git repository in it)");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    // A repository with no commit yet: the floor's machines, none backed up.
    const kfloor::OpenedArchive opened = kfloor::openArchive((root / "archive").string(), "floor");
    ASSERT_EQ(opened.error, "");
    writeFile(root / "archive" / "kfetch-floor.floor", "line COM2\nmachine - \"Flat 4\"\n");
    // Goes through existingArchive on purpose: a repository without a commit still counts as being
    // there.
    const kfloor::ReadHistory read = kfloor::readArchiveHistory(kfloor::existingArchive(opened.archive.folder).archive);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.history.lines.at(0).machines.at(0).lastGood, "");
}

}  // namespace
