/*
 * Works out names, differences and messages for the archive without touching a file or running
 * git. compareProgram sums up two versions of a program as a Change; its kind then decides whether
 * there is anything to commit, and its sizes and offset go through changeText into the lines of
 * commitMessage. No state is kept between calls, so each result follows from the arguments alone.
 */
#include "floor/archive_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "floor/text_fields.h"

namespace kfloor {

namespace {

// In bytes and without the extension.
constexpr std::size_t maxStem = 60;

// Code page 437's letters beyond ASCII as plain letters, by their UTF-8 form.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> plainLetters = {{
    {"\u00C7", "C"},  {"\u00FC", "u"}, {"\u00E9", "e"}, {"\u00E2", "a"},  {"\u00E4", "a"}, {"\u00E0", "a"},
    {"\u00E5", "a"},  {"\u00E7", "c"}, {"\u00EA", "e"}, {"\u00EB", "e"},  {"\u00E8", "e"}, {"\u00EF", "i"},
    {"\u00EE", "i"},  {"\u00EC", "i"}, {"\u00C4", "A"}, {"\u00C5", "A"},  {"\u00C9", "E"}, {"\u00E6", "ae"},
    {"\u00C6", "AE"}, {"\u00F4", "o"}, {"\u00F6", "o"}, {"\u00F2", "o"},  {"\u00FB", "u"}, {"\u00F9", "u"},
    {"\u00FF", "y"},  {"\u00D6", "O"}, {"\u00DC", "U"}, {"\u00E1", "a"},  {"\u00ED", "i"}, {"\u00F3", "o"},
    {"\u00FA", "u"},  {"\u00F1", "n"}, {"\u00D1", "N"}, {"\u00DF", "ss"},
}};

// Names that Windows gives to devices in every folder, with any extension.
constexpr std::array<std::string_view, 22> deviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Upper-case digits: 255 gives 0xFF. Sixteen digits at most, so the buffer is ample.
std::string hex(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", n);
    return buf;
}

}  // namespace

// Builds a name of ASCII letters, digits, '-' and '_' alone: "Käse & Brot" becomes Kase_Brot, then
// the extension.
std::string archiveFileName(std::string_view name) {
    std::string stem;
    bool gap = false;  // a run of other characters, written as one '_'
    auto put = [&](std::string_view plain) {
        // The '_' is written only when another character follows, so a run of spaces gives one,
        // and none stands at the front.
        if (gap && !stem.empty())
            stem += '_';
        gap = false;
        stem += plain;
    };
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        // Plain ranges, not isalnum, so that the locale has no say. An underscore in the name is
        // not among them and counts as a gap.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            put(std::string_view(&name[i], 1));
            ++i;
            continue;
        }
        bool letter = false;
        for (const auto& [utf8, plain] : plainLetters)
            if (name.substr(i, utf8.size()) == utf8) {
                put(plain);
                i += utf8.size();
                letter = true;
                break;
            }
        if (letter)
            continue;
        gap = true;
        ++i;
        // Bytes of the form 10xxxxxx continue a character. For the three bytes E2 82 AC the step
        // above takes the first and this loop the other two, so they make one gap.
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            ++i;  // the rest of one UTF-8 character
    }
    // Only ASCII is left by now, so the cut cannot split a character. It may leave a separator at
    // the end, which is why the trimming comes after it.
    if (stem.size() > maxStem)
        stem.resize(maxStem);
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '-'))
        stem.pop_back();
    // A name such as "***" leaves nothing to build on.
    if (stem.empty())
        stem = "machine";
    // Compared in upper case, as Windows ignores case here: con becomes con_. This has to follow
    // the trimming, which would take the '_' off again.
    for (std::string_view device : deviceNames)
        if (upper(stem) == device)
            stem += '_';
    return stem + std::string(archiveExtension);
}

