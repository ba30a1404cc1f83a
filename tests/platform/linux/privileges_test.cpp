/*
 * Tests giving up the privileges of an installed program, first as a calculation and then for
 * real. The calculation is fed made-up credentials and its result compared with a table. The real
 * drop cannot be undone, so each case forks: the child takes on one kind of privileged start,
 * calls the code under test, probes what it can still do and sends a Report through a pipe, while
 * its error text goes to a file. The parent does the checking. The forking tests need root and are
 * skipped without it; the last one also needs an x86 processor.
 */
#include "platform/linux/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/direct_ports.h"
#include "support/fake_platform.h"

namespace {

using platform::Credentials;
using platform::Keep;

constexpr std::uint64_t bit(int capability) { return std::uint64_t{1} << capability; }
constexpr std::uint64_t rawIo = bit(CAP_SYS_RAWIO);
// Sets each bit from 0 to CAP_LAST_CAP; with 40 as the last one this is 2 to the power 41, less 1.
constexpr std::uint64_t allCapabilities = (std::uint64_t{1} << (CAP_LAST_CAP + 1)) - 1;
// These are capabilities 17, 1 and 7, giving 0x20082. All lie below 32, so enter can pass them in
// the first 32-bit word of capset.
constexpr std::uint64_t fileCaps = bit(CAP_SYS_RAWIO) | bit(CAP_DAC_OVERRIDE) | bit(CAP_SETUID);
constexpr unsigned realUserId = 1000;
constexpr unsigned otherUserId = 1001;

// The first entry of uid and gid is the real ID, the one the expected results carry in all three
// places.
Credentials credentials(std::array<unsigned, 3> uid, std::array<unsigned, 3> gid, std::uint64_t permitted,
                        std::uint64_t effective, std::uint64_t inheritable = 0) {
    Credentials c;
    c.uid = uid;
    c.gid = gid;
    c.permitted = permitted;
    c.effective = effective;
    c.inheritable = inheritable;
    return c;
}

std::string shown(const Credentials& c) {
    std::ostringstream text;
    text << "uid " << c.uid[0] << "/" << c.uid[1] << "/" << c.uid[2] << " gid " << c.gid[0] << "/" << c.gid[1] << "/"
         << c.gid[2] << std::hex << " permitted " << c.permitted << " effective " << c.effective << " inheritable "
         << c.inheritable;
    return text.str();
}

// ---- What is kept ------------------------------------------------------------

struct KeepCase {
    const char* start;
    Credentials now;
    Keep keep;
    Credentials expected;
};

TEST(PrivilegesToKeep, TheRealUserAndOnlyWhatTheModeNeeds) {
    const std::array<unsigned, 3> user{realUserId, realUserId, realUserId};
    const std::array<unsigned, 3> root{0, 0, 0};
    // Port access is kept, never granted: a start without CAP_SYS_RAWIO ends with none. What is
    // kept comes from the permitted set and is also made effective; with fileCaps permitted and
    // only CAP_SETUID effective, rawIo ends up in both. A real root keeps its other capabilities,
    // so CAP_CHOWN | rawIo becomes CAP_CHOWN. The inheritable set ends empty in each row.
    const KeepCase cases[] = {
        {"set-user-ID root", credentials({realUserId, 0, 0}, user, allCapabilities, allCapabilities), Keep::nothing,
         credentials(user, user, 0, 0)},
        {"set-user-ID root, port access", credentials({realUserId, 0, 0}, user, allCapabilities, allCapabilities),
         Keep::portAccess, credentials(user, user, rawIo, rawIo)},
        {"set-user-ID to another user", credentials({realUserId, otherUserId, otherUserId}, user, 0, 0), Keep::nothing,
         credentials(user, user, 0, 0)},
        {"set-group-ID", credentials(user, {realUserId, 0, 0}, 0, 0), Keep::portAccess, credentials(user, user, 0, 0)},
        {"file capabilities", credentials(user, user, fileCaps, fileCaps, fileCaps), Keep::nothing,
         credentials(user, user, 0, 0)},
        {"file capabilities, port access", credentials(user, user, fileCaps, bit(CAP_SETUID)), Keep::portAccess,
         credentials(user, user, rawIo, rawIo)},
        {"capabilities without port access", credentials(user, user, bit(CAP_DAC_OVERRIDE), 0), Keep::portAccess,
         credentials(user, user, 0, 0)},
        {"plain user", credentials(user, user, 0, 0), Keep::nothing, credentials(user, user, 0, 0)},
        {"root", credentials(root, root, allCapabilities, allCapabilities, allCapabilities), Keep::nothing,
         credentials(root, root, allCapabilities & ~rawIo, allCapabilities & ~rawIo)},
        {"root, port access", credentials(root, root, allCapabilities, allCapabilities), Keep::portAccess,
         credentials(root, root, allCapabilities, allCapabilities)},
        {"root with fewer capabilities", credentials(root, root, bit(CAP_CHOWN) | rawIo, rawIo), Keep::nothing,
         credentials(root, root, bit(CAP_CHOWN), bit(CAP_CHOWN))},
    };
    for (const KeepCase& k : cases) {
        const Credentials got = platform::privilegesToKeep(k.now, k.keep);
        EXPECT_EQ(got, k.expected) << k.start << ": " << shown(got);
    }
}

// ---- The drop, for real in a child process -------------------------------------

// How the child starts, made from root the way an install would make it.
enum class Start { setUserIdRoot, setGroupIdRoot, fileCapabilities, rootUnderSudo };

constexpr unsigned nobodyUserId = 65534;
constexpr gid_t startGroup = 12345;  // a supplementary group of the caller

// Groups go first and user IDs last, since a process that has left user ID 0 may no longer change
// its groups. Returns false at the first call that fails, which the tests take as a failed setup
// and not as a result of the drop.
bool enter(Start start) {
    const gid_t groups[] = {startGroup};
    if (::setgroups(1, groups) != 0)
        return false;
    switch (start) {
    case Start::setUserIdRoot:
        // Real ID nobody with effective and saved ID 0 is what running a set-user-ID root program
        // gives; the saved 0 is a way back that the drop must close too.
        return ::setresgid(nobodyUserId, nobodyUserId, nobodyUserId) == 0 && ::setresuid(nobodyUserId, 0, 0) == 0;
    case Start::setGroupIdRoot:
        return ::setresgid(nobodyUserId, 0, 0) == 0 && ::setresuid(nobodyUserId, nobodyUserId, nobodyUserId) == 0;
    case Start::fileCapabilities: {
        // Without PR_SET_KEEPCAPS the move of all user IDs away from 0 would empty the permitted
        // set, and capset below could not set fileCaps.
        if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setresgid(nobodyUserId, nobodyUserId, nobodyUserId) != 0 ||
            ::setresuid(nobodyUserId, nobodyUserId, nobodyUserId) != 0)
            return false;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        data[0].permitted = data[0].effective = data[0].inheritable = static_cast<std::uint32_t>(fileCaps);
        // The kernel leaves a file-capability start traceable by its user.
        return ::syscall(SYS_capset, &header, data) == 0 && ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
    }
    // The process stays real root; the SUDO_ variables are there to show that the drop does not
    // take its user from them.
    case Start::rootUnderSudo: return ::setenv("SUDO_UID", "65534", 1) == 0 && ::setenv("SUDO_GID", "65534", 1) == 0;
    }
    return false;
}

