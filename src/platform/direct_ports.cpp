/*
 * Gives the run direct access to the first 0x400 I/O ports. The kernel's port permission is
 * requested first, while the process still has the rights for it; then the extra privileges are
 * dropped, and only then is the backend built. A failure in either step ends the run, as does a
 * processor without port instructions. The instructions are passed in as functions, so the range
 * check works the same with others in their place.
 */
#include "platform/direct_ports.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KFETCH_HAS_PORT_INSTRUCTIONS 1
#endif

#include "platform/dos_files.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr unsigned long kPortCount = 0x400;
[[maybe_unused]] constexpr int kSettingRefused = 1;

[[maybe_unused]] bool parseId(const char* text, unsigned& id) {
    if (!text || !*text)
        return false;
    // The whole text must be a number that fits: "1000" gives 1000, while "1000x", "-1" and an
    // overflowing value are refused.
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
    return ec == std::errc() && end == s.data() + s.size();
}

// Gives up everything beyond the operator's own rights: the real user of a
// set-user-ID start, the user who called sudo, and any file capabilities.
// The port permission stays.  Returns false with errno on failure.
[[maybe_unused]] bool dropPrivileges() {
    unsigned uid = ::getuid();
    unsigned gid = ::getgid();
    // A real user of 0 means root itself or sudo, and only the sudo variables tell them apart. For
    // a set-user-ID start the real user is already the operator.
    if (uid == 0) {
        unsigned sudoUid = 0, sudoGid = 0;
        if (!parseId(std::getenv("SUDO_UID"), sudoUid) || !parseId(std::getenv("SUDO_GID"), sudoGid))
            return true;   // the operator is root
        uid = sudoUid;
        gid = sudoGid;
    }
    if (uid == 0)
        return true;
    // Supplementary groups go first, then the group, then the user: once the user is no longer
    // root, the process may lack the right to change the groups. Real, effective and saved IDs are
    // all set, so no saved ID offers a way back.
    if (::geteuid() == 0 && ::setgroups(0, nullptr) != 0)
        return false;
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        return false;
    // Version 3 of the interface spreads the capability sets over two 32-bit halves, hence two
    // elements; all zero clears the effective, permitted and inheritable sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0)
        return false;
    if (::setuid(0) == 0) {   // must no longer be possible
        // The setuid call succeeded and left no error, so one is set for the caller's message.
        errno = EPERM;
        return false;
    }
    return true;
}

class DirectPorts final : public PortBackend {
public:
    explicit DirectPorts(PortInstructions instructions) : io_(instructions) {}
    // Ports from 0x400 up lie outside the granted range, where the instruction would fault; they
    // read 0xFF and writes to them are dropped.
    std::uint8_t in(std::uint16_t address) override { return address < kPortCount ? io_.in(address) : 0xFF; }
    void out(std::uint16_t address, std::uint8_t value) override {
        if (address < kPortCount)
            io_.out(address, value);
    }

private:
    PortInstructions io_;
};

#if KFETCH_HAS_PORT_INSTRUCTIONS
int realIoperm(unsigned long from, unsigned long count, int turnOn) { return ::ioperm(from, count, turnOn); }
std::uint8_t realIn(std::uint16_t address) { return ::inb(address); }
// outb takes the value first and the port second, the reverse of this interface.
void realOut(std::uint16_t address, std::uint8_t value) { ::outb(value, address); }
#endif

}  // namespace

std::unique_ptr<PortBackend> makeDirectPorts(PortPermission grant) {
#if KFETCH_HAS_PORT_INSTRUCTIONS
    // An empty grant selects the real ioperm.
    if (!grant)
        grant = realIoperm;
    if (grant(0, kPortCount, 1) != 0) {
        const int err = errno;
        std::string message = "kfetch: direct port access: " + std::string(std::strerror(err));
        if (err == EPERM || err == EACCES)
            message += " (needs root or CAP_SYS_RAWIO)";
        deviceFailure(message, dosErrorFromErrno(err));
    }
    if (!dropPrivileges())
        deviceFailure("kfetch: direct port access: cannot give up privileges after ioperm: " +
                          std::string(std::strerror(errno)),
                      dosErrorFromErrno(EPERM));
    return makeDirectPortsOn({realIn, realOut});
#else
    (void)grant;
    deviceFailure("kfetch: KFETCH_PORTS=direct: this processor has no port instructions", kSettingRefused);
#endif
}

std::unique_ptr<PortBackend> makeDirectPortsOn(PortInstructions instructions) {
    return std::make_unique<DirectPorts>(instructions);
}

}  // namespace platform
