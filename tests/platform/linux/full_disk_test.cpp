// A full disk while the program is saved, made with a file size limit in
// a child process (Linux: RLIMIT_FSIZE and fork).
#include "link/program_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "link/link_run.h"

namespace {

using linktest::laterPolls;
using linktest::LinkRun;
using linktest::programOf;

struct ChildRun {
    int status = -1;
    int completionTones = -1;
    std::string log;
};

// Runs the program in a child process whose files may not grow beyond
// `limit` bytes (SIGXFSZ ignored, so that writes fail with EFBIG instead).
ChildRun runWithFileSizeLimit(LinkRun& r, const std::string& tail, rlim_t limit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        ::getrlimit(RLIMIT_FSIZE, &fileSize);
        fileSize.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        const int status = r.run(tail);
        const std::string report = std::to_string(status) + "\n" +
                                   std::to_string(linktest::completionTonesPlayed(r.fake.events)) + "\n" + r.fake.log;
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);

    ChildRun result;
    const auto first = report.find('\n');
    const auto second = report.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return result;
    result.status = std::stoi(report.substr(0, first));
    result.completionTones = std::stoi(report.substr(first + 1, second - first - 1));
    result.log = report.substr(second + 1);
    return result;
}

// A full disk: failing writes (a long program) or a failing close (a short
// one still in the stream's buffer).  The run shows 19, removes the partial
// file, plays no completion tones and shows no prompt.
TEST(ProgramWriter, FullDiskGives19AndLeavesNoFile) {
    struct Case {
        const char* speed;
        std::size_t bytes;
        rlim_t limit;
    };
    const Case cases[] = {{"9600", 60000, 4096}, {"300", 3000, 2048}, {"9600", 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, limit " + std::to_string(c.limit));
        LinkRun r;
        r.machineSends(programOf(c.bytes));
        r.fake.typeKeyAfterPolls(' ', laterPolls);

        const ChildRun child = runWithFileSizeLimit(r, std::string("OUT.TXT COM1: ") + c.speed, c.limit);

        EXPECT_EQ(child.status, 1);
        EXPECT_TRUE(linktest::shown(child.log, 19)) << child.log;
        EXPECT_EQ(child.completionTones, 0);
        EXPECT_EQ(child.log.find(kfetch::spacePrompt), std::string::npos);
        EXPECT_NE(child.log.find(kfetch::closingBanner), std::string::npos);
        EXPECT_FALSE(r.fake.exists("OUT.TXT"));
    }
}

}  // namespace
