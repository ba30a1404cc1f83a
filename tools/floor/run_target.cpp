/*
 * Runs kfetch once for one target and returns the Row that reports it. runTarget claims a free
 * file name, starts the child in the folder, and then loops: it feeds output to takeOutput,
 * answers prompts with a key, and sends the same key to cancel when a deadline passes. After the
 * loop it makes sure the child has ended, reads what output is left, and only then looks at the
 * file and lets classifyRun judge the transcript and the facts. Failures before the start return
 * early with a Row that has no file.
 */
#include "floor/run_target.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "floor/child_process.h"
#include "floor/host_files.h"
#include "floor/host_services.h"
#include "floor/name_pattern.h"
#include "floor/settings_paths.h"

namespace kfloor {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Only A to Z are changed; other bytes, such as those of accented letters, must match exactly.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int msUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // The cast drops part of a millisecond, so one is added: with 4.7 ms left the wait is 5, not
    // 4. Otherwise the wait could end just before the deadline, and the loop would find nothing
    // due.
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Ends the child in order, or outright after the bound (forced).
std::optional<ExitStatus> endChild(Child& child, bool& forced) {
    // Both waits are bounded, so the result can still be empty after a forced end. forced is only
    // ever set here, never cleared.
    askToEnd(child);
    if (auto exit = waitExit(child, endAfterAskMs))
        return exit;
    forced = true;
    forceEnd(child);
    return waitExit(child, endAfterAskMs);
}

// What the row says of a file left by a run that did not save.
std::string keptFileNote(OutcomeKind kind, const RunFacts& facts) {
    // Kind is tested first: a cut program is known to be incomplete, however kfetch ended.
    if (kind == OutcomeKind::incomplete)
        return "; the file is kept for inspection";
    if (facts.forced || (facts.exit && facts.exit->bySignal))
        return "; the file it left is kept, not proven whole";
    return "; kfetch ended in order and left the file (it removes a file it had not finished); kept";
}

}  // namespace

unsigned settleMsOf(const Options& o, Target target) {
    // Machine 0 is a line without a switch box, so there is nothing to settle.
    if (target.machine == 0)
        return 0;
    // The option must be decimal by now, as std::stoul throws on text that holds no number.
    return o.settleMs.empty() ? defaultSettleMs : static_cast<unsigned>(std::stoul(o.settleMs));
}

bool nameTaken(const std::string& folder, const std::string& name) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still takes the name.
    if (fs::exists(fs::symlink_status(fs::path(folder) / name, ec)))
        return true;
    // The second look ignores case: "m3.txt" takes the name "M3.TXT" even on a file system that
    // would hold both.
    const std::string wanted = lower(name);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == wanted)
            return true;
    return false;
}

std::vector<std::string> kfetchArguments(const Options& o, Target target, const std::string& name) {
    std::vector<std::string> args = {name, o.port, o.speed};
    // The arguments go by position, so the box, the machine and the settling time are given
    // together or not at all. An empty settling time is left out, and kfetch uses its own.
    if (target.machine != 0) {
        args.push_back(o.box);
        args.push_back(targetName(target));
        if (!o.settleMs.empty())
            args.push_back(o.settleMs);
    }
    return args;
}

