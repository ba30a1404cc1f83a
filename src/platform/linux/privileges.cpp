/*
 * Works out which identity and capabilities the process may keep, moves it there and verifies the
 * result by reading the credentials again. privilegesToKeep only computes the goal; dropPrivileges
 * makes the system calls, in an order that leaves each step the rights it needs. A failing step
 * ends the run, so a caller that gets control back runs with the reduced rights.
 */
#include "platform/linux/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/end/run_end.h"

namespace platform {

namespace {

constexpr int badSetting = 1;
// Ties the bit number written out in the header to the kernel's own constant at compile time.
static_assert(portAccessCapability == std::uint64_t{1} << CAP_SYS_RAWIO);

[[noreturn]] void refuse(std::string_view why) {
    deviceFailure("cannot give up privileges: " + std::string(why), badSetting);
}

[[noreturn]] void cannot(std::string_view step, int err) { refuse(std::string(step) + ": " + std::strerror(err)); }

std::uint64_t joined(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

void setCapabilities(const Credentials& goal) {
    // Version 3 passes each 64-bit set as two 32-bit halves, hence the two data elements:
    // capability 17 is bit 17 of data[0], capability 40 would be bit 8 of data[1]. The 0 stands
    // for the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int i = 0; i < 2; ++i) {
        data[i].permitted = static_cast<std::uint32_t>(goal.permitted >> (32 * i));
        data[i].effective = static_cast<std::uint32_t>(goal.effective >> (32 * i));
        data[i].inheritable = static_cast<std::uint32_t>(goal.inheritable >> (32 * i));
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        cannot("capset", errno);
}

}  // namespace

Credentials currentCredentials() {
    Credentials c;
    uid_t u[3];
    gid_t g[3];
    if (::getresuid(&u[0], &u[1], &u[2]) != 0)
        cannot("getresuid", errno);
    if (::getresgid(&g[0], &g[1], &g[2]) != 0)
        cannot("getresgid", errno);
    for (int i = 0; i < 3; ++i) {
        c.uid[i] = u[i];
        c.gid[i] = g[i];
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        cannot("capget", errno);
    c.permitted = joined(data[0].permitted, data[1].permitted);
    c.effective = joined(data[0].effective, data[1].effective);
    c.inheritable = joined(data[0].inheritable, data[1].inheritable);
    return c;
}

Credentials privilegesToKeep(const Credentials& now, Keep keep) {
    Credentials goal;
    goal.uid.fill(now.uid[0]);
    goal.gid.fill(now.gid[0]);
    const std::uint64_t portAccess = keep == Keep::portAccess ? portAccessCapability : 0;
    // For a real root the mask clears just bit 17, unless portAccess puts it back; for other users
    // it is bit 17 or nothing. The AND with the held set means nothing is added: asking for port
    // access without holding it gives 0. The inheritable set stays empty in both cases.
    if (now.uid[0] == 0)
        goal.permitted = now.permitted & (~portAccessCapability | portAccess);
    else
        goal.permitted = now.permitted & portAccess;
    goal.effective = goal.permitted;
    return goal;
}

void dropPrivileges(Keep keep) {
    const Credentials now = currentCredentials();
    const Credentials goal = privilegesToKeep(now, keep);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        cannot("no_new_privs", errno);
    // Leaving user 0 would clear the permitted set; port access is to stay.
    if (goal.permitted != 0 && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        cannot("keepcaps", errno);
    // The group first: changing it may need the user ID that is given up.
    if (now.gid != goal.gid && ::setresgid(goal.gid[0], goal.gid[1], goal.gid[2]) != 0)
        cannot("setresgid", errno);
    if (now.uid != goal.uid && ::setresuid(goal.uid[0], goal.uid[1], goal.uid[2]) != 0)
        cannot("setresuid", errno);
    if (goal.permitted != 0 && ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)
        cannot("keepcaps", errno);
    // Leaving effective user 0 clears the effective set even with keepcaps on, so this call raises
    // it again from the permitted set, and drops the other capabilities that keepcaps preserved.
    setCapabilities(goal);
    if (currentCredentials() != goal)
        refuse("the process still holds more than its real user's rights");
    // A probe that has to fail: success would mean that user 0 is still within reach. A real root
    // is exempt, as it stays user 0.
    if (goal.uid[0] != 0 && ::setuid(0) == 0)
        refuse("user 0 can still be regained");
}

}  // namespace platform
