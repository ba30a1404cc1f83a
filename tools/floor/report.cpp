/*
 * Formats finished rows for people and for the report file. A Row becomes one CSV line through
 * csvRow, one line of output through resultLine, and one line of the closing table through
 * resultTable, which also appends the text of changeSummary. The functions keep no state and write
 * nothing themselves; they return strings for the caller to print or append. Sizes below zero mean
 * "none" and show as an empty CSV field or as "-" in the table.
 */
#include "floor/report.h"

#include <algorithm>
#include <cmath>

namespace kfloor {

namespace {

std::string number(long long n) { return n < 0 ? std::string() : std::to_string(n); }

bool isNewOrChanged(const Row& r) {
    return r.change && (r.change->kind == ChangeKind::added || r.change->kind == ChangeKind::changed);
}

// Text at or over the width is returned whole, so a long value shifts the columns after it but is
// never cut.
std::string pad(std::string s, std::size_t width, bool right) {
    if (s.size() >= width)
        return s;
    return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // A field a"b,c becomes "a""b,c" with its outer quotes. Line ends stay as they are inside the
    // quotes, so one row may span several lines.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string secondsText(double seconds) {
    // Rounding to whole tenths before splitting lets the carry reach the seconds: 1.96 gives 20
    // tenths and "2.0". Negative times show as "0.0".
    const long long tenths = std::llround(std::max(seconds, 0.0) * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string csvRow(const Row& r) {
    // Stands in for a missing change, so that every row has the same fifteen fields. It must
    // outlive the reference c below.
    const Change none;
    const Change& c = r.change ? *r.change : none;
    // The order must stay that of csvHeader, since the fields carry no names of their own.
    const std::vector<std::string> fields = {r.time,
                                             r.port,
                                             r.speed,
                                             r.box,
                                             r.machine,
                                             std::string(outcomeWord(r.outcome.kind)),
                                             number(r.bytes),
                                             secondsText(r.seconds),
                                             r.file,
                                             r.outcome.detail,
                                             r.name,
                                             std::string(changeWord(c.kind)),
                                             number(c.sizeBefore),
                                             c.kind == ChangeKind::changed ? number(c.firstDifference) : std::string(),
                                             c.comparedDate};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0)
            line += ',';
        line += csvField(fields[i]);
    }
    return line;
}

std::string rowLabel(const Row& r) {
    if (r.name.empty())
        return r.machine;
    // "COM5:" loses its colon. A port without one stays whole, because find then gives npos.
    const std::string port = r.port.substr(0, r.port.find(':'));
    return r.name + " (" + port + (r.machine == "-" ? "" : " " + r.machine) + ")";
}

std::string resultLine(const Row& r) {
    std::string line = rowLabel(r) + ": ";
    // A saved row is completed and returned inside its case. The other kinds only add their
    // wording and share the ending below, as in "M3: no answer: no answer in 60 s; cancelled".
    switch (r.outcome.kind) {
    case OutcomeKind::saved:
        line += "saved " + std::to_string(r.bytes) + " bytes in " + secondsText(r.seconds) + " s as " + r.file;
        if (!r.outcome.detail.empty())
            line += " (" + r.outcome.detail + ")";
        if (r.change && r.change->kind != ChangeKind::notSaved)
            line += "; " + changeText(*r.change);
        return line;
    case OutcomeKind::noAnswer: line += "no answer"; break;
    case OutcomeKind::message: line += "message"; break;
    case OutcomeKind::runtimeError: line += "run-time error"; break;
    case OutcomeKind::missing: line += "kfetch missing"; break;
    case OutcomeKind::notStartable: line += "kfetch not startable"; break;
    case OutcomeKind::failed: line += "failed"; break;
    case OutcomeKind::interrupted: line += "interrupted"; break;
    case OutcomeKind::incomplete: line += "incomplete"; break;
    }
    line += ": " + r.outcome.detail;
    return r.file.empty() ? line : line + " (" + r.file + ")";
}

std::string changeSummary(const std::vector<Row>& rows) {
    std::string changed, added;
    std::size_t nChanged = 0, nAdded = 0;
    bool any = false;
    for (const Row& r : rows) {
        // Remembers whether any row was compared at all, which separates "no program changed" from
        // the empty text of a run without an archive.
        any = any || r.change.has_value();
        if (!r.change)
            continue;
        const std::string label = r.name.empty() ? r.machine : r.name;
        if (r.change->kind == ChangeKind::changed) {
            // The count before the increment decides the separator, so "; " stands between names
            // and not before the first.
            changed += (nChanged++ ? "; " : "") + label;
        } else if (r.change->kind == ChangeKind::added) {
            added += (nAdded++ ? "; " : "") + label;
        }
    }
    if (!any)
        return "";
    std::string text;
    if (nChanged)
        text += std::to_string(nChanged) + (nChanged == 1 ? " program changed: " : " programs changed: ") + changed;
    if (nAdded)
        text += (text.empty() ? "" : "\n") + std::to_string(nAdded) +
                (nAdded == 1 ? " new program: " : " new programs: ") + added;
    return text.empty() ? "no program changed" : text;
}

std::string resultTable(const std::vector<Row>& rows) {
    bool changes = false;
    // 7 is the length of the heading "machine", the least this column can be.
    std::size_t width = 7;
    for (const Row& r : rows) {
        changes = changes || r.change.has_value();
        width = std::max(width, rowLabel(r).size());
    }
    // Two passes put the new and changed rows first and keep the given order within both groups.
    // The pointers refer to the caller's rows, which are not altered here.
    std::vector<const Row*> order;
    for (const Row& r : rows)
        if (isNewOrChanged(r))
            order.push_back(&r);
    for (const Row& r : rows)
        if (!isNewOrChanged(r))
            order.push_back(&r);

    std::string table = pad("machine", width, false) + "  outcome        " + (changes ? "change     " : "") +
                        "bytes  seconds  file or detail\n";
    std::size_t saved = 0;
    for (const Row* row : order) {
        const Row& r = *row;
        const bool ok = r.outcome.kind == OutcomeKind::saved;
        saved += ok ? 1 : 0;
        // 13 fits the longest outcome words, "runtime-error" and "not-startable"; with the two
        // spaces it matches the 15 characters of the heading.
        table +=
            pad(rowLabel(r), width, false) + "  " + pad(std::string(outcomeWord(r.outcome.kind)), 13, false) + "  ";
        // Once one row has a change, every row gets the column, with "-" where there is no word,
        // so that the later columns stay in line.
        if (changes) {
            const std::string word = r.change ? std::string(changeWord(r.change->kind)) : std::string();
            table += pad(word.empty() ? std::string("-") : word, 9, false) + "  ";
        }
        table += pad(r.bytes < 0 ? std::string("-") : std::to_string(r.bytes), 6, true) + "  " +
                 pad(secondsText(r.seconds), 7, true) + "  " + (ok ? r.file : r.outcome.detail);
        if (ok && !r.outcome.detail.empty())
            table += " (" + r.outcome.detail + ")";
        else if (!ok && !r.file.empty())
            table += " (" + r.file + ")";
        if (r.change && r.change->kind == ChangeKind::changed)
            table += " (" + changeText(*r.change) + ")";
        table += "\n";
    }
    // Rows saved with line errors count as saved here too; their detail stands in brackets after
    // the file.
    table += std::to_string(saved) + " of " + std::to_string(rows.size()) + " saved\n";
    if (const std::string summary = changeSummary(rows); !summary.empty())
        table += summary + "\n";
    return table;
}

}  // namespace kfloor
