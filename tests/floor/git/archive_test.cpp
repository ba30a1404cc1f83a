// The archive against the git program in a folder of the test's own, with
// a home, a configuration and a committer of the test's own, so that the
// machine's git settings play no part.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "floor/archive.h"
#include "floor/host_services.h"
#include "floor/program_path.h"

namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte. A missing file gives an empty string, so the tests compare the
// result with content that is not empty.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites the file in binary mode, so that a test can also replace a file the archive wrote,
// such as .gitattributes.
void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes a program of the given size that git would take for binary. program('a', 10240) is NUL,
// CR, LF, 0x1A and then 10236 times 'a'. Sizes up to 4 get only the NUL in front.
std::string program(char fill, std::size_t size) {
    std::string p(size, fill);
    // Bytes that a text conversion would touch.
    p[0] = '\0';
    if (size > 4) {
        p[1] = '\r';
        p[2] = '\n';
        p[3] = '\x1A';
    }
    return p;
}

// Gives each test an empty root, with the archive and the fetched files in separate folders below
// it. A test opens the archive with open(), hands archivePrograms a night built from saved() and
// notSaved(), and then reads the result back with git() and commits(), which ask git itself and
// not the archive's own account. The helpers use EXPECT, so a failure in one is recorded and the
// test goes on.
class ArchiveGit : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, as mkdtemp puts the folder's name into it.
        char pattern[] = "/tmp/kfetch-archive-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "home");
        // Lies outside the archive's folder, so that fetched files do not show up as untracked in
        // git status.
        fs::create_directories(root / "fetched");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // git takes the author and committer from these variables before any configuration. The
        // tests that look at user.name rely on that difference.
        for (const char* who : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
            ::setenv(who, "Floor Test", 1);
        for (const char* mail : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            ::setenv(mail, "floor-test@example.invalid", 1);
        // Anything left over from the caller could redirect git to another repository or fix the
        // commit dates that the tests compare.
        for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL", "GIT_AUTHOR_DATE",
                              "GIT_COMMITTER_DATE"})
            ::unsetenv(v);
        // Stands last, when the folder and the environment are ready; the body is skipped, but
        // TearDown still clears the folder away.
        if (kfloor::findOnPath("git").empty())
            GTEST_SKIP() << "git is not installed";
    }

    void TearDown() override {
        // The form with an error code does not throw, so a failed removal does not turn a passed
        // test into a failed one.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A program that kfetch saved tonight.
    kfloor::Tonight saved(const std::string& name, std::string_view bytes) {
        // The running number keeps the fetched files of one machine apart: a later night's file
        // does not overwrite the earlier one.
        const fs::path file = root / "fetched" / (kfloor::archiveFileName(name) + ".night" + std::to_string(++files));
        writeFile(file, bytes);
        return {name, file.string(), ""};
    }

    // The counterpart of saved(): an empty path together with a reason stands for a machine that
    // gave no program tonight.
    static kfloor::Tonight notSaved(const std::string& name, const std::string& reason) { return {name, "", reason}; }

    // The first call in a test makes the repository, and later calls reopen the same folder, as a
    // new night would. The second argument becomes the branch name, which the push test finds as
    // refs/heads/hall-b.
    kfloor::Archive open() {
        const kfloor::OpenedArchive opened = kfloor::openArchive((root / "archive").string(), "hall-b");
        EXPECT_EQ(opened.error, "");
        return opened.archive;
    }

    // Runs git on the archive and returns its output unchanged, with the newline at its end. That
    // is why callers compare with a string plus "\n". A git that could not be started is reported
    // apart from one that ended with another code than expected.
    static std::string git(const kfloor::Archive& a, const std::vector<std::string>& args, int expectedCode = 0) {
        const kfloor::GitRun run = kfloor::runGit(a, args);
        EXPECT_TRUE(run.ran) << run.problem;
        EXPECT_EQ(run.code, expectedCode) << "git " << ::testing::PrintToString(args) << ":\n" << run.output;
        return run.output;
    }

    // Counts the commits reachable from HEAD or, with a file name, only those that changed that
    // file. The "--" keeps git from taking the name for a revision. There has to be a commit
    // already: without HEAD git prints no number, and stoi throws.
    static int commits(const kfloor::Archive& a, const std::string& file = "") {
        std::vector<std::string> args = {"rev-list", "--count", "HEAD"};
        if (!file.empty())
            args.insert(args.end(), {"--", file});
        return std::stoi(git(a, args));
    }

    fs::path root;
    // Raised before each use, so the first fetched file gets number 1.
    int files = 0;
};

