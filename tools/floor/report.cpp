#include "floor/report.h"

#include <algorithm>
#include <cmath>

namespace kfloor {

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string secondsText(double seconds)
{
    const long long tenths = std::llround(std::max(seconds, 0.0) * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string csvRow(const Row& r)
{
    const std::vector<std::string> fields = {
        r.time, r.port, r.speed, r.box, r.machine, std::string(outcomeWord(r.outcome.kind)),
        r.bytes < 0 ? std::string() : std::to_string(r.bytes), secondsText(r.seconds), r.file,
        r.outcome.detail};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0)
            line += ',';
        line += csvField(fields[i]);
    }
    return line;
}

std::string resultLine(const Row& r)
{
    std::string line = r.machine + ": ";
    switch (r.outcome.kind) {
    case OutcomeKind::saved:
        line += "saved " + std::to_string(r.bytes) + " bytes in " + secondsText(r.seconds) + " s as " + r.file;
        return r.outcome.detail.empty() ? line : line + " (" + r.outcome.detail + ")";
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

std::string resultTable(const std::vector<Row>& rows)
{
    auto pad = [](std::string s, std::size_t width, bool right) {
        if (s.size() >= width)
            return s;
        return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
    };
    std::string table = "machine  outcome        bytes  seconds  file or detail\n";
    std::size_t saved = 0;
    for (const Row& r : rows) {
        const bool ok = r.outcome.kind == OutcomeKind::saved;
        saved += ok ? 1 : 0;
        table += pad(r.machine, 7, false) + "  " + pad(std::string(outcomeWord(r.outcome.kind)), 13, false) +
                 "  " + pad(r.bytes < 0 ? std::string("-") : std::to_string(r.bytes), 6, true) + "  " +
                 pad(secondsText(r.seconds), 7, true) + "  " + (ok ? r.file : r.outcome.detail);
        if (ok && !r.outcome.detail.empty())
            table += " (" + r.outcome.detail + ")";
        else if (!ok && !r.file.empty())
            table += " (" + r.file + ")";
        table += "\n";
    }
    table += std::to_string(saved) + " of " + std::to_string(rows.size()) + " saved\n";
    return table;
}

}  // namespace kfloor
