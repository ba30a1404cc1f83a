// The process seam: kfetch as a child process with its standard input a
// pipe from kfetch-floor and its standard output and error one pipe back.
// Each host implements it (linux/child_process.cpp, windows/child_process.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floor/outcome.h"
#include "floor/settings_paths.h"

namespace kfloor {

struct Child;  // the host's running child
struct ChildDeleter {
    // Ends a child that still runs, waits for it and closes its pipes.
    void operator()(Child* child) const;
};
using ChildHandle = std::unique_ptr<Child, ChildDeleter>;

enum class StartFailure { none, missing, notStartable };

struct Started {
    ChildHandle child;  // null when the start failed
    StartFailure failure = StartFailure::none;
    std::string reason;       // why, for the report
    bool folderGone = false;  // the folder to run in is no longer there
};

// Starts program (an absolute path) with args in folder; the environment
// passes through, with the settings of `environment` in place of (or beside)
// those of the same name: one child's own platform settings, which no other
// child sees.  The child gets a process group of its own, so that the
// terminal's Ctrl-C reaches kfetch-floor alone, which ends the child in
// order; and it ends when kfetch-floor is gone, however that ended (Linux:
// a parent-death signal; Windows: a job object that kills on close).  Only
// the pipes are inherited.
Started startChild(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<Setting>& environment = {});

enum class Waited {
    output,  // output was appended
    closed,  // the child closed its output (it has ended, or is ending)
    timeout,
    interrupted,  // a stop request came (stopRequested() is true)
};

// Waits up to timeoutMs (negative: no limit) for output and appends it.
Waited waitOutput(Child& child, std::string& output, int timeoutMs);

// Keys to the child's standard input; a child that has gone is no error.
void sendKeys(const Child& child, std::string_view keys);

// Asks the child to end in order: SIGTERM on Linux; on Windows Ctrl-Break
// to its process group.
void askToEnd(Child& child);

// Ends the child at once: SIGKILL, or TerminateProcess.
void forceEnd(Child& child);

// How the child ended, once it has; nullopt when it still runs after timeoutMs.
std::optional<ExitStatus> waitExit(Child& child, int timeoutMs);

// The child's process id, for the log.
long childId(const Child& child);

}  // namespace kfloor