// An empty stored program is still a version to compare with; only nullopt makes tonight's new.
Change compareProgram(const std::optional<std::string>& lastGood, std::string_view tonight) {
    Change c;
    c.sizeAfter = static_cast<long long>(tonight.size());
    if (!lastGood) {
        c.kind = ChangeKind::added;
        return c;
    }
    c.sizeBefore = static_cast<long long>(lastGood->size());
    // Given both ends, mismatch stops at the shorter text. ABC against ABCD ends with a at its end
    // but b not, so the kind is changed and the first difference is 3, the old size.
    const auto [a, b] = std::mismatch(lastGood->begin(), lastGood->end(), tonight.begin(), tonight.end());
    if (a == lastGood->end() && b == tonight.end()) {
        c.kind = ChangeKind::unchanged;
        return c;
    }
    c.kind = ChangeKind::changed;
    c.firstDifference = static_cast<long long>(a - lastGood->begin());
    return c;
}

std::string_view changeWord(ChangeKind kind) {
    // Without a default, a compiler can warn when a new kind is left out here.
    switch (kind) {
    case ChangeKind::added: return "new";
    case ChangeKind::changed: return "changed";
    case ChangeKind::unchanged: return "unchanged";
    case ChangeKind::notSaved: break;
    }
    return "";
}

// The offset counts from 0 and is given twice: "changed 100 -> 120 bytes, first difference at byte
// 16 (0x10)".
std::string changeText(const Change& c) {
    switch (c.kind) {
    case ChangeKind::added: return "new, " + std::to_string(c.sizeAfter) + " bytes";
    case ChangeKind::changed:
        return "changed " + std::to_string(c.sizeBefore) + " -> " + std::to_string(c.sizeAfter) +
               " bytes, first difference at byte " + std::to_string(c.firstDifference) + " (" + hex(c.firstDifference) +
               ")";
    case ChangeKind::unchanged: return "unchanged";
    case ChangeKind::notSaved: break;
    }
    return "not saved";
}

// Looks at the machines alone: a changed floor file does not count here, though archivePrograms
// commits for it too.
bool anythingToCommit(const std::vector<ArchivedMachine>& machines) {
    return std::any_of(machines.begin(), machines.end(), [](const ArchivedMachine& m) {
        return m.change.kind == ChangeKind::added || m.change.kind == ChangeKind::changed;
    });
}

std::string commitMessage(const std::vector<ArchivedMachine>& machines, std::string_view when) {
    std::size_t added = 0, changed = 0, unchanged = 0, notSaved = 0;
    for (const ArchivedMachine& m : machines) {
        // Each comparison adds 0 or 1, so every machine lands in one of the four counts.
        added += m.change.kind == ChangeKind::added;
        changed += m.change.kind == ChangeKind::changed;
        unchanged += m.change.kind == ChangeKind::unchanged;
        notSaved += m.change.kind == ChangeKind::notSaved;
    }
    // Two changed, one new and three unchanged give "2 changed, 1 new, 3 unchanged" after the
    // date; counts of zero are left out.
    std::string subject = "kfetch-floor " + std::string(when) + ": ";
    if (changed)
        subject += std::to_string(changed) + " changed";
    if (added)
        subject += std::string(changed ? ", " : "") + std::to_string(added) + " new";
    // Reached with a commit at hand when only the floor file differs.
    if (!changed && !added)
        subject += "nothing new";
    subject += unchanged ? ", " + std::to_string(unchanged) + " unchanged" : "";
    subject += notSaved ? ", " + std::to_string(notSaved) + " not saved" : "";

    std::string body;
    // One pass for each kind puts the changes at the top and the unchanged last, with the
    // machines' own order kept within a kind. A kind missing from this list would have no lines.
    for (ChangeKind kind : {ChangeKind::changed, ChangeKind::added, ChangeKind::notSaved, ChangeKind::unchanged})
        for (const ArchivedMachine& m : machines) {
            if (m.change.kind != kind)
                continue;
            body += m.name + " (" + m.file + "): " + changeText(m.change);
            if (kind == ChangeKind::notSaved && !m.reason.empty())
                body += ", " + m.reason;
            // The date is empty when no version is held, and then there is nothing that could
            // stay.
            if (kind == ChangeKind::notSaved && !m.change.comparedDate.empty())
                body += "; the version of " + m.change.comparedDate + " stays";
            body += "\n";
        }
    // The blank line is what makes git take the first line as the subject.
    return subject + "\n\n" + body;
}

}  // namespace kfloor
