/*
 * Checks the table that gives a text for each run-time error code from 0 to 255. The codes without
 * a name are listed here as ranges, independent of the table, and both must agree code by code.
 * The counts tie the tests together: 70 codes share "Unknown", the other 186 have a text of their
 * own, and so the table holds 187 different texts. A change to one entry can therefore require a
 * change to the ranges and to these counts.
 */
#include "errors/run_error_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>

namespace {

using kfetch::runErrorTexts;

// The codes without a name of their own, as ranges.
constexpr std::pair<int, int> unknownRanges[] = {
    {0, 0}, {14, 14}, {40, 49}, {75, 79}, {82, 82}, {94, 94}, {96, 99}, {166, 179}, {217, 229}, {235, 239}, {241, 255},
};

bool listedAsUnknown(int code) {
    // Both ends of a range belong to it, so a single code is written as a pair such as {14, 14}.
    for (auto [first, last] : unknownRanges)
        if (code >= first && code <= last)
            return true;
    return false;
}

TEST(RunErrorTexts, HasOneEntryPerByteValue) {
    // With 256 entries any low byte of an exit code is a valid index, and a lookup needs no range
    // check.
    EXPECT_EQ(runErrorTexts.size(), 256u);
    for (std::size_t i = 0; i < runErrorTexts.size(); ++i)
        EXPECT_FALSE(runErrorTexts[i].empty()) << "code " << i;
}

TEST(RunErrorTexts, UnknownExactlyForTheCodesWithoutAName) {
    int unknownCount = 0;
    for (int code = 0; code < 256; ++code) {
        const bool unknown = runErrorTexts[code] == "Unknown";
        EXPECT_EQ(unknown, listedAsUnknown(code)) << "code " << code;
        // A bool adds 0 or 1, so this counts the entries that read "Unknown".
        unknownCount += unknown;
    }
    EXPECT_EQ(unknownCount, 70);
}

TEST(RunErrorTexts, EveryNamedCodeHasATextOfItsOwn) {
    std::set<std::string_view> named;
    for (int code = 0; code < 256; ++code)
        if (runErrorTexts[code] != "Unknown") {
            // insert reports false in second when the text is already in the set, which names the
            // later of two equal entries. The comparison is case-sensitive: "Sector not found"
            // (27) and "Sector Not Found" (158) count as two texts.
            EXPECT_TRUE(named.insert(runErrorTexts[code]).second)
                << "code " << code << " repeats \"" << runErrorTexts[code] << "\"";
        }
    EXPECT_EQ(named.size(), 186u);
    const std::set<std::string_view> distinct(runErrorTexts.begin(), runErrorTexts.end());
    EXPECT_EQ(distinct.size(), 187u);
}

TEST(RunErrorTexts, PrintableAsciiOnly) {
    for (int code = 0; code < 256; ++code)
        for (char c : runErrorTexts[code]) {
            // Plain char may be signed, and a byte above 0x7F would then be negative, so it is
            // converted before the range check.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << "code " << code << " byte " << int(byte);
            EXPECT_NE(byte, 0xFF) << "code " << code;
        }
}

TEST(RunErrorTexts, SampleEntriesWordForWord) {
    const std::pair<int, std::string_view> samples[] = {
        {1, "Invalid function number"},
        {4, "Too many open file"},
        {13, "Invalid data"},
        {15, "Invalid drive number"},
        {39, "Insufficient disk space"},
        {50, "Network request not supported"},
        {74, "Unexpected adapter close"},
        {80, "File exists"},
        {27, "Sector not found"},
        {57, "System error; NETBIOS error"},
        {83, "Fail on INT 24"},
        {93, "No items to operate upon"},
        {95, "Interrupted system call"},
        {100, "Disk read error"},
        {101, "Disk write error"},
        {103, "File not open"},
        {110, "Open or create failed due expicit fail command"},
        {157, "Unknown media type"},
        {158, "Sector Not Found"},
        {162, "Hardware failure"},
        {165, "Monitors not supported"},
        {180, "Invalid segment number"},
        {191, "Invalid EXE-signature"},
        {199, "AUTODATASEF exceeds 64K"},
        {200, "Division by zero"},
        {202, "Stack overflow error"},
        {203, "Heap overflow error"},
        {216, "General Protection fault"},
        {230, "Non-existent pipe or invalid operation"},
        {234, "More data available"},
        {240, "Session was canceled"},
    };
    for (auto [code, text] : samples)
        EXPECT_EQ(runErrorTexts[code], text) << "code " << code;
}

}  // namespace