// Follows one archive through three nights: the first commit, a night without changes, and a night
// that mixes a changed, a failed and a new program. Each later night depends on what the earlier
// ones left in the repository.
TEST_F(ArchiveGit, NightsMakeOneCommitOfWhatChangedAndNoneWhenNothingDid) {
    const std::string jacquard7 = program('a', 10240);
    const std::string jacquard8 = program('b', 777);
    kfloor::Archive a = open();
    EXPECT_TRUE(fs::is_directory(root / "archive" / ".git"));

    // The first night: two programs in, one machine silent.
    const kfloor::ArchiveResult first = kfloor::archivePrograms(
        a, {saved("Jacquard 7, hall B", jacquard7), notSaved("Rib 2", "no-answer"), saved("Jacquard 8", jacquard8)},
        "2026-12-24 02:00");
    ASSERT_EQ(first.error, "");
    ASSERT_FALSE(first.commit.empty());
    // Has to end the test on failure, since the next lines index into the list.
    ASSERT_EQ(first.machines.size(), 3u);
    EXPECT_EQ(first.machines[0].change.kind, kfloor::ChangeKind::added);
    // The results keep the order of the night's list, so Rib 2 is second here, although the commit
    // message below puts it after the saved machines.
    EXPECT_EQ(first.machines[1].change.kind, kfloor::ChangeKind::notSaved);
    EXPECT_EQ(first.machines[2].change.kind, kfloor::ChangeKind::added);
    EXPECT_EQ(readFile(root / "archive" / "Jacquard_7_hall_B.TXT"), jacquard7);
    EXPECT_EQ(readFile(root / "archive" / "Jacquard_8.TXT"), jacquard8);
    EXPECT_FALSE(fs::exists(root / "archive" / "Rib_2.TXT"));
    EXPECT_EQ(commits(a), 1);
    EXPECT_EQ(git(a, {"rev-parse", "HEAD"}), first.commit + "\n");
    // The summary line counts by kind and leaves out kinds with no machine. %B gives the whole
    // message, and git log adds the last newline.
    EXPECT_EQ(git(a, {"log", "-1", "--format=%B"}),
              "kfetch-floor 2026-12-24 02:00: 2 new, 1 not saved\n\n"
              "Jacquard 7, hall B (Jacquard_7_hall_B.TXT): new, 10240 bytes\n"
              "Jacquard 8 (Jacquard_8.TXT): new, 777 bytes\n"
              "Rib 2 (Rib_2.TXT): not saved, no-answer\n\n");
    // The two dot files come from the archive itself and go into the first commit with the
    // programs. Rib 2 has no entry, because it never had a program.
    EXPECT_EQ(git(a, {"ls-tree", "--name-only", "HEAD"}),
              ".gitattributes\n.gitignore\nJacquard_7_hall_B.TXT\nJacquard_8.TXT\n");
    // cat-file prints the stored blob without any conversion, so this checks the repository, where
    // the comparison above checked the file in the folder.
    EXPECT_EQ(git(a, {"cat-file", "blob", "HEAD:Jacquard_7_hall_B.TXT"}), jacquard7);  // bytes as they came
    // The committer's date in ISO form, kept with its newline. The later nights must name this
    // date as that of the version they compared with.
    const std::string firstDate = git(a, {"log", "-1", "--format=%cI"});

    // The second night: the same programs make no commit.
    a = open();
    const kfloor::ArchiveResult second = kfloor::archivePrograms(
        a, {saved("Jacquard 7, hall B", jacquard7), saved("Jacquard 8", jacquard8)}, "2026-12-25 02:00");
    ASSERT_EQ(second.error, "");
    // An empty commit name with an empty error means that there was nothing to commit, which is
    // not a failure.
    EXPECT_EQ(second.commit, "");
    EXPECT_EQ(second.machines[0].change.kind, kfloor::ChangeKind::unchanged);
    EXPECT_EQ(second.machines[0].change.comparedDate + "\n", firstDate);
    EXPECT_EQ(commits(a), 1);
    // Empty output means that nothing is modified, staged or left untracked.
    EXPECT_EQ(git(a, {"status", "--porcelain"}), "");

    // The third night: one changed, one whose fetch failed, one new.
    std::string changed = jacquard7;
    // One byte changes at offset 5000, counted from 0, and four more are added at the end. So the
    // first difference is 5000 and the size goes from 10240 to 10244.
    changed[5000] = 'X';
    changed += "tail";
    const kfloor::ArchiveResult third = kfloor::archivePrograms(
        a, {saved("Jacquard 7, hall B", changed), notSaved("Jacquard 8", "runtime-error"), saved("Rib 2", "rib")},
        "2026-12-26 02:00");
    ASSERT_EQ(third.error, "");
    ASSERT_FALSE(third.commit.empty());
    const kfloor::Change& c = third.machines[0].change;
    EXPECT_EQ(c.kind, kfloor::ChangeKind::changed);
    EXPECT_EQ(c.sizeBefore, 10240);
    EXPECT_EQ(c.sizeAfter, 10244);
    EXPECT_EQ(c.firstDifference, 5000);
    EXPECT_EQ(c.comparedDate + "\n", firstDate);
    EXPECT_EQ(third.machines[1].change.kind, kfloor::ChangeKind::notSaved);
    // A machine that gave nothing tonight still reports the date of the version the archive holds
    // for it.
    EXPECT_EQ(third.machines[1].change.comparedDate + "\n", firstDate);
    EXPECT_EQ(third.machines[2].change.kind, kfloor::ChangeKind::added);
    EXPECT_EQ(commits(a), 2);
    // Of the two commits, both touch Jacquard 7's file but only the first touches Jacquard 8's: a
    // failed fetch must not make a new version.
    EXPECT_EQ(commits(a, "Jacquard_7_hall_B.TXT"), 2);
    EXPECT_EQ(commits(a, "Jacquard_8.TXT"), 1);
    EXPECT_EQ(readFile(root / "archive" / "Jacquard_7_hall_B.TXT"), changed);
    EXPECT_EQ(readFile(root / "archive" / "Jacquard_8.TXT"), jacquard8);  // the last good one stays
    EXPECT_EQ(git(a, {"log", "-1", "--format=%s"}), "kfetch-floor 2026-12-26 02:00: 1 changed, 1 new, 1 not saved\n");
    EXPECT_EQ(git(a, {"status", "--porcelain"}), "");
    // The output does not matter here; git() checks that fsck ends with code 0.
    git(a, {"fsck", "--strict", "--no-progress"});
}

