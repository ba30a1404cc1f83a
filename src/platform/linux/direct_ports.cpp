/*
 * Reaches I/O ports with the processor's own instructions once the kernel has granted the range.
 * makeDirectPorts obtains the grant, bars tracing, drops privileges and only then hands two thin
 * wrappers to makeDirectPortsOn, which builds the backend. The order matters: ioperm needs the
 * capability that the drop removes, while the permission it gave outlives the drop. On a processor
 * without port instructions the same entry point ends the run instead.
 */
#include "platform/linux/direct_ports.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KFETCH_HAS_PORT_INSTRUCTIONS 1
#endif

#include "platform/files/dos_files.h"
#include "platform/host/host_devices.h"
#include "platform/linux/privileges.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

// One past the last port. The same bound goes to the grant and to the checks in DirectPorts, so
// 0x3FF is passed on while 0x400 never reaches an instruction that would fault for lack of
// permission.
constexpr unsigned long portCount = 0x400;
[[maybe_unused]] constexpr int settingRefused = 1;

class DirectPorts final : public PortBackend {
public:
    explicit DirectPorts(PortInstructions instructions) : io_(instructions) {}
    std::uint8_t in(std::uint16_t address) override { return address < portCount ? io_.in(address) : 0xFF; }
    void out(std::uint16_t address, std::uint8_t value) override {
        if (address < portCount)
            io_.out(address, value);
    }
    bool receiverOverruns() const override { return true; }

private:
    PortInstructions io_;
};

#if KFETCH_HAS_PORT_INSTRUCTIONS
int realIoperm(unsigned long from, unsigned long count, int turnOn) { return ::ioperm(from, count, turnOn); }
std::uint8_t realIn(std::uint16_t address) { return ::inb(address); }
// outb takes the value first and the port second, the reverse of this signature.
void realOut(std::uint16_t address, std::uint8_t value) { ::outb(value, address); }
#endif

}  // namespace

std::unique_ptr<PortBackend> makeDirectPorts(PortPermission grant) {
#if KFETCH_HAS_PORT_INSTRUCTIONS
    if (!grant)
        grant = realIoperm;
    if (grant(0, portCount, 1) != 0) {
        // Saved before the message is built, since the string work may change errno.
        const int err = errno;
        std::string message = "direct port access: " + std::string(std::strerror(err));
        if (err == EPERM || err == EACCES)
            message += " (needs root or CAP_SYS_RAWIO)";
        deviceFailure(message, dosErrorFromErrno(err));
    }
    // The permission stays with the process for the run, so no one but root
    // may trace it (the kernel leaves a file-capability start traceable by
    // its user); the capability is not needed again.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        deviceFailure(
            "direct port access: cannot keep the port permission from tracers: " + std::string(std::strerror(errno)),
            settingRefused);
    dropPrivileges(Keep::nothing);
    return makeDirectPortsOn({realIn, realOut});
#else
    (void)grant;
    deviceFailure("KFETCH_PORTS=direct: this processor has no port instructions", settingRefused);
#endif
}

std::unique_ptr<PortBackend> makeDirectPortsOn(PortInstructions instructions) {
    return std::make_unique<DirectPorts>(instructions);
}

std::unique_ptr<PortBackend> makeDirectPortBackend() { return makeDirectPorts(); }

}  // namespace platform
