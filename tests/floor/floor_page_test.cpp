/*
 * Checks the HTML status page that floorPage builds from a FloorHistory. The helpers machine, line
 * and page fill the history structs directly, without a floor file or report, and render them at
 * one fixed time, so that ages and staleness come out the same on each run. The tests then search
 * the returned text for exact pieces of markup, and the offset of a machine's heading serves as
 * the place of its tile. A change to the page's wording, class names or icon ids therefore has to
 * be made here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "floor/floor_page.h"

namespace {

using kfloor::RunMark;

// Ages on the page are counted back from this moment, so the dates in the tests are chosen around
// it: a backup of 2026-12-19 at 06:30:00 is exactly seven days old.
const kfloor::LocalTime now{2026, 12, 26, 6, 30, 0};

// The last run is at 02:00 on the day of now, whatever the outcome. lastGood is independent of it,
// so a machine can be saved in its last run and still be stale, a combination some tests rely on.
kfloor::MachineHistory machine(const std::string& name, const std::string& outcome, const std::string& lastGood,
                               std::vector<RunMark> recent = {}) {
    kfloor::MachineHistory m;
    m.name = name;
    m.position = 1;
    // Only a saved run has a size and a note on change; for the others the size is -1 and the
    // detail gives a reason.
    m.last = kfloor::ReportRun{"2026-12-26T02:00:00", outcome, outcome == "saved" ? 10240 : -1,
                               outcome == "saved" ? "" : "the machine did not answer within 60 s",
                               outcome == "saved" ? "unchanged" : ""};
    m.lastGood = lastGood;
    m.recent = std::move(recent);
    return m;
}

// Sets just the COM number and the box. The device stays empty, which matters to the test that
// looks for "//" in the page.
kfloor::LineHistory line(int com, std::vector<kfloor::MachineHistory> machines) {
    kfloor::LineHistory l;
    l.line.com = com;
    l.line.box = "/1";
    l.machines = std::move(machines);
    return l;
}

// The time, the floor file's path and the stale limit are handed in with the history; 7 days is
// the limit unless a test gives its own.
std::string page(const kfloor::FloorHistory& h, unsigned staleDays = 7) {
    return kfloor::floorPage(h, {now, "/srv/floor/hall-b.floor", staleDays});
}

// Where each machine's tile stands (the offset of its name), or npos.
std::size_t at(const std::string& html, const std::string& name) { return html.find("<h3>" + name + "</h3>"); }

// Silent B needs attention for its failed last run though its backup is a day old, Stale C for the
// age of its backup though its last run was saved, and Cut E for both. They keep the order of the
// floor and are not sorted by how bad they are; Saved A and Saved D follow under their lines.
TEST(FloorPage, MachinesNeedingAttentionStandFirstThenEachLineInOrder) {
    kfloor::FloorHistory h;
    h.lines.push_back(line(1, {machine("Saved A", "saved", "2026-12-26T02:00:00"),
                               machine("Silent B", "no-answer", "2026-12-25T02:00:00")}));
    h.lines.push_back(
        line(5, {machine("Stale C", "saved", "2026-12-18T02:00:00"), machine("Saved D", "saved", "2026-12-26T02:00:00"),
                 machine("Cut E", "incomplete", "")}));
    const std::string html = page(h);
    const std::size_t firstLine = html.find("<section class=\"line\">");
    ASSERT_NE(firstLine, std::string::npos);
    std::vector<std::size_t> order;
    for (const char* name : {"Silent B", "Stale C", "Cut E", "Saved A", "Saved D"}) {
        order.push_back(at(html, name));
        // npos is the largest size_t, so a missing last name would still pass the sorted check
        // below; it has to be caught here.
        ASSERT_NE(order.back(), std::string::npos) << name;
    }
    // With the five offsets in ascending order, one comparison on either side of the first line
    // section is enough: Cut E before it puts the other two before it as well, and Saved A after
    // it does the same for Saved D.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_LT(order[2], firstLine);  // the three under Needs attention
    EXPECT_GT(order[3], firstLine);
    EXPECT_LT(html.find("Needs attention"), order[0]);
    // Each only once.
    for (const char* name : {"Silent B", "Stale C", "Cut E", "Saved A", "Saved D"})
        EXPECT_EQ(html.find(std::string("<h3>") + name, at(html, name) + 1), std::string::npos) << name;
    // In words, with a shape, beside the colour.
    const std::string silent = html.substr(order[0], order[1] - order[0]);
    // The slice runs from this tile's name to the next one's, so these pieces are found only if
    // they stand after the name.
    EXPECT_NE(silent.find("no answer"), std::string::npos);
    EXPECT_NE(silent.find("Not saved in its last run"), std::string::npos);
    EXPECT_NE(silent.find("#i-bad"), std::string::npos);
    EXPECT_NE(silent.find("2026-12-26 02:00: the machine did not answer within 60 s"), std::string::npos);
    const std::string stale = html.substr(order[1], order[2] - order[1]);
    // From 2026-12-18 02:00 to now is 8 days and 4.5 hours, and only whole days are counted.
    EXPECT_NE(stale.find("No good backup for 8 days"), std::string::npos);
    EXPECT_NE(stale.find("#i-old"), std::string::npos);
    EXPECT_NE(html.substr(order[2]).find("Never backed up"), std::string::npos);
    EXPECT_NE(html.substr(order[3], 600).find("#i-ok"), std::string::npos);
    // Counts by the last run alone, so Stale C is among the three, with Saved A and Saved D.
    EXPECT_NE(html.find("<b>3</b> saved in their last run"), std::string::npos);
    // COM5 names all three of its machines in the count, although Stale C and Cut E have their
    // tiles further up.
    EXPECT_NE(html.find("(3 machines, 2 under Needs attention)"), std::string::npos);
}

// Neither machine has a last run, so the page has to cope with its absence. The one with an
// archive shows its age and number of versions from there.
TEST(FloorPage, AMachineWithoutRowsIsNewOrKnownByItsArchiveAlone) {
    kfloor::MachineHistory fresh;
    fresh.name = "New one";
    kfloor::MachineHistory archived = fresh;
    archived.name = "Report begun anew";
    archived.lastGood = "2026-12-25T02:00:00";
    archived.versions = 3;
    kfloor::FloorHistory h;
    h.lines.push_back(line(2, {fresh, archived}));
    const std::string html = page(h);
    const std::string first = html.substr(at(html, "New one"), at(html, "Report begun anew") - at(html, "New one"));
    EXPECT_NE(first.find("not fetched yet"), std::string::npos);
    EXPECT_NE(first.find("Never backed up"), std::string::npos);
    const std::string second = html.substr(at(html, "Report begun anew"));
    EXPECT_NE(second.find("no run in the report"), std::string::npos);
    EXPECT_NE(second.find("1 day ago"), std::string::npos);
    EXPECT_NE(second.find("<dd class=\"versions\">3</dd>"), std::string::npos);
    // A missing run is no failure: with a backup one day old, under the limit of 7, this tile
    // stays in its line's section.
    EXPECT_GT(at(html, "Report begun anew"), html.find("<section class=\"line\">"));  // in order
}

// Stale begins when the whole days since the last good backup reach the limit: 6 days, 23:59:59 is
// not stale at 7, and one second more is. An empty or unreadable time counts as never backed up
// and is stale under any limit.
TEST(FloorPage, StaleByWholeDaysOfTheChosenLength) {
    // (last good backup, stale days, stale)
    const std::vector<std::tuple<std::string, unsigned, bool>> cases = {
        {"2026-12-19T06:30:01", 7, false},  // a second short of 7 days
        {"2026-12-19T06:30:00", 7, true},
        {"2026-12-01T00:00:00", 30, false},
        {"2026-11-26T06:30:00", 30, true},
        {"2026-12-26T06:00:00", 1, false},
        {"", 3650, true},  // never backed up
        {"not a time", 7, true},
    };
    for (const auto& [lastGood, days, stale] : cases) {
        kfloor::FloorHistory h;
        h.lines.push_back(line(1, {machine("M", "saved", lastGood)}));
        const std::string html = page(h, days);
        // The last run is saved in each row, so staleness is the only thing that can put the
        // machine under Needs attention; both checks must agree.
        EXPECT_EQ(html.find("class=\"tile stale\"") != std::string::npos, stale) << lastGood << " " << days;
        EXPECT_EQ(html.find("Needs attention <small>(1)") != std::string::npos, stale) << lastGood;
    }
}

// The largest whole unit is given, rounded down: 59 seconds are "just now", 59 minutes 59 seconds
// are "59 minutes ago". Days are the largest unit, hence "365 days ago". A time after now is "just
// now" and not a negative age.
TEST(FloorPage, AgesInWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-12-26T06:30:00", "just now"},
        {"2026-12-26T06:29:01", "just now"},
        {"2026-12-26T06:29:00", "1 minute ago"},
        {"2026-12-26T05:30:01", "59 minutes ago"},
        {"2026-12-26T05:30:00", "1 hour ago"},
        {"2026-12-25T06:30:01", "23 hours ago"},
        {"2026-12-25T06:30:00", "1 day ago"},
        {"2026-12-24T02:00:00", "2 days ago"},
        {"2025-12-26T06:30:00", "365 days ago"},
        {"2026-12-26T07:00:00", "just now"},  // a clock set back
        {"", "never"},
        {"yesterday", "never"},
    };
    for (const auto& [since, text] : cases)
        EXPECT_EQ(kfloor::ageText(since, now), text) << since;
    // Across a year's and a leap day's end.
    EXPECT_EQ(kfloor::ageText("2026-12-31T23:00:00", {2027, 1, 1, 1, 0, 0}), "2 hours ago");
    // 2028 has a 29 February, so these noons are 48 hours apart; in 2027 the same dates are 24
    // hours apart.
    EXPECT_EQ(kfloor::ageText("2028-02-28T12:00:00", {2028, 3, 1, 12, 0, 0}), "2 days ago");
    EXPECT_EQ(kfloor::ageText("2027-02-28T12:00:00", {2027, 3, 1, 12, 0, 0}), "1 day ago");
}

// Six runs in a strip of 30 slots begin at slot 24, so x is 24 * 5 = 120, then 125 up to 145. Bars
// are 4 wide, which leaves a gap of 1. The three kinds start at y 0, 6 and 12 with heights 16, 10
// and 4, so they share a base at 16. Each kind is one path with its bars in the order of time.
TEST(FloorPage, TheStripCountsTheRunsAndDrawsEachKindInItsShape) {
    kfloor::FloorHistory h;
    h.lines.push_back(line(1, {machine("M", "saved", "2026-12-26T02:00:00",
                                       {RunMark::changed, RunMark::saved, RunMark::notSaved, RunMark::saved,
                                        RunMark::saved, RunMark::changed})}));
    const std::string html = page(h);
    EXPECT_NE(html.find("aria-label=\"Last 6 runs: 3 saved, 2 changed, 1 not saved\""), std::string::npos);
    EXPECT_NE(html.find("<title>Last 6 runs: 3 saved, 2 changed, 1 not saved</title>"), std::string::npos);
    // The newest at the right: slots 24 to 29 of 30, 5 units each; a tall
    // bar for a change, a middle one for saved, a short one for not saved.
    EXPECT_NE(html.find("<path class=\"s\" d=\"M125 6h4v10h-4zM135 6h4v10h-4zM140 6h4v10h-4z\"/>"), std::string::npos);
    EXPECT_NE(html.find("<path class=\"c\" d=\"M120 0h4v16h-4zM145 0h4v16h-4z\"/>"), std::string::npos);
    EXPECT_NE(html.find("<path class=\"n\" d=\"M130 12h4v4h-4z\"/>"), std::string::npos);
}

// Puts markup into the four texts that come from outside the page: the machine's name, the device,
// the run's detail and the floor file's path.
TEST(FloorPage, EveryTextIsEscaped) {
    const std::string evil = "<script>alert(\"x\")</script> & 'y'";
    kfloor::FloorHistory h;
    kfloor::LineHistory l = line(7, {machine(evil, "message", "2026-12-26T02:00:00")});
    l.line.device = "rfc2217://<b>:2001";
    l.machines[0].last->detail = "<img src=x onerror=alert(1)>";
    // The line is copied in here; the change of the detail further down therefore goes through h
    // and not through l.
    h.lines.push_back(l);
    const std::string html = kfloor::floorPage(h, {now, "C:\\floor\\<hall>.floor", 7});
    EXPECT_NE(html.find("<h3>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;</h3>"),
              std::string::npos);
    EXPECT_NE(html.find("rfc2217://&lt;b&gt;:2001"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("C:\\floor\\&lt;hall&gt;.floor"), std::string::npos);
    // "<b>:" has its colon because the page itself uses <b> for its counts.
    for (const char* raw : {"<script", "<b>:", "<img", "<hall>"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    // A long detail is cut before a character, never inside one.
    h.lines[0].machines[0].last->detail = std::string(159, 'a') + "\xc3\xa9 and more";
    // 159 one-byte letters are followed by a two-byte character, so a cut at 160 bytes would split
    // it. The expected detail ends after the letters, directly before the closing tag.
    const std::string cut = page(h);
    EXPECT_NE(cut.find("<p class=\"detail\">2026-12-26 02:00: " + std::string(159, 'a') + "</p>"), std::string::npos);
    // A code page 437 name stays as its UTF-8 characters.
    EXPECT_EQ(kfloor::htmlEscaped("\xc3\x96se \xe2\x95\x94 5"), "\xc3\x96se \xe2\x95\x94 5");
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(FloorPage, SaysWhenAndFromWhichFloorFileAndNeedsNothingFromElsewhere) {
    kfloor::FloorHistory h;
    h.lines.push_back(line(1, {machine("A", "saved", "2026-12-26T02:00:00")}));
    const std::string html = page(h);
    EXPECT_NE(html.find("Made 2026-12-26 06:30 from the floor file <code>/srv/floor/hall-b.floor</code>; "
                        "the last run 2026-12-26 02:00 (4 hours ago)"),
              std::string::npos);
    EXPECT_NE(page(kfloor::FloorHistory{}).find("the last run none yet"), std::string::npos);
    EXPECT_NE(html.find("Nothing: every machine was saved"), std::string::npos);
    for (const char* outside : {"http:", "https:", "//", "<script", "<link", "<img", "url(", "@import", "src="})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// Bounds the page for 8 lines of 8 machines. The limit is 204800 bytes, or 3200 for each tile if
// nothing else were on the page.
TEST(FloorPage, SixtyFourMachinesWithThirtyRunsEachStayUnder200KB) {
    kfloor::FloorHistory h;
    std::vector<RunMark> runs;
    for (int i = 0; i < 30; ++i)
        runs.push_back(static_cast<RunMark>(i % 3));
    for (int l = 0; l < 8; ++l) {
        std::vector<kfloor::MachineHistory> machines;
        for (int m = 0; m < 8; ++m) {
            // Long names, and half of them not saved with a long detail.
            kfloor::MachineHistory mh =
                machine("Jacquard " + std::to_string(l * 8 + m) + ", hall B, row " + std::string(40, 'x'),
                        m % 2 ? "runtime-error" : "saved", "2026-12-25T02:00:00", runs);
            mh.last->detail = std::string(300, 'd');
            mh.versions = 400;
            mh.position = m + 1;
            machines.push_back(mh);
        }
        h.lines.push_back(line(l + 1, machines));
    }
    const std::string html = page(h);
    EXPECT_LT(html.size(), 200u * 1024) << html.size();
    // More than 64 line breaks keep the page from being one endless line.
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n') > 64, true);
    std::size_t tiles = 0;
    for (std::size_t p = html.find("<article"); p != std::string::npos; p = html.find("<article", p + 1))
        ++tiles;
    // Half of the machines failed their last run and move to Needs attention; a total of 64 shows
    // that they are moved and not drawn twice.
    EXPECT_EQ(tiles, 64u);
}

// The ratio goes from 1 for equal colours to 21 for black on white, in either order and with hex
// digits in either case. The two greys lie on both sides of the 4.5 that WCAG asks for at level
// AA. A malformed colour gives 0, which is below any real ratio and so fails a minimum.
TEST(FloorPage, ContrastIsComputedFromTheColoursInUse) {
    EXPECT_NEAR(kfloor::contrastRatio("#000000", "#ffffff"), 21.0, 1e-9);
    EXPECT_NEAR(kfloor::contrastRatio("#FFFFFF", "#000000"), 21.0, 1e-9);
    EXPECT_NEAR(kfloor::contrastRatio("#777777", "#ffffff"), 4.48, 0.01);  // just short of AA
    EXPECT_NEAR(kfloor::contrastRatio("#767676", "#ffffff"), 4.54, 0.01);
    EXPECT_NEAR(kfloor::contrastRatio("#336699", "#336699"), 1.0, 1e-9);
    EXPECT_EQ(kfloor::contrastRatio("#12345", "#ffffff"), 0);
    EXPECT_EQ(kfloor::contrastRatio("#gggggg", "#ffffff"), 0);

    kfloor::FloorHistory h;
    h.lines.push_back(line(1, {machine("A", "saved", "2026-12-26T02:00:00")}));
    const std::string html = page(h);
    // The style and the icons: every colour given by the page.
    const std::string style = html.substr(0, html.find("<header>"));
    std::set<std::string> paired;
    for (const kfloor::ColourPair& p : kfloor::pageColours()) {
        EXPECT_GE(kfloor::contrastRatio(p.foreground, p.background), p.least)
            << p.use << ": " << p.foreground << " on " << p.background;
        paired.insert(std::string(p.foreground));
        paired.insert(std::string(p.background));
    }
    // Every colour of the style is in a pair that is checked, so that a new
    // colour cannot come in unchecked.
    const std::regex colour("#[0-9a-fA-F]{6}");
    std::size_t seen = 0;
    // Colours are looked up as written, so one in the style must have the same letter case as in
    // pageColours.
    for (std::sregex_iterator i(style.begin(), style.end(), colour), end; i != end; ++i, ++seen)
        EXPECT_TRUE(paired.count(i->str())) << i->str() << " is in no checked pair";
    // Keeps the loop above from passing because the pattern found nothing.
    EXPECT_GT(seen, 10u);
    // (and none written short, past the check)
    EXPECT_FALSE(std::regex_search(style, std::regex("#[0-9a-fA-F]{3}(?![0-9a-fA-F])")));
}

}  // namespace