// Three nights vary the floor's text and the program separately: n1 has only a new floor file, n2
// only a new program, n3 only a changed floor file. Each makes a commit, but only n1 and n3 count
// for the floor file.
TEST_F(ArchiveGit, TheFloorFilesCopyGoesIntoTheCommitWhenItChanged) {
    kfloor::Archive a = open();
    const std::string floor = "line COM1\nmachine - \"Rib 2\"\n";
    kfloor::ArchiveResult r = kfloor::archivePrograms(a, {notSaved("Rib 2", "no-answer")}, "n1", floor);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.floorChanged);
    EXPECT_FALSE(r.commit.empty());  // the floor file alone makes the first commit
    EXPECT_EQ(git(a, {"cat-file", "blob", "HEAD:kfetch-floor.floor"}), floor);
    EXPECT_NE(git(a, {"log", "-1", "--format=%B"}).find("The floor file (kfetch-floor.floor) is new."),
              std::string::npos);
    r = kfloor::archivePrograms(a, {saved("Rib 2", "rib")}, "n2", floor);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.floorChanged);
    // The message must not mention the floor file on a night when its text stayed the same.
    EXPECT_EQ(git(a, {"log", "-1", "--format=%B"}).find("floor file"), std::string::npos);
    // The program is the same as on n2, so the added line of the floor file is the only reason for
    // the third commit.
    r = kfloor::archivePrograms(a, {saved("Rib 2", "rib")}, "n3", floor + "machine - x\n");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.floorChanged);
    EXPECT_EQ(commits(a), 3);
    EXPECT_EQ(commits(a, "kfetch-floor.floor"), 2);
    // The report, the page and the working folder are not tracked.
    for (const char* name : {"kfetch-floor.csv", "index.html", ".incoming/Rib_2-20261224-020000.TXT"}) {
        // Needed for the name inside .incoming; for the other two the parent is the archive's
        // folder, which is already there.
        fs::create_directories((root / "archive" / name).parent_path());
        writeFile(root / "archive" / name, "x");
    }
    // git lists an untracked file unless it is ignored, so empty output shows that all three names
    // are covered by the ignore rules.
    EXPECT_EQ(git(a, {"status", "--porcelain"}), "");
}

