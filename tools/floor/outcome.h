// What kfetch says in plain mode (its standard output and error on one pipe),
// read as it comes: the prompts to answer, whether the machine has answered,
// and at the end what became of the run.  kfetch's own texts ("Saving",
// the prompts, the connect line, the run-time error line) are fixed; the
// messages come from its message file and may be in any wording, so a
// message is known by its first line only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfloor {

inline constexpr std::string_view savingText = "Saving";
inline constexpr std::string_view spacePromptText = "Press space button.....";
inline constexpr std::string_view pagePromptText = "press space button to continue or esc to exit";
inline constexpr std::string_view keyPromptText = "Press a key to continue";
inline constexpr std::string_view connectText = "Kapcsol\u00f3d\u00e1s a k\u00f6t\u00f6g\u00e9phez >>>>";
inline constexpr std::string_view closingBannerText = "kfetch finished.";
// kfetch's own line on standard error when bytes came after the end of the
// transfer, while it still held the line: the program was cut.
inline constexpr std::string_view incompleteLead = "kfetch: incomplete: ";

enum class Prompt {
    space,  // "Press space button.....": the program was saved
    page,   // a message's next page
    key,    // a message or notice waits for a key
};

struct Transcript {
    std::string text;         // everything kfetch wrote so far
    std::size_t scanned = 0;  // prompts before this point were taken
    bool answered = false;    // "Saving": the machine gave its ready byte
    bool saved = false;       // the space prompt came
    unsigned prompts = 0;     // prompts taken so far
};

// Adds output to the transcript and gives the prompts that it completed,
// in order; each prompt is given once.
std::vector<Prompt> takeOutput(Transcript& transcript, std::string_view output);

enum class OutcomeKind {
    saved,
    noAnswer,      // the machine did not answer in time; cancelled with a key
    message,       // kfetch showed a message (its first line is the detail)
    runtimeError,  // kfetch ended by a run-time error
    missing,       // no kfetch at the path
    notStartable,  // kfetch could not be started
    failed,        // kfetch ended without a result (killed, or would not end)
    interrupted,   // kfetch-floor itself was stopped while kfetch ran
    incomplete,    // bytes came after the transfer ended: the program was cut
};

// The word in the report: saved, no-answer, message, runtime-error,
// missing, not-startable, failed, interrupted, incomplete.
std::string_view outcomeWord(OutcomeKind kind);

// How the kfetch process ended.
struct ExitStatus {
    bool bySignal = false;
    int code = 0;  // the exit code, or the signal number
};

struct RunFacts {
    bool cancelled = false;  // the answer timeout sent the cancelling key
    unsigned answerTimeoutS = 0;
    unsigned transferBoundS = 0;  // not 0: cancelled after "Saving", at this bound
    bool interrupted = false;     // kfetch-floor was asked to stop
    bool forced = false;          // kfetch did not end and was ended
    std::optional<ExitStatus> exit;
    bool fileThere = false;   // the output file exists after the run
    bool folderGone = false;  // the --into folder is no longer there
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::failed;
    std::string detail;
    bool clean = true;  // false: saved, but the line showed errors
};

// A run-time error line: "Dremo runtime error 2 (File not found) at
// 0000:1A2B." or the platform's own "Runtime error 216 at 0000:0000.".
struct RuntimeError {
    int number = 0;
    std::string text;  // empty when the line has none
};
std::optional<RuntimeError> findRuntimeError(std::string_view text);

// The first line of what kfetch showed beyond its fixed texts, or empty.
std::string firstMessageLine(std::string_view text);

// The line errors of kfetch's summary line on standard error ("kfetch:
// COM1: 9600 8N1 /dev/ttyS0: 2000 bytes received in 3.1 s, line errors: 2
// parity"): "2 parity", or empty when it says none or there is no such line.
std::string lineErrorsOf(std::string_view text);

// What follows kfetch's "kfetch: incomplete: " on its line, when it came
// (at a line's start, or after screen output that had not ended its line).
std::optional<std::string> incompleteLine(std::string_view text);

Outcome classifyRun(const Transcript& transcript, const RunFacts& facts);

// The longest program kfetch keeps.
inline constexpr unsigned maxProgramBytes = 120000;

// Seconds after "Saving" by which a machine has sent the longest program
// kfetch keeps at this line speed (10 bits a byte), with the 2 s of silence
// that end it and a margin: a machine that answered but still sends after
// that is taken as stuck and cancelled.
unsigned transferBoundSeconds(unsigned bitsPerSecond);

}  // namespace kfloor
