/*
 * Keeps a folder as a git repository by running the git program, and commits each night's programs
 * into it. openArchive comes first and yields the Archive, with absolute paths, that the other
 * calls take. archivePrograms asks lastGood for the committed version of each file, writes what
 * differs and makes one commit; pushArchive then sends HEAD on. All of them reach git through
 * runGit, whose GitRun tells a git that answered with an exit code from one that did not start or
 * was ended. Failures come back as one line of text, and what lasts between calls lives in the
 * repository.
 */
#include "floor/archive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "floor/child_process.h"
#include "floor/program_path.h"

namespace kfloor {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A git run that takes longer has hung (a push that waits for a password
// no one types, a lock that another git holds).
constexpr int gitBoundMs = 300000;
// The wait for the exit once the output has closed, and again after a forced end.
constexpr int gitEndMs = 5000;
// A stop request (Ctrl-C, SIGTERM) lets a running git finish a commit, which
// takes well under a second, but not wait on for a server.
constexpr int gitStopMs = 20000;

// With -text git leaves line endings alone; a conversion would make the stored bytes differ from
// the saved ones. The driver's name is written out here and must stay the same as diffDriver,
// which openArchive configures.
constexpr std::string_view attributesText =
    "# kfetch-floor: the machines' programs are bytes, kept as they came.\n"
    "# git log -p shows them as a hex dump through the diff driver kprog:\n"
    "#   git config diff.kprog.textconv \"od -A x -t x1z -v\"\n"
    "*.TXT -text diff=kprog\n";

// The .part pattern has to match the names that replaceFile makes. The leading slashes tie each
// entry to the archive's top folder.
constexpr std::string_view ignoreText =
    "# kfetch-floor: the report, the page and the folder that kfetch saves\n"
    "# into during a run are not history.\n"
    "/kfetch-floor.csv\n"
    "/index.html\n"
    "/.kfetch-floor-*.part\n"
    "/.incoming/\n";

constexpr std::string_view messageFile = "KFETCH_FLOOR_MSG";

// Git's reason usually stands last in its output: "hint\nfatal: no\n" gives "fatal: no". The end
// is trimmed first, or the closing newline would yield an empty line.
std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t nl = text.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return std::string(text);
}

// A git that did not run has its reason in problem; one that ran and refused has it in its output.
// With neither, the line ends at "failed".
std::string gitFailure(const Archive& a, std::string_view what, const GitRun& run) {
    const std::string why = !run.ran ? run.problem : lastLine(run.output);
    return "git " + std::string(what) + " in " + a.folder + " failed" + (why.empty() ? "" : ": " + why);
}

// Binary, so that no line ending is changed on Windows. When the file cannot be opened, bytes
// keeps its old value.
bool readWhole(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

bool replaceFile(const fs::path& path, std::string_view bytes) {
    // In the same folder as the target, so that the rename stays within one file system. A.TXT is
    // written as .kfetch-floor-A.TXT.part first.
    const fs::path part = path.parent_path() / (".kfetch-floor-" + path.filename().string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushed before the check, so that a full disk shows here and not in the destructor,
        // which reports nothing. The block then closes the file before the rename, as Windows may
        // refuse to rename an open one.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return false;
    }
    return true;
}

// Collects the output while git runs, since a child whose pipe is full would block, and asks for
// the exit only once the output has closed. Every way out without an exit code leaves ran false
// and a problem set.
GitRun runGit(const Archive& a, const std::vector<std::string>& args) {
    GitRun run;
    Started started = startChild(a.git, args, a.folder);
    if (!started.child) {
        run.problem = a.git + ": " + started.reason;
        return run;
    }
    Child& child = *started.child;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(gitBoundMs);
    bool closed = false;
    bool stopping = false;
    while (!closed) {
        // Worked out anew each turn: the limit holds for the whole run, not for each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        // Once a stop was asked for, waitOutput no longer waits: the output
        // is taken as it comes, for a short while more.
        const Waited waited = waitOutput(child, run.output, stopping ? 0 : static_cast<int>(left));
        closed = waited == Waited::closed;
        if (waited == Waited::timeout && !stopping)
            break;
        // Only the first interruption moves the limit, and only nearer: with 10 s left of the 300,
        // a stop keeps the 10 s and does not extend them to 20.
        if (waited == Waited::interrupted && !stopping) {
            stopping = true;
            until = std::min(until, Clock::now() + std::chrono::milliseconds(gitStopMs));
        }
        // While stopping, waitOutput returns at once, so this pause keeps the loop from spinning.
        // After output there is none, as more may be ready.
        if (stopping && waited != Waited::output && !closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closed output does not yet mean an ended process, so the exit gets a short wait of its own.
    std::optional<ExitStatus> exit = closed ? waitExit(child, gitEndMs) : std::nullopt;
    if (!exit) {
        forceEnd(child);
        // Waits for the ended child too; its status no longer matters, as the run counts as
        // failed.
        waitExit(child, gitEndMs);
        run.problem = closed ? "git did not end"
                             : "git did not end within " + std::to_string((stopping ? gitStopMs : gitBoundMs) / 1000) +
                                   " s" + (stopping ? " of the stop" : "") + " and was ended";
        return run;
    }
    // When a signal ended git, exit->code holds the signal's number, so it goes into problem and
    // not into code.
    run.ran = !exit->bySignal;
    run.code = exit->bySignal ? -1 : exit->code;
    if (exit->bySignal)
        run.problem = "git ended by signal " + std::to_string(exit->code);
    return run;
}

OpenedArchive openArchive(const std::string& folder, std::string_view branch) {
    OpenedArchive opened;
    std::error_code ec;
    Archive& a = opened.archive;
    // Made absolute first, as runGit starts git with this folder as its own.
    a.folder = fs::absolute(fs::path(folder), ec).lexically_normal().string();
    a.git = findOnPath("git");
    if (a.git.empty()) {
        opened.error = "the archive " + folder +
                       " needs the git program, and git is not on PATH (Debian: apt install git; Windows: Git "
                       "for Windows)";
        return opened;
    }
    // The folder is looked for first because create_directories also returns false, without an
    // error, when there was nothing to make.
    if (!fs::is_directory(a.folder, ec) && !fs::create_directories(a.folder, ec)) {
        opened.error = "the archive folder " + folder + " cannot be made: " + ec.message();
        return opened;
    }
    const fs::path root(a.folder);
    if (!fs::exists(root / ".git", ec)) {
        // branch counts only for a new repository; one that is there already keeps its own.
        const GitRun init = runGit(a, {"init", "-q", "-b", std::string(branch)});
        if (!init.ran || init.code != 0) {
            opened.error = gitFailure(a, "init", init);
            return opened;
        }
    }
    for (const auto& [name, text] : {std::pair{std::string_view(".gitattributes"), attributesText},
                                     std::pair{std::string_view(".gitignore"), ignoreText}}) {
        std::string now;
        // A file that already holds this text is left alone. A changed text above thus reaches an
        // existing archive at its next opening.
        if (readWhole(root / name, now) && now == text)
            continue;
        if (!replaceFile(root / name, text)) {
            opened.error = "the archive's " + std::string(name) + " in " + a.folder + " cannot be written";
            return opened;
        }
        // Only staged here: it goes in with the next commit of archivePrograms, which commits the
        // whole index.
        const GitRun add = runGit(a, {"add", "--", std::string(name)});
        if (!add.ran || add.code != 0) {
            opened.error = gitFailure(a, "add " + std::string(name), add);
            return opened;
        }
    }
    // Git takes a driver's command only from its configuration, not from .gitattributes, so it is
    // set at each opening.
    const std::string textconvKey = "diff." + std::string(diffDriver) + ".textconv";
    const GitRun textconv = runGit(a, {"config", "--local", textconvKey, std::string(diffTextconv)});
    if (!textconv.ran || textconv.code != 0) {
        opened.error = gitFailure(a, "config " + textconvKey, textconv);
        return opened;
    }
    // A floor PC's git often knows no user; the commits then name kfetch-floor.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"user.name", "kfetch-floor"},
                                     std::pair<std::string, std::string>{"user.email", "kfetch-floor@localhost"}}) {
        // Asked without --local, so a name set for the user or the machine is found too and wins.
        // An empty value counts as none.
        const GitRun known = runGit(a, {"config", "--get", key});
        if (known.ran && known.code == 0 && !trimmed(known.output).empty())
            continue;
        const GitRun set = runGit(a, {"config", "--local", key, value});
        if (!set.ran || set.code != 0) {
            opened.error = gitFailure(a, "config " + key, set);
            return opened;
        }
    }
    return opened;
}

// Reads the committed version, not the file in the folder. Without an error, a missing program
// means one of three things: no commit yet, none that holds the file, or a last one that removed
// it.
LastGood lastGood(const Archive& a, const std::string& file) {
    LastGood last;
    // The -- keeps the file name from being read as a revision.
    const GitRun log = runGit(a, {"log", "-1", "--format=%cI", "HEAD", "--", file});
    if (!log.ran || log.code != 0) {
        // A repository with no commit yet holds no version of anything.
        const GitRun head = runGit(a, {"rev-parse", "-q", "--verify", "HEAD"});
        // Exit code 1 is the quiet answer of --verify that HEAD names no commit. Anything else is
        // a real failure, reported with what log said.
        if (head.ran && head.code == 1)
            return last;
        last.error = gitFailure(a, "log " + file, log);
        return last;
    }
    last.date = trimmed(log.output);
    if (last.date.empty())
        return last;  // no commit holds the file
    const GitRun blob = runGit(a, {"cat-file", "blob", "HEAD:" + file});
    if (!blob.ran || blob.code != 0) {
        // Its last commit removed it: a new program again.
        const GitRun inHead = runGit(a, {"ls-tree", "--name-only", "HEAD", "--", file});
        // ls-tree succeeds and prints nothing for a path that HEAD lacks, which tells a removed
        // file from a blob that cannot be read.
        if (inHead.ran && inHead.code == 0 && trimmed(inHead.output).empty()) {
            last.date.clear();
            return last;
        }
        last.error = gitFailure(a, "cat-file " + file, blob);
        return last;
    }
    // Not trimmed, unlike the date: closing newlines and spaces belong to the program.
    last.program = blob.output;
    return last;
}

// Compares with what is committed, so a file that an earlier run wrote but failed to commit still
// counts as new or changed. A git failure or a file that cannot be written ends the call; a saved
// file that cannot be read costs only its own machine.
ArchiveResult archivePrograms(const Archive& a, const std::vector<Tonight>& tonight, std::string_view when,
                              std::string_view floorFile) {
    ArchiveResult result;
    std::vector<std::string> toAdd;
    std::string floorNote;
    if (!floorFile.empty()) {
        const std::string name(floorCopyName);
        const LastGood last = lastGood(a, name);
        if (!last.error.empty()) {
            result.error = last.error;
            return result;
        }
        // The first test must come first, as it guards the dereference.
        if (!last.program || *last.program != floorFile) {
            if (!replaceFile(fs::path(a.folder) / name, floorFile)) {
                result.error = "the archive's file " + (fs::path(a.folder) / name).string() + " cannot be written";
                return result;
            }
            toAdd.push_back(name);
            result.floorChanged = true;
            floorNote = "The floor file (" + name + ") " + (last.program ? "changed" : "is new") + ".\n";
        }
    }
    for (const Tonight& t : tonight) {
        ArchivedMachine m;
        m.name = t.name;
        m.file = archiveFileName(t.name);
        m.reason = t.reason;
        const LastGood last = lastGood(a, m.file);
        if (!last.error.empty()) {
            result.error = last.error;
            return result;
        }
        std::string program;
        // Recorded as not saved with this reason, and the loop goes on with the next machine.
        if (!t.savedFile.empty() && !readWhole(t.savedFile, program)) {
            m.reason = "its saved file " + t.savedFile + " cannot be read";
            m.change.kind = ChangeKind::notSaved;
            m.change.comparedDate = last.date;
            result.machines.push_back(std::move(m));
            continue;
        }
        if (t.savedFile.empty()) {
            m.change.kind = ChangeKind::notSaved;
            if (last.program)
                m.change.sizeBefore = static_cast<long long>(last.program->size());
        } else {
            m.change = compareProgram(last.program, program);
        }
        m.change.comparedDate = last.date;
        // Only these two kinds touch the folder; the others keep the committed file.
        if (m.change.kind == ChangeKind::added || m.change.kind == ChangeKind::changed) {
            if (!replaceFile(fs::path(a.folder) / m.file, program)) {
                result.error = "the archive's file " + (fs::path(a.folder) / m.file).string() + " cannot be written";
                return result;
            }
            toAdd.push_back(m.file);
        }
        result.machines.push_back(std::move(m));
    }
    // Nothing to add means no commit, since git commit fails on an unchanged tree; commit stays
    // empty to say so.
    if (toAdd.empty())
        return result;

    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), toAdd.begin(), toAdd.end());
    const GitRun added = runGit(a, add);
    if (!added.ran || added.code != 0) {
        result.error = gitFailure(a, "add", added);
        return result;
    }
    // Kept inside .git, where it cannot show up as an untracked file. A message with a line for
    // each machine could also outgrow a command line.
    const fs::path message = fs::path(a.folder) / ".git" / messageFile;
    if (!replaceFile(message, commitMessage(result.machines, when) + floorNote)) {
        result.error = "the commit message " + message.string() + " cannot be written";
        return result;
    }
    const GitRun commit = runGit(a, {"commit", "-q", "--no-verify", "-F", message.string()});
    std::error_code ec;
    // Removed whether or not the commit succeeded.
    fs::remove(message, ec);
    if (!commit.ran || commit.code != 0) {
        result.error = gitFailure(a, "commit", commit);
        return result;
    }
    const GitRun head = runGit(a, {"rev-parse", "HEAD"});
    // The commit exists by now, so if its id cannot be read the word HEAD stands in: an empty
    // string would mean that nothing changed.
    result.commit = head.ran && head.code == 0 ? trimmed(head.output) : std::string("HEAD");
    return result;
}

std::string pushArchive(const Archive& a, const std::string& remote) {
    // Pushes the current branch to the one of the same name on the remote.
    const GitRun push = runGit(a, {"push", "-q", remote, "HEAD"});
    if (push.ran && push.code == 0)
        return "";
    return gitFailure(a, "push to " + remote, push);
}

}  // namespace kfloor