// A program holds a NUL, so by itself git would only say that two binary files differ. The
// archive's attributes and configuration make git compare od's listing of each version instead,
// and the test reads that listing in the patch.
TEST_F(ArchiveGit, TheDiffDriverShowsTheBytesThatChanged) {
    kfloor::Archive a = open();
    std::string before = program('a', 64);
    ASSERT_EQ(kfloor::archivePrograms(a, {saved("Jacquard 7", before)}, "n1").error, "");
    std::string after = before;
    // Offset 0x25 is the sixth byte of the row that starts at 0x20, so only that row differs, with
    // 5a ('Z') where 61 ('a') stood.
    after[0x25] = 'Z';
    ASSERT_EQ(kfloor::archivePrograms(a, {saved("Jacquard 7", after)}, "n2").error, "");

    // The empty format leaves out the commit's header, so that the output is the patch alone.
    const std::string patch = git(a, {"log", "-p", "-1", "--format=", "--", "Jacquard_7.TXT"});
    EXPECT_EQ(patch.find("Binary files"), std::string::npos) << patch;
    // od's line of the bytes 0x20-0x2F, before and after, with the text beside.
    EXPECT_NE(patch.find("-000020 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"), std::string::npos) << patch;
    EXPECT_NE(patch.find("+000020 61 61 61 61 61 5a 61 61 61 61 61 61 61 61 61 61  >aaaaaZaaaaaaaaaa<"),
              std::string::npos)
        << patch;
    // Checks the other half of the setup: the attribute has to name the same driver, kprog, that
    // the configuration defines.
    EXPECT_NE(git(a, {"check-attr", "diff", "--", "Jacquard_7.TXT"}).find("diff: kprog"), std::string::npos);
}

TEST_F(ArchiveGit, PushesToACentralRepository) {
    kfloor::Archive a = open();
    ASSERT_EQ(kfloor::archivePrograms(a, {saved("Jacquard 7", program('a', 100))}, "n1").error, "");
    const fs::path central = root / "central.git";
    // Runs with the archive as its repository, but the path given makes a separate bare one beside
    // it.
    git(a, {"init", "-q", "--bare", central.string()});
    EXPECT_EQ(kfloor::pushArchive(a, central.string()), "");
    // The second --git-dir lets the same helper ask the central repository. Equal hashes show that
    // the branch there has the archive's newest commit.
    EXPECT_EQ(git(a, {"--git-dir", central.string(), "rev-parse", "refs/heads/hall-b"}), git(a, {"rev-parse", "HEAD"}));
    git(a, {"--git-dir", central.string(), "fsck", "--strict", "--no-progress"});

    // A push to a missing repository has to come back as one line that names the target, although
    // git itself may print several.
    const std::string failed = kfloor::pushArchive(a, (root / "no-such.git").string());
    EXPECT_NE(failed.find("git push to " + (root / "no-such.git").string() + " in "), std::string::npos) << failed;
    EXPECT_EQ(failed.find('\n'), std::string::npos) << failed;
}

TEST_F(ArchiveGit, ReopeningKeepsTheHistoryAndMendsTheAttributes) {
    kfloor::Archive a = open();
    ASSERT_EQ(kfloor::archivePrograms(a, {saved("Jacquard 7", program('a', 100))}, "n1").error, "");
    // With this rule git would treat programs as text and could change their line ends, so
    // reopening must put the archive's own attributes back.
    writeFile(root / "archive" / ".gitattributes", "*.TXT text\n");
    a = open();
    EXPECT_EQ(commits(a), 1);
    EXPECT_EQ(git(a, {"status", "--porcelain"}), "");  // the file is as committed again
    // The setting that the attribute's driver needs is there after the reopening too.
    EXPECT_EQ(git(a, {"config", "diff.kprog.textconv"}), "od -A x -t x1z -v\n");
    // git knew no user here: the archive names one, which the test's own
    // committer (from the environment) still overrides.
    EXPECT_EQ(git(a, {"config", "--local", "user.name"}), "kfetch-floor\n");
    EXPECT_EQ(git(a, {"log", "-1", "--format=%an <%ae>"}), "Floor Test <floor-test@example.invalid>\n");
}

// ctest runs each test in a process of its own, so that the stop request
// stays in this one.
TEST_F(ArchiveGit, AStopRequestLetsTheNightsCommitFinish) {
    kfloor::Archive a = open();
    // Has to come before the raise: without a handler SIGTERM would end the test's process.
    kfloor::watchStopRequests();
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(kfloor::stopRequested());
    const std::string bytes = program('s', 120000);  // more than a pipe holds, read back by cat-file
    kfloor::ArchiveResult r = kfloor::archivePrograms(a, {saved("Jacquard 7", bytes)}, "n1");
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.commit.empty());
    // The same bytes again, with the stop still pending. They can only count as unchanged if the
    // stored version was read back whole, so this covers the reading as well as the commit.
    r = kfloor::archivePrograms(a, {saved("Jacquard 7", bytes)}, "n2");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.machines[0].change.kind, kfloor::ChangeKind::unchanged);
    EXPECT_EQ(commits(a), 1);
}

