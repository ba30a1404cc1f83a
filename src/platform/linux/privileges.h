// The process's privileges: what a set-user-ID, set-group-ID or
// file-capability install of kfetch grants beyond the rights of the user who
// runs it, and giving that up.
//
// The operator is the real user.  What is kept: the real user and group IDs
// in all three slots (real, effective, saved), the supplementary groups the
// process was started with (the caller's own; a set-user-ID start does not
// change them) and no capability, with two exceptions:
//  - a real root keeps root's own capabilities (root runs kfetch by choice,
//    sudo included; SUDO_UID is not consulted), all but CAP_SYS_RAWIO;
//  - port access (CAP_SYS_RAWIO, for ioperm) is kept when asked for and held.
// Nothing the process gives up can be regained by exec (no_new_privs).
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The process's identity and capability sets (bit n is capability n).
struct Credentials {
    std::array<unsigned, 3> uid{};  // real, effective, saved
    std::array<unsigned, 3> gid{};  // real, effective, saved
    std::uint64_t permitted = 0;
    std::uint64_t effective = 0;
    std::uint64_t inheritable = 0;

    bool operator==(const Credentials&) const = default;
};

enum class Keep { nothing, portAccess };

inline constexpr std::uint64_t portAccessCapability = std::uint64_t{1} << 17;  // CAP_SYS_RAWIO

// The process's credentials now (ends the run like dropPrivileges where
// they cannot be read).
Credentials currentCredentials();

// The credentials the process is to have after the drop.
Credentials privilegesToKeep(const Credentials& now, Keep keep);

// Brings the process down to privilegesToKeep and checks that it got there.
// Where that cannot be done the run ends with a line on standard error
// naming the step, as a bad platform setting ends it (status 1).
void dropPrivileges(Keep keep);

}  // namespace platform
