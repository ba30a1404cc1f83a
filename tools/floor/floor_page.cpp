/*
 * Renders the backup history of a floor as one HTML page with its styles and icons inline.
 * floorPage judges each machine through standingOf, counts the results, and puts machines that
 * need attention in a first section and the others under their line; tileOf draws both kinds of
 * tile. Times are local calendar text that localSeconds turns into seconds, so ages come from
 * plain subtraction. Text from the floor file or the report passes through htmlEscaped where it
 * enters the page. The colours are constants shared by the style sheet and by the table of pairs
 * that pageColours hands out, with contrastRatio to measure them.
 */
#include "floor/floor_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "floor/archive_files.h"
#include "floor/outcome.h"

namespace kfloor {

namespace {

// The palette.  Every pair that the style below puts together is in
// colourPairs, which the unit tests hold to WCAG AA.
constexpr std::string_view ink = "#1a1a1a";
constexpr std::string_view paper = "#ffffff";
constexpr std::string_view ground = "#eef0f3";
constexpr std::string_view muted = "#50555c";
constexpr std::string_view rule = "#b8bcc3";  // borders and the strip's empty slots: decoration only
// Each state has three shades: Text for words and for the badge's icon, Tint behind the badge,
// Mark for tile edges or strip bars. A Mark is held to 3.0 only, so it should not be used for
// words, which need 4.5.
constexpr std::string_view okText = "#1b5e20";
constexpr std::string_view okTint = "#e6f4e7";
constexpr std::string_view okMark = "#2e7d32";
constexpr std::string_view badText = "#9f1c1c";
constexpr std::string_view badTint = "#fde7e7";
constexpr std::string_view badMark = "#c62828";
constexpr std::string_view staleText = "#6d3d00";
constexpr std::string_view staleTint = "#fff0d6";
constexpr std::string_view staleMark = "#b35900";
constexpr std::string_view newText = "#0b4a8f";
constexpr std::string_view newTint = "#e2edfb";
constexpr std::string_view newMark = "#1565c0";

// Each entry gives the use, the two colours and the lowest ratio allowed. 4.5 is the WCAG AA
// minimum for normal text and 3.0 the one for graphics; 1.5 is this page's own floor for
// decoration. When the style puts a new pair together, add it here and raise the array's size: a
// size larger than the list would leave blank entries, whose ratio is 0.
constexpr std::array<ColourPair, 20> colourPairs = {{
    {"text on a tile", ink, paper, 4.5},
    {"text on the page", ink, ground, 4.5},
    {"muted text on a tile", muted, paper, 4.5},
    {"muted text on the page", muted, ground, 4.5},
    {"saved, on its badge", okText, okTint, 4.5},
    {"not saved, on its badge", badText, badTint, 4.5},
    {"not saved, on a tile", badText, paper, 4.5},
    {"stale, on its badge", staleText, staleTint, 4.5},
    {"stale, on a tile", staleText, paper, 4.5},
    {"new or changed, on its badge", newText, newTint, 4.5},
    {"saved mark (tile edge, strip) on a tile", okMark, paper, 3.0},
    {"not saved mark on a tile", badMark, paper, 3.0},
    {"stale mark on a tile", staleMark, paper, 3.0},
    {"changed mark on a tile", newMark, paper, 3.0},
    {"saved tile edge on the page", okMark, ground, 3.0},
    {"not saved tile edge on the page", badMark, ground, 3.0},
    {"stale tile edge on the page", staleMark, ground, 3.0},
    {"the saved icon's tick", paper, okText, 3.0},
    {"the not saved icon's cross", paper, badText, 3.0},
    {"borders and the strip's empty slots (decoration: seen, not read)", rule, paper, 1.5},
}};

// Colours are spliced in from the palette constants, never written out, so that colourPairs
// describes what the page really shows. The order of the rules matters: the narrow-screen and
// print blocks stand last because, at equal specificity, the later CSS rule wins. In print the
// page background becomes paper, eight tiles go in a row, and the strip, the detail and the footer
// are hidden.
std::string style() {
    const auto s = [](std::string_view v) { return std::string(v); };
    return "*{box-sizing:border-box}"
           "body{margin:0;background:" +
           s(ground) + ";color:" + s(ink) +
           ";font:15px/1.35 system-ui,\"Segoe UI\",Roboto,\"DejaVu Sans\",sans-serif}"
           "header,main,footer{max-width:1600px;margin:0 auto;padding:0 12px}"
           "h1{font-size:1.5rem;margin:12px 0 2px}"
           ".made,h2 small,footer{color:" +
           s(muted) +
           "}.made{margin:0 0 8px}"
           ".counts{display:flex;flex-wrap:wrap;gap:6px;list-style:none;margin:0 0 6px;padding:0}"
           ".counts li{background:" +
           s(paper) + ";border:1px solid " + s(rule) +
           ";border-radius:4px;padding:2px 8px}"
           "h2{font-size:1.1rem;margin:16px 0 6px}h2 small{font-weight:normal}"
           ".tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(11.5rem,1fr));gap:8px}"
           ".tile{background:" +
           s(paper) + ";border:1px solid " + s(rule) + ";border-left:6px solid " + s(okMark) +
           ";border-radius:5px;padding:6px 8px;min-width:0;overflow-wrap:break-word}"
           ".tile.bad{border-left-color:" +
           s(badMark) + "}.tile.stale{border-left-color:" + s(staleMark) +
           "}"
           ".tile h3{font-size:1rem;margin:0}"
           ".where{margin:0;color:" +
           s(muted) +
           ";font-size:.85rem}"
           ".state{display:inline-flex;align-items:center;gap:4px;margin:4px 0 2px;padding:1px 6px;"
           "border-radius:3px;font-weight:bold;background:" +
           s(okTint) + ";color:" + s(okText) +
           "}"
           ".bad .state{background:" +
           s(badTint) + ";color:" + s(badText) +
           "}"
           ".stale .state{background:" +
           s(staleTint) + ";color:" + s(staleText) +
           "}"
           ".icon{width:1em;height:1em;fill:currentColor;flex:none}"
           ".why{margin:2px 0;font-weight:bold;color:" +
           s(badText) + "}.why.old{color:" + s(staleText) +
           "}"
           ".detail{margin:2px 0;font-size:.8rem;color:" +
           s(muted) +
           "}"
           "dl{display:grid;grid-template-columns:auto 1fr;gap:0 6px;margin:4px 0 0;font-size:.85rem}"
           "dt{color:" +
           s(muted) +
           ";white-space:nowrap}dd{margin:0}"
           ".chg{padding:0 4px;border-radius:3px;white-space:nowrap}"
           ".chg.new,.chg.changed{font-weight:bold;background:" +
           s(newTint) + ";color:" + s(newText) +
           "}"
           ".strip{display:block;width:100%;height:16px;margin-top:4px}"
           ".s{fill:" +
           s(okMark) + "}.c{fill:" + s(newMark) + "}.n{fill:" + s(badMark) + "}.e{fill:" + s(rule) +
           "}"
           "footer{font-size:.85rem;padding-bottom:12px}footer svg{width:15px;height:16px;vertical-align:middle}"
           "@media (max-width:600px){body{font-size:14px}h1{font-size:1.25rem}"
           ".tiles{grid-template-columns:repeat(auto-fill,minmax(9.5rem,1fr));gap:6px}"
           "header,main,footer{padding:0 8px}}"
           "@media print{@page{size:A4;margin:8mm}"
           "body{background:" +
           s(paper) +
           ";font-size:6.5pt;line-height:1.2}"
           "header,main,footer{max-width:none;padding:0}h1{font-size:10pt;margin:0}.made{margin:0}"
           ".counts{margin:1mm 0;gap:1mm}.counts li{padding:0 2px}"
           "h2{font-size:7.5pt;margin:2mm 0 1mm;break-after:avoid}"
           ".tiles{grid-template-columns:repeat(8,minmax(0,1fr));gap:1mm}"
           ".tile{padding:1px 3px;border-left-width:3px;border-radius:0;break-inside:avoid}"
           ".tile h3{font-size:7pt}.where{font-size:6pt}.state{margin:1px 0;padding:0 2px}"
           // The tile's facts on one or two lines: bytes, change, age.
           "dl{display:flex;flex-wrap:wrap;gap:0 3px;font-size:6pt}dt,dd.versions{display:none}"
           ".bytes::after{content:\" bytes\"}"
           ".strip,.detail,footer{display:none}"
           "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}";
}

// The icons, drawn once and used by each tile: a tick in a circle (saved),
// a cross in a diamond (not saved), a clock (no recent backup).  They take
// the colour of their badge's text; the tick and the cross are paper.
std::string iconSymbols() {
    // The tick and the cross are strokes in the paper colour over a filled shape. The clock needs
    // no stroke: its inner circle is drawn in the opposite direction to the outer one, which
    // leaves a hole where the badge's tint shows through. Its arcs end .01 beside their start
    // because SVG draws nothing for an arc whose two ends are the same.
    const std::string cut = "fill=\"none\" stroke=\"" + std::string(paper) + "\" stroke-width=\"2\"";
    return "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\">"
           "<symbol id=\"i-ok\" viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" r=\"7.5\"/>"
           "<path d=\"M4.3 8.3l2.6 2.6 4.8-5.2\" " +
           cut +
           "/></symbol>"
           "<symbol id=\"i-bad\" viewBox=\"0 0 16 16\"><path d=\"M8 0 16 8 8 16 0 8z\"/>"
           "<path d=\"M5.5 5.5l5 5m0-5-5 5\" " +
           cut +
           "/></symbol>"
           "<symbol id=\"i-old\" viewBox=\"0 0 16 16\"><path d=\"M8 0a8 8 0 1 0 .01 0zm0 2a6 6 0 1 1-.01 0z"
           "M7 3.5h2v4l2.8 2-1.2 1.6L7 8.6z\"/></symbol>"
           "</svg>";
}

// Seconds since 1970-01-01 00:00 on the local calendar, with no time zone applied, so a result is
// only good for comparing with another from this function. Text that does not fit the layout gives
// nullopt, which secondsSince passes on as -1.
std::optional<long long> localSeconds(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS (a space for the T, and anything after, taken).
    if (t.size() < 19)
        return std::nullopt;
    // Reads exactly the given count of digits at a fixed place and refuses signs and blanks. It
    // does not check the length itself: the test for 19 characters above covers the last read, two
    // digits at 17.
    const auto number = [&](std::size_t at, std::size_t digits, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(0, 4, y) || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' || !number(8, 2, d) ||
        (t[10] != 'T' && t[10] != ' ') || !number(11, 2, h) || t[13] != ':' || !number(14, 2, mi) || t[16] != ':' ||
        !number(17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    // Days from 1970-01-01 in the proleptic Gregorian calendar.
    const int yy = y - (mo <= 2 ? 1 : 0);
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year. An era is 400 such years, always 146097 days. The - 399 makes
    // the division round down below zero: January of year 0 gives yy = -1, era -1 and yoe 399.
    const long long era = (yy >= 0 ? yy : yy - 399) / 400;
    const long long yoe = yy - era * 400;
    // Day of the year from March 1 as day 0. With March as month 0, (153 * m + 2) / 5 is the
    // number of days before month m: 0, 31, 61 and so on, up to 306 for January (m = 10).
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from March 1 of year 0 to 1970-01-01. Check with that date: yy
    // = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 - 719468 = 0.
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// Pads to two places, 3 to "03"; longer numbers stay as they are.
std::string twoDigits(int n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2)
        digits.insert(digits.begin(), '0');
    return digits;
}

// Writes the layout that localSeconds reads, so that the present time goes through the same
// conversion as the times in the history. The year is not padded and must have four digits, or the
// fields would not be where localSeconds looks for them.
std::string timeOf(const LocalTime& t) {
    return std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + "T" + twoDigits(t.hour) + ":" +
           twoDigits(t.minute) + ":" + twoDigits(t.second);
}

// "2026-12-24 02:03" from "2026-12-24T02:03:04".
std::string shortTime(std::string_view t) {
    // Text shorter than 16 characters is taken whole, and an empty one stays empty. The result is
    // not escaped, so callers escape it when the time comes from the history.
    std::string s(t.substr(0, 16));
    if (s.size() > 10 && s[10] == 'T')
        s[10] = ' ';
    return s;
}

// Adds an s for every count but 1: "0 days", "1 day", "2 days".
std::string plural(long long n, std::string_view one) {
    return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// The report's outcome word in the operator's words.
std::string outcomeText(std::string_view word) {
    // The words are compared with what outcomeWord gives for each kind, so the report's spelling
    // is kept in one place.
    constexpr std::array<std::pair<OutcomeKind, std::string_view>, 9> texts = {{
        {OutcomeKind::saved, "saved"},
        {OutcomeKind::noAnswer, "no answer"},
        {OutcomeKind::message, "message"},
        {OutcomeKind::runtimeError, "run-time error"},
        {OutcomeKind::missing, "kfetch missing"},
        {OutcomeKind::notStartable, "kfetch not startable"},
        {OutcomeKind::failed, "failed"},
        {OutcomeKind::interrupted, "interrupted"},
        {OutcomeKind::incomplete, "incomplete"},
    }};
    for (const auto& [kind, text] : texts)
        if (outcomeWord(kind) == word)
            return std::string(text);
    // A word not in the table is shown as it stands in the report, which is why tileOf escapes the
    // result.
    return word.empty() ? "unknown" : std::string(word);
}

// Where a machine stands tonight.
struct Standing {
    bool notSaved = false;  // its last run did not save it
    bool stale = false;     // no good backup for staleDays days, or none ever
    long long age = -1;     // seconds since the last good backup; -1: none
};

// A machine without a row in the report is not notSaved, as no run failed; it can still be stale.
// An empty or unreadable lastGood gives age -1, which counts as stale. The limit itself is
// included: with staleDays 2, an age of 172800 seconds is stale and 172799 is not. The cast keeps
// the product from being computed in a narrower type.
Standing standingOf(const MachineHistory& m, const PageFacts& facts) {
    Standing s;
    s.notSaved = m.last && m.last->outcome != outcomeWord(OutcomeKind::saved);
    s.age = m.lastGood.empty() ? -1 : secondsSince(m.lastGood, facts.now);
    s.stale = s.age < 0 || s.age >= static_cast<long long>(facts.staleDays) * 86400;
    return s;
}

std::string stripOf(const std::vector<RunMark>& recent) {
    // A slot of 5 units per run, the newest at the right: a tall bar for a
    // new version, a middle one for the same program saved, a short one for
    // a run that saved nothing; so the kinds differ in shape, not only colour.
    std::array<std::string, 3> paths;  // saved, changed, not saved
    std::array<int, 3> counts{};
    // Aligns the runs to the right, leaving the empty slots on the left. The 150 units of the
    // viewBox are 30 slots of 5, which recentRuns has to match: 4 runs then give first = 26 and
    // bars starting at 130, 135, 140 and 145. recent must not be longer than recentRuns, because
    // the subtraction is unsigned and would wrap.
    const std::size_t first = recentRuns - recent.size();
    for (std::size_t i = 0; i < recent.size(); ++i) {
        // The value of the RunMark is the index into counts, paths, bars and classes, so all four
        // must keep the order saved, changed, not saved. Reordering the enumeration would swap
        // bars and colours without any error.
        const int kind = static_cast<int>(recent[i]);
        ++counts[static_cast<std::size_t>(kind)];
        const std::string x = std::to_string((first + i) * 5);
        // Each bar starts at its top edge and ends at 16, the bottom of the viewBox: 6 + 10, 0 +
        // 16 and 12 + 4. It is 4 wide in a slot of 5, so neighbours stay 1 apart. The footer's
        // legend in floorPage repeats these shapes and has to change with them.
        constexpr std::array<std::string_view, 3> bars = {" 6h4v10h-4z", " 0h4v16h-4z", " 12h4v4h-4z"};
        paths[static_cast<std::size_t>(kind)] += "M" + x + std::string(bars[static_cast<std::size_t>(kind)]);
    }
    const std::string label = "Last " + std::to_string(recent.size()) + " runs: " + std::to_string(counts[0]) +
                              " saved, " + std::to_string(counts[1]) + " changed, " + std::to_string(counts[2]) +
                              " not saved";
    std::string svg =
        "<svg class=\"strip\" viewBox=\"0 0 150 16\" preserveAspectRatio=\"none\" role=\"img\" "
        "aria-label=\"" +
        label + "\"><title>" + label +
        "</title>"
        "<rect class=\"e\" x=\"0\" y=\"15\" width=\"150\" height=\"1\"/>";
    constexpr std::array<std::string_view, 3> classes = {"s", "c", "n"};
    // All bars of one kind share a single path element, and a kind with no runs gets none, which
    // keeps the page small with many machines.
    for (std::size_t k = 0; k < paths.size(); ++k)
        if (!paths[k].empty())
            svg += "<path class=\"" + std::string(classes[k]) + "\" d=\"" + paths[k] + "\"/>";
    return svg + "</svg>";
}

std::string tileOf(const MachineHistory& m, const FloorLine& line, const Standing& s, const PageFacts& facts) {
    // Not saved wins over stale for the edge, the badge and the icon, which can show one state
    // only. A machine that is both still gets both sentences below.
    const char* state = s.notSaved ? "bad" : s.stale ? "stale" : "ok";
    // No row: a machine new on the floor, or one whose rows the report no
    // longer holds while the archive has its program.
    const std::string outcome = m.last           ? outcomeText(m.last->outcome)
                                : m.versions > 0 ? "no run in the report"
                                                 : "not fetched yet";
    std::string t = "<article class=\"tile " + std::string(state) + "\">";
    t += "<h3>" + htmlEscaped(m.name) + "</h3>";
    t += "<p class=\"where\">COM" + std::to_string(line.com) + ":" +
         (m.position == 0 ? std::string() : " " + positionName(m.position)) + "</p>";
    const char* icon = s.notSaved ? "i-bad" : s.stale ? "i-old" : "i-ok";
    const std::string lastRun = m.last ? htmlEscaped(shortTime(m.last->time)) : std::string();
    t += "<p class=\"state\"" + (lastRun.empty() ? std::string() : " title=\"last run " + lastRun + "\"") +
         "><svg class=\"icon\" aria-hidden=\"true\"><use href=\"#" + std::string(icon) +
         "\"/></svg><span class=\"outcome\">" + htmlEscaped(outcome) + "</span></p>";
    // These two tests are independent on purpose: a failed last run and an old backup are separate
    // facts, and either can hold alone.
    if (s.notSaved)
        t += "<p class=\"why\">Not saved in its last run</p>";
    if (s.stale)
        t += "<p class=\"why old\">" +
             (s.age < 0 ? std::string("Never backed up") : "No good backup for " + plural(s.age / 86400, "day")) +
             "</p>";
    // notSaved is set only when the machine has a row, so m.last can be read here without another
    // test.
    if (s.notSaved) {
        // When, and why in at most 160 bytes, cut before a character, not inside one.
        const std::string& detail = m.last->detail;
        std::size_t end = std::min<std::size_t>(detail.size(), 160);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character lies at
        // 159 and 160, detail[160] is such a byte, end goes back to 159 and the character is left
        // out whole. The cut comes before the escaping, so it can't split an entity such as &amp;.
        while (end < detail.size() && end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80)
            --end;
        t += "<p class=\"detail\">" + lastRun + (end == 0 ? "" : ": ") +
             htmlEscaped(std::string_view(detail).substr(0, end)) + "</p>";
    }
    t += "<dl>";
    // A negative byte count leaves the entry out, while 0 is shown.
    if (m.last && m.last->bytes >= 0)
        t += "<dt>Bytes</dt><dd class=\"bytes\">" + std::to_string(m.last->bytes) + "</dd>";
    // The row's own word comes first; a failed run without one reads "not saved", and a saved run
    // without one gets no entry. The word also becomes a CSS class, and the style highlights "new"
    // and "changed".
    const std::string change = !m.last ? "" : !m.last->change.empty() ? m.last->change : s.notSaved ? "not saved" : "";
    if (!change.empty())
        t += "<dt>Program</dt><dd><span class=\"chg " + htmlEscaped(change) + "\">" + htmlEscaped(change) +
             "</span></dd>";
    // The age is in rounded words, so the exact time goes into the tooltip. ageText needs no
    // escaping, as it returns only fixed words and numbers.
    t += "<dt>Backed up</dt><dd class=\"age\"" +
         (m.lastGood.empty() ? std::string() : " title=\"" + htmlEscaped(shortTime(m.lastGood)) + "\"") + ">" +
         ageText(m.lastGood, facts.now) + "</dd>";
    if (m.versions > 0)
        t += "<dt>Versions</dt><dd class=\"versions\">" + std::to_string(m.versions) + "</dd>";
    t += "</dl>";
    t += m.recent.empty() ? std::string() : stripOf(m.recent);
    return t + "</article>";
}

// Returns finished HTML: the device, speed and box are escaped here and the &middot; entities are
// markup, so a caller must not escape the heading again.
std::string lineHeading(const FloorLine& line) {
    std::string h = "COM" + std::to_string(line.com) + ":";
    h += " &middot; " + (line.device.empty() ? std::string("the PC's own port") : htmlEscaped(line.device));
    h += " &middot; " + htmlEscaped(line.speed) + " bit/s";
    h += line.box.empty() ? std::string(" &middot; no switch box") : " &middot; switch box " + htmlEscaped(line.box);
    return h;
}

}  // namespace

// Both kinds of quote are replaced too, so the result fits in a quoted attribute as well as in
// text. Working byte by byte does not harm UTF-8, because these five ASCII characters never occur
// inside a longer character. Escape a text once only: a second pass turns &lt; into &amp;lt;.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns -1 when either time can't be read, which callers take as no backup. A time later than
// now, as after the clock was set back, gives 0, so that it is not mistaken for that -1.
long long secondsSince(std::string_view localTime, const LocalTime& now) {
    const std::optional<long long> then = localSeconds(localTime);
    const std::optional<long long> at = localSeconds(timeOf(now));
    if (!then || !at)
        return -1;
    return *at > *then ? *at - *then : 0;
}

// Each unit is rounded down: 59 seconds are "just now", 7199 seconds "1 hour ago" and 172799
// seconds "1 day ago". An empty or unreadable time gives "never".
std::string ageText(const std::string& since, const LocalTime& now) {
    const long long s = since.empty() ? -1 : secondsSince(since, now);
    if (s < 0)
        return "never";
    if (s < 60)
        return "just now";
    if (s < 3600)
        return plural(s / 60, "minute") + " ago";
    if (s < 86400)
        return plural(s / 3600, "hour") + " ago";
    return plural(s / 86400, "day") + " ago";
}

// The view stays valid for the whole run of the program, since the array has static storage.
std::span<const ColourPair> pageColours() { return colourPairs; }

// The WCAG contrast ratio of two colours written as #rrggbb, from 1 for equal colours to 21 for
// black on white (1.05 / 0.05). Anything else gives 0, below every real ratio, so a mistyped
// colour fails any minimum.
double contrastRatio(std::string_view a, std::string_view b) {
    const auto luminance = [](std::string_view c) -> std::optional<double> {
        if (c.size() != 7 || c[0] != '#')
            return std::nullopt;
        std::array<double, 3> rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            int v = 0;
            for (char h : c.substr(1 + 2 * i, 2)) {
                const int d = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
                if (d < 0)
                    return std::nullopt;
                v = v * 16 + d;
            }
            const double s = v / 255.0;
            // sRGB to linear light.
            rgb[i] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        }
        // The weights add up to 1, so white has luminance 1 and black 0; green counts most because
        // the eye is most sensitive to it.
        return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    };
    const std::optional<double> la = luminance(a);
    const std::optional<double> lb = luminance(b);
    if (!la || !lb)
        return 0;
    // The lighter colour goes on top, so the order of the arguments makes no difference.
    const double hi = std::max(*la, *lb);
    const double lo = std::min(*la, *lb);
    return (hi + 0.05) / (lo + 0.05);
}

std::string floorPage(const FloorHistory& history, const PageFacts& facts) {
    // The pointers refer into history, which outlives this call. The loops below must go on taking
    // lines and machines by reference, as the address of a copy would dangle.
    struct Placed {
        const MachineHistory* machine;
        const FloorLine* line;
        Standing standing;
    };
    std::vector<Placed> attention;
    std::size_t machines = 0, saved = 0, changed = 0, notSaved = 0, stale = 0;
    std::string lastRun;  // the floor's: its newest row, so that a night with no run shows
    for (const LineHistory& l : history.lines)
        for (const MachineHistory& m : l.machines) {
            const Standing s = standingOf(m, facts);
            ++machines;
            // Comparing as text finds the latest time because the fields run from year to second
            // with fixed widths. The empty starting value is less than any time.
            if (m.last)
                lastRun = std::max(lastRun, m.last->time);
            // A machine without a row counts neither as saved nor as not saved, so those two
            // figures can add up to less than the number of machines. The stale figure overlaps
            // both.
            const bool ok = m.last && !s.notSaved;
            saved += ok ? 1 : 0;
            changed += ok && markOf(*m.last) == RunMark::changed ? 1 : 0;
            notSaved += s.notSaved ? 1 : 0;
            stale += s.stale ? 1 : 0;
            // The per-line loop further down skips on this same condition. The two must change
            // together, or a machine would appear twice or not at all.
            if (s.notSaved || s.stale)
                attention.push_back({&m, &l.line, s});
        }

    const std::string made = shortTime(timeOf(facts.now));
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        // A screen by the door shows the next night's page by itself.
        "<meta http-equiv=\"refresh\" content=\"600\">"
        "<title>Floor backups, " +
        made + "</title><style>" + style() + "</style></head>\n<body>";
    page += iconSymbols();
    page += "<header><h1>Floor backups</h1><p class=\"made\">Made " + made + " from the floor file <code>" +
            htmlEscaped(facts.floorFile) + "</code>; the last run " +
            (lastRun.empty() ? std::string("none yet")
                             : htmlEscaped(shortTime(lastRun)) + " (" + ageText(lastRun, facts.now) + ")") +
            "</p><ul class=\"counts\">";
    page += "<li><b>" + std::to_string(machines) + "</b> machines on <b>" + std::to_string(history.lines.size()) +
            "</b> lines</li>";
    page += "<li><b>" + std::to_string(saved) + "</b> saved in their last run</li>";
    page += "<li><b>" + std::to_string(changed) + "</b> with a new or changed program</li>";
    page += "<li><b>" + std::to_string(notSaved) + "</b> not saved</li>";
    page += "<li><b>" + std::to_string(stale) + "</b> without a good backup for " + plural(facts.staleDays, "day") +
            "</li></ul></header>\n<main>";

    page +=
        "<section id=\"attention\"><h2>Needs attention <small>(" + std::to_string(attention.size()) + ")</small></h2>";
    if (attention.empty()) {
        page += "<p>Nothing: every machine was saved in its last run and backed up within " +
                plural(facts.staleDays, "day") + ".</p>";
    } else {
        page += "<div class=\"tiles\">";
        for (const Placed& p : attention)
            page += tileOf(*p.machine, *p.line, p.standing, facts) + "\n";
        page += "</div>";
    }
    page += "</section>\n";

    // The standing is worked out again from the same history and facts, so it agrees with the
    // first pass. A line whose machines all need attention keeps its heading, without a tile grid.
    for (const LineHistory& l : history.lines) {
        std::string tiles;
        std::size_t shown = 0;
        for (const MachineHistory& m : l.machines) {
            const Standing s = standingOf(m, facts);
            if (s.notSaved || s.stale)
                continue;
            ++shown;
            tiles += tileOf(m, l.line, s, facts) + "\n";
        }
        // The heading counts all machines of the line and names those shown above: with 8 machines
        // and shown = 6 it reads "(8 machines, 2 under Needs attention)".
        page +=
            "<section class=\"line\"><h2>" + lineHeading(l.line) + " <small>(" +
            plural(static_cast<long long>(l.machines.size()), "machine") +
            (shown == l.machines.size() ? std::string()
                                        : ", " + std::to_string(l.machines.size() - shown) + " under Needs attention") +
            ")</small></h2>";
        page += tiles.empty() ? std::string() : "<div class=\"tiles\">" + tiles + "</div>";
        page += "</section>\n";
    }
    // The legend's small drawings use the strip's classes c, s and n, so they take their colours
    // from the same style rules as the bars they explain.
    page +=
        "</main><footer><p>The strip shows the last runs, the newest at the right: "
        "<svg viewBox=\"0 0 5 16\" aria-hidden=\"true\"><path class=\"c\" d=\"M0 0h4v16h-4z\"/></svg> tall: "
        "saved, a new or changed program; "
        "<svg viewBox=\"0 0 5 16\" aria-hidden=\"true\"><path class=\"s\" d=\"M0 6h4v10h-4z\"/></svg> middle: "
        "saved, the same program; "
        "<svg viewBox=\"0 0 5 16\" aria-hidden=\"true\"><path class=\"n\" d=\"M0 12h4v4h-4z\"/></svg> short: "
        "not saved.</p></footer>\n</body></html>\n";
    return page;
}

}  // namespace kfloor