TEST_F(ArchiveGit, WithNoGitOnPathTheArchiveSaysSoInOneLine) {
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    // An empty folder as the whole PATH, so that no program can be found there, wherever git is
    // installed.
    fs::create_directories(root / "empty");
    ::setenv("PATH", (root / "empty").c_str(), 1);
    const kfloor::OpenedArchive opened = kfloor::openArchive((root / "archive").string(), "hall-b");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_NE(opened.error.find("git is not on PATH"), std::string::npos) << opened.error;
    EXPECT_EQ(opened.error.find('\n'), std::string::npos);
    // The search for git has to come before the folder is made, or a failed opening would leave an
    // empty archive behind.
    EXPECT_FALSE(fs::exists(root / "archive"));
}

// The fill letter repeats every 26 machines, so Machine 1 and Machine 27 hold the same bytes. They
// must still be separate files with separate results.
TEST_F(ArchiveGit, SixtyFourProgramsInOneCommit) {
    kfloor::Archive a = open();
    std::vector<kfloor::Tonight> night;
    for (int i = 1; i <= 64; ++i)
        night.push_back(saved("Machine " + std::to_string(i), program(static_cast<char>('A' + i % 26), 10240)));
    const auto start = std::chrono::steady_clock::now();
    const kfloor::ArchiveResult result = kfloor::archivePrograms(a, night, "n1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(commits(a), 1);
    EXPECT_EQ(result.machines.size(), 64u);
    for (const kfloor::ArchivedMachine& m : result.machines)
        EXPECT_EQ(m.change.kind, kfloor::ChangeKind::added) << m.name;

    // The second night: two programs changed, exactly two new versions.
    night.clear();
    for (int i = 1; i <= 64; ++i) {
        std::string bytes = program(static_cast<char>('A' + i % 26), 10240);
        // Machine 7 changes at offset 107 and Machine 40 at offset 140. Their fill letters are 'H'
        // and 'O', so '!' differs in both.
        if (i == 7 || i == 40)
            bytes[100 + static_cast<std::size_t>(i)] = '!';
        night.push_back(saved("Machine " + std::to_string(i), bytes));
    }
    const auto again = std::chrono::steady_clock::now();
    const kfloor::ArchiveResult second = kfloor::archivePrograms(a, night, "n2");
    const double secondSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(commits(a), 2);
    // git sorts paths byte by byte, which puts Machine_40 before Machine_7.
    EXPECT_EQ(git(a, {"diff", "--name-only", "HEAD~1", "HEAD"}), "Machine_40.TXT\nMachine_7.TXT\n");
    for (const kfloor::ArchivedMachine& m : second.machines)
        EXPECT_EQ(m.change.kind, m.name == "Machine 7" || m.name == "Machine 40" ? kfloor::ChangeKind::changed
                                                                                 : kfloor::ChangeKind::unchanged)
            << m.name;
    // Index 6 is Machine 7, as the list starts with Machine 1.
    EXPECT_EQ(second.machines[6].change.firstDifference, 107);
    git(a, {"fsck", "--strict", "--no-progress"});
    // For the record only: no verdict hangs on the machine's speed.
    std::printf("64 programs: the first night's commit in %.2f s, the second night (2 changed) in %.2f s\n", seconds,
                secondSeconds);
}

}  // namespace

// Checks replaceFile by itself, without an archive: once to a free name, once over an existing
// file, and once where the new file cannot take the name.
TEST_F(ArchiveGit, AFileThatCannotTakeItsPlaceIsAFailureAndLeavesNoPart) {
    const fs::path file = root / "Rib_2.TXT";
    EXPECT_TRUE(kfloor::replaceFile(file, "first"));
    EXPECT_TRUE(kfloor::replaceFile(file, "second"));
    std::ifstream in(file, std::ios::binary);
    // The empty braces stand for a default iterator, which marks the end of the stream.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    // A folder that holds something cannot be renamed over.
    const fs::path taken = root / "Rib_3.TXT";
    fs::create_directories(taken / "inside");
    EXPECT_FALSE(kfloor::replaceFile(taken, "program"));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    // The new content is first written under this name beside the target, so a failed replacement
    // has to remove it again.
    EXPECT_FALSE(fs::exists(root / ".kfetch-floor-Rib_3.TXT.part"));
}