// setresuid fails with EPERM, as a security policy could make it.
bool refuseSetresuid() {
    // Loads the system call number; on setresuid the jump skips nothing and returns EPERM,
    // otherwise it skips one step and allows the call.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setresuid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

// Goes through the pipe as raw bytes, so its fields must stay trivially copyable: no strings or
// pointers.
struct Report {
    bool entered = false;
    int endStatus = -1;  // -1: dropPrivileges returned
    Credentials after{};
    int noNewPrivs = -1;
    int groupCount = -1;
    gid_t firstGroup = 0;
    bool regainedRoot = false;
    bool openedRootOnlyFile = false;
    int dumpable = -1;
};

struct Child {
    Report report;
    std::string stderrText;
};

// Forks; the child enters `start`, runs `drop` and reports what it is left with.
Child runInChild(Start start, const std::function<void()>& drop, const std::string& rootOnlyFile,
                 const std::string& errPath, bool failSetresuid = false) {
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        Report r;
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error is redirected while the child still has its full rights, and the filter
        // comes after enter because enter itself calls setresuid.
        r.entered = err >= 0 && ::dup2(err, 2) == 2 && enter(start) && (!failSetresuid || refuseSetresuid());
        if (r.entered) {
            // An ending run arrives as an exception here, so the child goes on to the probes below
            // either way.
            try {
                drop();
            } catch (const fake::ProcessEnded& ended) {
                r.endStatus = ended.status;
            }
            r.after = platform::currentCredentials();
            r.noNewPrivs = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
            gid_t groups[8];
            r.groupCount = ::getgroups(8, groups);
            r.firstGroup = r.groupCount > 0 ? groups[0] : 0;
            const int fd = ::open(rootOnlyFile.c_str(), O_RDONLY);
            r.openedRootOnlyFile = fd >= 0;
            r.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            // Comes last, as success would give back the rights that the credentials and the file
            // probe are meant to find gone.
            r.regainedRoot = ::setuid(0) == 0;
        }
        (void)!::write(channel[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(channel[1]);
    Child child;
    // The parent has closed its own write end, so a child that dies before writing gives end of
    // file here, not a hang, and the empty report shows as entered false.
    if (pid < 0 || ::read(channel[0], &child.report, sizeof child.report) != sizeof child.report)
        child.report = {};
    ::close(channel[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    std::ifstream in(errPath);
    std::getline(in, child.stderrText);
    return child;
}

class PrivilegeDrop : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the starts of an install are made from root in a child process";
        rootOnly = (fake.driveC / "root-only").string();
        std::ofstream(rootOnly) << "secret";
        // Only root or a holder of CAP_DAC_OVERRIDE can open this. fileCaps has that capability,
        // so the probe could succeed if the drop left it.
        ASSERT_EQ(::chmod(rootOnly.c_str(), 0600), 0);
        errPath = (fake.driveC / "stderr.txt").string();
        // Root may itself run with a reduced set, as in a container, so the root rows are measured
        // against this and not allCapabilities.
        full = platform::currentCredentials().permitted;
    }
    fake::FakePlatform fake;
    std::string rootOnly;
    std::string errPath;
    std::uint64_t full = 0;
};

struct DropCase {
    const char* name;
    Start start;
    Keep keep;
    unsigned user;          // all three user and group IDs after
    bool rootCapabilities;  // else none but `capabilities`
    std::uint64_t capabilities;
};

TEST_F(PrivilegeDrop, LeavesTheRealUserWithItsGroupsAndOnlyTheCapabilityKept) {
    const DropCase cases[] = {
        {"set-user-ID root", Start::setUserIdRoot, Keep::nothing, nobodyUserId, false, 0},
        {"set-user-ID root, port access", Start::setUserIdRoot, Keep::portAccess, nobodyUserId, false, rawIo},
        {"set-group-ID root", Start::setGroupIdRoot, Keep::nothing, nobodyUserId, false, 0},
        {"file capabilities", Start::fileCapabilities, Keep::nothing, nobodyUserId, false, 0},
        {"file capabilities, port access", Start::fileCapabilities, Keep::portAccess, nobodyUserId, false, rawIo},
        {"root under sudo", Start::rootUnderSudo, Keep::nothing, 0, true, 0},
        {"root under sudo, port access", Start::rootUnderSudo, Keep::portAccess, 0, true, 0},
    };
    for (const DropCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Child child = runInChild(
            k.start, [&] { platform::dropPrivileges(k.keep); }, rootOnly, errPath);
        const Report& r = child.report;
        ASSERT_TRUE(r.entered);
        EXPECT_EQ(r.endStatus, -1) << child.stderrText;
        const std::array<unsigned, 3> ids{k.user, k.user, k.user};
        EXPECT_EQ(r.after.uid, ids);
        EXPECT_EQ(r.after.gid, ids);
        const std::uint64_t expected =
            k.rootCapabilities ? (k.keep == Keep::portAccess ? full : full & ~rawIo) : k.capabilities;
        EXPECT_EQ(r.after.permitted, expected) << shown(r.after);
        EXPECT_EQ(r.after.effective, expected) << shown(r.after);
        EXPECT_EQ(r.after.inheritable, 0u) << shown(r.after);
        EXPECT_EQ(r.noNewPrivs, 1);
        EXPECT_EQ(r.groupCount, 1) << "the caller's groups stay";
        EXPECT_EQ(r.firstGroup, startGroup);
        EXPECT_EQ(r.openedRootOnlyFile, k.user == 0);
        EXPECT_EQ(r.regainedRoot, k.user == 0);
    }
}

TEST_F(PrivilegeDrop, AStepThatFailsEndsTheRunNamingIt) {
    // The last argument makes setresuid fail after the child has entered, so the run must stop
    // with status 1 rather than go on as root.
    const Child child = runInChild(
        Start::setUserIdRoot, [] { platform::dropPrivileges(Keep::nothing); }, rootOnly, errPath, true);
    ASSERT_TRUE(child.report.entered);
    EXPECT_EQ(child.report.endStatus, 1);
    EXPECT_EQ(child.stderrText, "kfetch: cannot give up privileges: setresuid: Operation not permitted");
}

// Stands for ioperm; no port instruction is ever used here.
int grantedPorts = 0;
int grantPorts(unsigned long, unsigned long count, int) {
    grantedPorts = static_cast<int>(count);
    return 0;
}

TEST_F(PrivilegeDrop, DirectAccessKeepsThePortsButNoCapabilityAndCannotBeTraced) {
#if defined(__x86_64__) || defined(__i386__)
    for (Start start : {Start::setUserIdRoot, Start::fileCapabilities}) {
        SCOPED_TRACE(start == Start::setUserIdRoot ? "set-user-ID root" : "file capabilities");
        const Child child = runInChild(
            start,
            [] {
                platform::dropPrivileges(Keep::portAccess);
                grantedPorts = 0;
                const auto ports = platform::makeDirectPorts(grantPorts);
                // grantedPorts changes only in the child's memory, so the count is checked here;
                // -2 reaches endStatus, where -1 means a normal return.
                if (grantedPorts != 0x400)
                    throw fake::ProcessEnded{-2};
            },
            rootOnly, errPath);
        const Report& r = child.report;
        ASSERT_TRUE(r.entered);
        EXPECT_EQ(r.endStatus, -1) << child.stderrText;
        EXPECT_EQ(r.after.uid, (std::array<unsigned, 3>{nobodyUserId, nobodyUserId, nobodyUserId}));
        // CAP_SYS_RAWIO outlasts the drop for asking for the ports, and must be gone once
        // makeDirectPorts returns.
        EXPECT_EQ(r.after.permitted, 0u) << shown(r.after);
        EXPECT_EQ(r.after.effective, 0u) << shown(r.after);
        // The file-capability start sets this to 1 in enter, so the 0 comes from the calls under
        // test.
        EXPECT_EQ(r.dumpable, 0) << "the port permission must not be the user's through a tracer";
        EXPECT_FALSE(r.openedRootOnlyFile);
    }
#else
    GTEST_SKIP() << "no port instructions on this processor";
#endif
}

}  // namespace
