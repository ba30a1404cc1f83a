#include "platform/direct_ports.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KFETCH_HAS_PORT_INSTRUCTIONS 1
#endif

#include "platform/dos_files.h"
#include "platform/privileges.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr unsigned long kPortCount = 0x400;
[[maybe_unused]] constexpr int kSettingRefused = 1;

#if KFETCH_HAS_PORT_INSTRUCTIONS
class DirectPorts final : public PortBackend {
public:
    std::uint8_t in(std::uint16_t address) override { return address < kPortCount ? ::inb(address) : 0xFF; }
    void out(std::uint16_t address, std::uint8_t value) override {
        if (address < kPortCount)
            ::outb(value, address);
    }
};

int realIoperm(unsigned long from, unsigned long count, int turnOn) { return ::ioperm(from, count, turnOn); }
#endif

}  // namespace

std::unique_ptr<PortBackend> makeDirectPorts(PortPermission grant) {
#if KFETCH_HAS_PORT_INSTRUCTIONS
    if (!grant)
        grant = realIoperm;
    if (grant(0, kPortCount, 1) != 0) {
        const int err = errno;
        std::string message = "kfetch: direct port access: " + std::string(std::strerror(err));
        if (err == EPERM || err == EACCES)
            message += " (needs root or CAP_SYS_RAWIO)";
        deviceFailure(message, dosErrorFromErrno(err));
    }
    // The permission stays with the process for the run, so no one but root
    // may trace it (the kernel leaves a file-capability start traceable by
    // its user); the capability is not needed again.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        deviceFailure("kfetch: direct port access: cannot keep the port permission from tracers: " +
                          std::string(std::strerror(errno)),
                      kSettingRefused);
    dropPrivileges(Keep::nothing);
    return std::make_unique<DirectPorts>();
#else
    (void)grant;
    deviceFailure("kfetch: KFETCH_PORTS=direct: this processor has no port instructions", kSettingRefused);
#endif
}

}  // namespace platform
