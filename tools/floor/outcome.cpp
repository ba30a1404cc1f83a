/*
 * Turns the text that kfetch writes into decisions. While a run lasts, takeOutput gathers the
 * pieces in a Transcript, returns the prompts they complete, and marks when the machine answered
 * and when the program was saved. After the run, classifyRun weighs that transcript against the
 * caller's RunFacts and gives one Outcome. The helpers in between pick single lines out of the
 * text: an error line, the summary line, or the first line that is none of kfetch's fixed ones.
 * The Transcript is the only state kept between calls, so each run needs its own.
 */
#include "floor/outcome.h"

#include <array>

#include "errors/run_error_texts.h"

namespace kfloor {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// substr clamps its length, so an s shorter than the prefix compares unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// "SSSS:OOOO." at the start of s.
bool errorAddress(std::string_view s) {
    // The size is tested first so that the indexing stays in range. "0000:1A2B." is the shortest
    // fit; text after the full stop is accepted, lower-case hex digits are not.
    if (s.size() < 10 || s[4] != ':' || s[9] != '.')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8})
        if (!isHex(s[i]))
            return false;
    return true;
}

// One line as a run-time error line, when it is one.
std::optional<RuntimeError> runtimeErrorLine(std::string_view line) {
    // The lead may stand anywhere in the line, since screen text can come before it. A failed step
    // goes on to the other lead with a fresh error.
    for (std::string_view lead : {std::string_view("Dremo runtime error "), std::string_view("Runtime error ")}) {
        const std::size_t at = line.find(lead);
        if (at == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(at + lead.size());
        RuntimeError error;
        std::size_t digits = 0;
        // At most four digits are read. A fifth would be left at the front of rest, where " (" or
        // " at " must stand, and the line is refused below.
        while (digits < rest.size() && digits < 4 && isDigit(rest[digits]))
            error.number = error.number * 10 + (rest[digits++] - '0');
        if (digits == 0)
            continue;
        rest.remove_prefix(digits);
        if (startsWith(rest, " (")) {
            // The last ") at " ends the text, so the text itself may hold brackets. For " (File
            // not found) at 0000:1A2B." close is 16: the text is the 14 characters from index 2,
            // and dropping 17 leaves " at 0000:1A2B.".
            const std::size_t close = rest.rfind(") at ");
            if (close == std::string_view::npos)
                continue;
            error.text = std::string(rest.substr(2, close - 2));
            rest.remove_prefix(close + 1);
        }
        // The " at " test must come first: substr(4) throws when rest has fewer than four
        // characters.
        if (!startsWith(rest, " at ") || !errorAddress(rest.substr(4)))
            continue;
        return error;
    }
    return std::nullopt;
}

constexpr std::string_view summaryErrorsLead = ", line errors: ";

// kfetch's summary line at the end of a plain run.
bool summaryLine(std::string_view line) {
    // All three marks are needed, because a host failure also starts with "kfetch: " and must
    // still count as a message in firstMessageLine.
    return startsWith(line, "kfetch: ") && line.find(" received in ") != std::string_view::npos &&
           line.find(summaryErrorsLead) != std::string_view::npos;
}

// Each line of text in turn, until f returns true; that line, or nullopt.
std::optional<std::string_view> findLine(std::string_view text, bool (*f)(std::string_view)) {
    // The line returned is a view into text, so it lives only as long as the caller's string.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        if (f(line))
            return line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Expects a trimmed line: the closing banner is compared whole, and a trailing '\r' would make it
// look like a message.
bool fixedLine(std::string_view line) {
    if (summaryLine(line) || startsWith(line, incompleteLead))
        return true;
    return startsWith(line, savingText) || line.find(spacePromptText) != std::string_view::npos ||
           line.find(pagePromptText) != std::string_view::npos || line.find(keyPromptText) != std::string_view::npos ||
           line == closingBannerText || runtimeErrorLine(line).has_value();
}

}  // namespace

std::vector<Prompt> takeOutput(Transcript& t, std::string_view output) {
    t.text += output;
    std::vector<Prompt> found;
    constexpr std::array<std::pair<std::string_view, Prompt>, 3> prompts = {{
        {spacePromptText, Prompt::space},
        {pagePromptText, Prompt::page},
        {keyPromptText, Prompt::key},
    }};
    // Each round takes the earliest prompt at or after scanned, so prompts come out in the order
    // they were written, not in the order of the table. A prompt split over two pieces is found
    // once its last piece has been added, because the search runs over the gathered text.
    for (;;) {
        std::size_t best = std::string::npos;
        std::size_t length = 0;
        Prompt which = Prompt::key;
        for (const auto& [text, prompt] : prompts) {
            const std::size_t at = t.text.find(text, t.scanned);
            if (at < best) {
                best = at;
                length = text.size();
                which = prompt;
            }
        }
        if (best == std::string::npos)
            break;
        // Moving past the whole prompt is what keeps it from being given again on the next call.
        t.scanned = best + length;
        ++t.prompts;
        if (which == Prompt::space)
            t.saved = true;
        found.push_back(which);
    }
    // Searched from the start each time until it is found, as the word may arrive in two pieces.
    // It counts at the start of the text, after a line end, or right after the ">>>>" of the still
    // open connect line; "Saving" in the middle of a message does not.
    if (!t.answered) {
        // "Saving" opens a line of its own once the ready byte has come.
        for (std::size_t at = t.text.find(savingText); at != std::string::npos; at = t.text.find(savingText, at + 1))
            if (at == 0 || t.text[at - 1] == '\n' || std::string_view(t.text).substr(0, at).ends_with(">>>>")) {
                t.answered = true;
                break;
            }
    }
    return found;
}

std::string_view outcomeWord(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::saved: return "saved";
    case OutcomeKind::noAnswer: return "no-answer";
    case OutcomeKind::message: return "message";
    case OutcomeKind::runtimeError: return "runtime-error";
    case OutcomeKind::missing: return "missing";
    case OutcomeKind::notStartable: return "not-startable";
    case OutcomeKind::failed: return "failed";
    case OutcomeKind::interrupted: return "interrupted";
    case OutcomeKind::incomplete: return "incomplete";
    }
    // Reached only by a value outside the enumeration.
    return "failed";
}