Row runTarget(const Options& o, Target target, const std::string& kfetch, const std::string& folder, bool traced,
              const TargetPlace& place) {
    Row row;
    const LocalTime t = localTimeNow();
    row.time = std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day) + "T" + twoDigits(t.hour) +
               ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
    // rowPort changes only what is reported and used in the file name; kfetch itself is given
    // o.port.
    row.port = place.rowPort.empty() ? o.port : place.rowPort;
    row.name = place.name;
    row.speed = o.speed;
    row.box = target.machine != 0 ? o.box : std::string();
    row.machine = targetName(target);

    NameFields fields;
    fields.port = row.port.substr(0, row.port.find(':'));
    fields.machine = !place.machineField.empty() ? place.machineField
                     : target.machine != 0       ? targetName(target)
                                                 : fields.port;
    // 24 December 2026 at 02:03:04 gives the date 20261224 and the time 020304, free of the colons
    // that row.time has.
    fields.date = std::to_string(t.year) + twoDigits(t.month) + twoDigits(t.day);
    fields.time = twoDigits(t.hour) + twoDigits(t.minute) + twoDigits(t.second);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        row.outcome = {OutcomeKind::failed, "the folder of --into (" + folder + ") is gone; kfetch was not started"};
        return row;
    }
    // The name is claimed first and then checked, so that two runs into one
    // folder never take the same one; the claim is held until kfetch ends.
    ClaimHandle claim;
    const std::string name = freeName(expandNamePattern(o.namePattern, fields), [&](const std::string& n) {
        Claimed claimed = claimName(folder, n);
        claim = std::move(claimed.claim);
        const bool taken = claimed.heldElsewhere || nameTaken(folder, n);
        // A refused name gives up its claim at once, so only the name finally chosen stays
        // claimed.
        if (taken)
            claim.reset();
        return taken;
    });
    const fs::path file = fs::path(folder) / name;
    // A copy, since the trace path belongs to this run's file name and must not reach the shared
    // place.
    std::vector<Setting> environment = place.environment;
    if (traced)
        environment.push_back({traceSetting, tracePathFor(folder, name)});

    const Clock::time_point start = Clock::now();
    Started started = startChild(kfetch, kfetchArguments(o, target, name), folder, environment);
    // Tested before the general failure, so that a lost folder is not blamed on the kfetch
    // program.
    if (!started.child && started.folderGone) {
        row.outcome = {OutcomeKind::failed, "the folder of --into (" + folder + ") is gone; kfetch was not started"};
        return row;
    }
    if (!started.child) {
        row.outcome.kind = started.failure == StartFailure::missing ? OutcomeKind::missing : OutcomeKind::notStartable;
        row.outcome.detail = kfetch + ": " + started.reason;
        return row;
    }
    Child& child = *started.child;

    Transcript transcript;
    RunFacts facts;
    facts.answerTimeoutS = o.answerTimeoutS;
    // Counted from the wake-up, which follows the switch box's settling.
    const Clock::time_point answerBy =
        start + std::chrono::milliseconds(settleMsOf(o, target)) + std::chrono::seconds(o.answerTimeoutS);
    std::optional<Clock::time_point> endBy;       // set once a key was sent
    std::optional<Clock::time_point> transferBy;  // set once the machine answered
    const unsigned transferBoundS = transferBoundSeconds(static_cast<unsigned>(std::stoul(o.speed)));
    Clock::time_point savedAt = start;
    bool closed = false;

    while (!closed) {
        // A prompt also ends the wait: kfetch then has something to say and the endBy deadline
        // takes over.
        const bool waitingForMachine = !transcript.answered && transcript.prompts == 0 && !facts.cancelled;
        if (transcript.answered && !transferBy)
            transferBy = Clock::now() + std::chrono::seconds(transferBoundS);
        const bool transferring = transferBy && transcript.prompts == 0 && !facts.cancelled;
        // One of the three deadlines applies in each round. Without endBy no prompt has come and
        // no cancel was sent, so the run is either still waiting for the machine or transferring.
        int timeout = -1;
        if (endBy)
            timeout = msUntil(*endBy);
        else if (waitingForMachine)
            timeout = msUntil(answerBy);
        else if (transferring)
            timeout = msUntil(*transferBy);
        std::string output;
        const Waited waited = waitOutput(child, output, timeout);
        if (waited == Waited::interrupted) {
            facts.interrupted = true;
            break;
        }
        closed = waited == Waited::closed;
        for (Prompt prompt : takeOutput(transcript, output)) {
            if (prompt == Prompt::space)
                savedAt = Clock::now();
            sendKeys(child, answerKey);
            // Each prompt renews the time allowed, so a message of several pages is not ended
            // halfway through.
            endBy = Clock::now() + std::chrono::milliseconds(endAfterKeyMs);
        }
        // Deadlines are judged only after a wait that brought nothing; output is always taken in
        // first.
        if (closed || waited != Waited::timeout)
            continue;
        if (endBy && Clock::now() >= *endBy) {
            facts.forced = true;
            break;
        }
        const bool late =
            (waitingForMachine && Clock::now() >= answerBy) || (transferring && Clock::now() >= *transferBy);
        // The key asks kfetch to give up by itself. endBy then bounds how long that may take, and
        // the next round that finds it past forces the end.
        if (late) {
            sendKeys(child, answerKey);
            facts.cancelled = true;
            facts.transferBoundS = transferring ? transferBoundS : 0;
            endBy = Clock::now() + std::chrono::milliseconds(endAfterKeyMs);
        }
    }

    // A closed pipe does not prove that the process is gone, so its exit is awaited. If it does
    // not come, the run counts as forced and endChild follows.
    if (closed) {
        facts.exit = waitExit(child, endAfterKeyMs);
        facts.forced = !facts.exit.has_value();
    }
    if (!facts.exit)
        facts.exit = endChild(child, facts.forced);
    // What it wrote while it ended (the switch box released, its last lines).
    for (std::string rest; waitOutput(child, rest, 0) == Waited::output; rest.clear())
        takeOutput(transcript, rest);
    const Clock::time_point end = Clock::now();

    facts.fileThere = fs::is_regular_file(fs::symlink_status(file, ec));
    facts.folderGone = !fs::is_directory(folder, ec);
    row.outcome = classifyRun(transcript, facts);
    // A saved run is timed to its space prompt, which leaves out the time kfetch took to end.
    row.seconds = secondsBetween(start, row.outcome.kind == OutcomeKind::saved ? savedAt : end);
    if (!facts.fileThere)
        return row;
    // The name was free and claimed at the start, so a file there is this
    // run's; it is never removed (kfetch removes a file it had not finished)
    // and always listed.
    row.bytes = static_cast<long long>(fs::file_size(file, ec));
    row.file = file.string();
    if (row.outcome.kind == OutcomeKind::saved)
        return row;
    // Added after classifyRun, which knows that a file is there but not what to say of one from a
    // run that did not save.
    row.outcome.detail += keptFileNote(row.outcome.kind, facts);
    return row;
}

}  // namespace kfloor
