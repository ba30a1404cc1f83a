/*
 * Checks how a machine's program is filed in the archive, compared with the last good one and
 * described in the commit message. A machine's name first becomes a file name that both host
 * systems accept. The comparison then yields a kind, two sizes and the first differing byte, and
 * the same result is worded once for the single line and again inside the message. The message
 * test builds its machines by hand, so it depends on the file name rule but not on the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "floor/archive_files.h"

namespace {

TEST(ArchiveFiles, AMachinesFileNameIsSafeOnBothHosts) {
    // (machine's name, its archive file)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Jacquard 7, hall B", "Jacquard_7_hall_B.TXT"},
        {"  M3 / line 2  ", "M3_line_2.TXT"},
        {"Gr\u00f6\u00dfe \u00c7a\u00f1a", "Grosse_Cana.TXT"},
        {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i.TXT"},
        {"..", "machine.TXT"},
        {"\u00b1\u2591", "machine.TXT"},
        {"Rib.2.", "Rib_2.TXT"},
        {"x-", "x.TXT"},
        {"CON", "CON_.TXT"},
        {"com1", "com1_.TXT"},
        {"Lpt9 ", "Lpt9_.TXT"},
        {"COM10", "COM10.TXT"},
        {std::string(70, 'k'), std::string(60, 'k') + ".TXT"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(kfloor::archiveFileName(name), file) << name;
}

TEST(ArchiveFiles, TonightsProgramAgainstTheLastGood) {
    using kfloor::ChangeKind;
    // A missing last program differs from an empty one, hence the optional. In the numbers -1
    // means "none": no earlier size, or no differing byte.
    struct Case {
        std::optional<std::string> last;
        std::string tonight;
        ChangeKind kind;
        long long before, after, firstDifference;
        std::string text;
    };
    // Offsets count from 0. When one program is the beginning of the other, the difference lies at
    // the shorter length: 502 against 500 bytes gives byte 500, or 0x1F4. The last row passes
    // explicit lengths because its strings start with a zero byte.
    const std::vector<Case> cases = {
        {std::nullopt, "abc", ChangeKind::added, -1, 3, -1, "new, 3 bytes"},
        {std::string("abc"), "abc", ChangeKind::unchanged, 3, 3, -1, "unchanged"},
        {std::string("abc"), "abd", ChangeKind::changed, 3, 3, 2,
         "changed 3 -> 3 bytes, first difference at byte 2 (0x2)"},
        {std::string("abc"), "abcd", ChangeKind::changed, 3, 4, 3,
         "changed 3 -> 4 bytes, first difference at byte 3 (0x3)"},
        {std::string(std::string(500, 'x') + "yz"), std::string(500, 'x'), ChangeKind::changed, 502, 500, 500,
         "changed 502 -> 500 bytes, first difference at byte 500 (0x1F4)"},
        {std::string("\0\x01", 2), std::string("\0\x02", 2), ChangeKind::changed, 2, 2, 1,
         "changed 2 -> 2 bytes, first difference at byte 1 (0x1)"},
    };
    for (const Case& c : cases) {
        const kfloor::Change got = kfloor::compareProgram(c.last, c.tonight);
        EXPECT_EQ(got.kind, c.kind) << c.text;
        EXPECT_EQ(got.sizeBefore, c.before) << c.text;
        EXPECT_EQ(got.sizeAfter, c.after) << c.text;
        EXPECT_EQ(got.firstDifference, c.firstDifference) << c.text;
        EXPECT_EQ(kfloor::changeText(got), c.text);
    }
    EXPECT_EQ(kfloor::changeWord(ChangeKind::added), "new");
    EXPECT_EQ(kfloor::changeWord(ChangeKind::notSaved), "");
}

TEST(ArchiveFiles, TheCommitMessageListsChangedAndNewFirst) {
    using kfloor::ChangeKind;
    auto machine = [](std::string name, ChangeKind kind, std::string reason = "") {
        kfloor::ArchivedMachine m;
        // The file name is taken from the name before the next line moves the name away.
        m.file = kfloor::archiveFileName(name);
        m.name = std::move(name);
        m.change.kind = kind;
        m.change.sizeBefore = kind == ChangeKind::added ? -1 : 10;
        m.change.sizeAfter = kind == ChangeKind::notSaved ? -1 : 12;
        m.change.firstDifference = kind == ChangeKind::changed ? 4 : -1;
        m.change.comparedDate = kind == ChangeKind::added ? "" : "2026-12-24T02:00:00+01:00";
        m.reason = std::move(reason);
        return m;
    };
    // The order here is mixed on purpose. The message groups it as changed, new, not saved and
    // unchanged, and keeps the given order within a group, so Jacquard 7 stays before Jacquard 9.
    const std::vector<kfloor::ArchivedMachine> night = {
        machine("Rib 1", ChangeKind::unchanged),    machine("Rib 2", ChangeKind::notSaved, "no-answer"),
        machine("Jacquard 7", ChangeKind::changed), machine("Jacquard 8", ChangeKind::added),
        machine("Jacquard 9", ChangeKind::changed),
    };
    EXPECT_TRUE(kfloor::anythingToCommit(night));
    EXPECT_EQ(kfloor::commitMessage(night, "2026-12-25 02:00"),
              "kfetch-floor 2026-12-25 02:00: 2 changed, 1 new, 1 unchanged, 1 not saved\n"
              "\n"
              "Jacquard 7 (Jacquard_7.TXT): changed 10 -> 12 bytes, first difference at byte 4 (0x4)\n"
              "Jacquard 9 (Jacquard_9.TXT): changed 10 -> 12 bytes, first difference at byte 4 (0x4)\n"
              "Jacquard 8 (Jacquard_8.TXT): new, 12 bytes\n"
              "Rib 2 (Rib_2.TXT): not saved, no-answer; the version of 2026-12-24T02:00:00+01:00 stays\n"
              "Rib 1 (Rib_1.TXT): unchanged\n");
    // Rib 1 is unchanged and Rib 2 was not saved, so neither brings a new file version and such a
    // night needs no commit.
    EXPECT_FALSE(kfloor::anythingToCommit({night[0], night[1]}));
}

}  // namespace