// Lines are not trimmed here: errorAddress looks at ten characters only, so a '\r' after the full
// stop does no harm.
std::optional<RuntimeError> findRuntimeError(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (auto error = runtimeErrorLine(text.substr(0, end)))
            return error;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string firstMessageLine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // The connect line stays open: a message may follow on it.
        if (const std::size_t c = line.find(connectText); c != std::string_view::npos)
            line = trim(line.substr(c + connectText.size()));
        if (!line.empty() && !fixedLine(line))
            return std::string(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return "";
}

std::string lineErrorsOf(std::string_view text) {
    const auto line = findLine(text, summaryLine);
    if (!line)
        return "";
    // findLine has trimmed the line, so "none" matches even when the line ended in "\r\n".
    const std::string_view errors = line->substr(line->rfind(summaryErrorsLead) + summaryErrorsLead.size());
    return errors == "none" ? std::string() : std::string(errors);
}

std::optional<std::string> incompleteLine(std::string_view text) {
    // Standard error shares the pipe with standard output, so the line may
    // follow a screen line that had not ended yet.
    const std::size_t at = text.find(incompleteLead);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(at + incompleteLead.size());
    return std::string(trim(rest.substr(0, rest.find('\n'))));
}

unsigned transferBoundSeconds(unsigned bitsPerSecond) {
    constexpr unsigned silenceAndMarginS = 60;
    // A speed of 0 counts as 1 to avoid dividing by zero. The division rounds up: 9600 gives 125 +
    // 60 = 185 s, and 115200 gives 10.4, so 11 + 60 = 71 s.
    const unsigned bps = bitsPerSecond == 0 ? 1 : bitsPerSecond;
    return (maxProgramBytes * 10 + bps - 1) / bps + silenceAndMarginS;
}

// The order of the tests is the rule: the first that fits decides. A cut transfer or a run-time
// error outweighs a saved file, and a saved file outweighs a stop, a timeout or a forced end that
// came later.
Outcome classifyRun(const Transcript& t, const RunFacts& f) {
    // Bytes after the end: whatever else kfetch said, the file is not whole.
    if (auto cut = incompleteLine(t.text))
        return {OutcomeKind::incomplete, *cut};
    if (auto error = findRuntimeError(t.text)) {
        std::string detail = "run-time error " + std::to_string(error->number);
        // The error line's own text is preferred; the table serves only numbers below 256, which
        // keeps the index within that bound.
        std::string text = error->text;
        if (text.empty() && error->number < 256)
            text = std::string(kfetch::runErrorTexts[static_cast<std::size_t>(error->number)]);
        detail += " (" + text + ")";
        // A host failure says what failed on a line of its own first.
        const std::string first = firstMessageLine(t.text);
        // The 8 is the length of "kfetch: ", which would only repeat the program's name inside the
        // detail.
        if (startsWith(first, "kfetch: "))
            detail += ": " + first.substr(8);
        return {OutcomeKind::runtimeError, detail};
    }
    if (t.saved && f.fileThere) {
        // The program may hold a wrong byte: saved, but not clean.
        const std::string errors = lineErrorsOf(t.text);
        if (!errors.empty())
            return {OutcomeKind::saved, "line errors: " + errors + "; the program may hold a wrong byte", false};
        return {OutcomeKind::saved, ""};
    }
    if (t.saved)
        return {OutcomeKind::failed, "kfetch saved the program, but no file is at the name now"};
    if (f.interrupted && f.forced)
        return {OutcomeKind::interrupted, "kfetch-floor was stopped; kfetch did not end in order and was ended"};
    if (f.interrupted)
        return {OutcomeKind::interrupted, "kfetch-floor was stopped; kfetch was ended"};
    // A bound other than 0 means that the machine had given its ready byte before the cancel; the
    // other cancel below is for one that never did.
    if (f.cancelled && f.transferBoundS != 0)
        return {OutcomeKind::noAnswer,
                "answered, but its program had not come in " + std::to_string(f.transferBoundS) + " s; cancelled"};
    if (f.cancelled)
        return {OutcomeKind::noAnswer, "no answer in " + std::to_string(f.answerTimeoutS) + " s; cancelled"};
    // kfetch's own account (message 19, say) follows from the folder's loss.
    if (f.folderGone)
        return {OutcomeKind::failed, "the folder of --into is gone"};
    std::string message = firstMessageLine(t.text);
    // A message explains the run only if kfetch ended by itself. After a signal or a forced end it
    // is added to the failure's detail further down instead.
    if (!message.empty() && !(f.exit && f.exit->bySignal) && !f.forced)
        return {OutcomeKind::message, message};
    std::string detail;
    if (f.forced)
        detail = "kfetch did not end and was ended";
    else if (f.exit && f.exit->bySignal)
        detail = "kfetch was ended by signal " + std::to_string(f.exit->code);
    else if (f.exit)
        detail = "kfetch ended with status " + std::to_string(f.exit->code) + " and no result";
    else
        detail = "kfetch ended without a result";
    if (!message.empty())
        detail += " after: " + message;
    return {OutcomeKind::failed, detail};
}

}  // namespace kfloor
