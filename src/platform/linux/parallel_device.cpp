/*
 * Opens a parallel port device and exchanges data, status and control bytes with it through ioctl
 * calls. openPrinterDevice sorts the outcome into absent, failed or a ParallelDevice that owns the
 * descriptor from then on. Later reads and writes of the port go through one helper that ends the
 * run on an error, so callers get no error value to test.
 */
#include "platform/linux/parallel_device.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/files/dos_files.h"
#include "platform/end/run_end.h"

namespace platform {

namespace {

PrinterOpening failed(const std::string& path, const std::string& reason, int err) {
    PrinterOpening result;
    result.failure = path + ": " + reason;
    result.code = dosErrorFromErrno(err);
    return result;
}

}  // namespace

std::array<std::string, 3> defaultPrinterDevices() { return {"/dev/parport0", "/dev/parport1", "/dev/parport2"}; }

PrinterOpening openPrinterDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // These errors mean that there is no such port here. They are reported as absent, without
        // a message, which keeps them apart from a port that exists but cannot be used.
        if (err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV) {
            PrinterOpening result;
            result.absent = true;
            return result;
        }
        if (err == EBUSY)
            return failed(path, "in use by another program", err);
        return failed(path, std::strerror(err), err);
    }
    // PPEXCL only asks for the coming claim to be exclusive, so it must precede PPCLAIM.
    if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (err == ENOTTY || err == EINVAL)
            return failed(path, "not a parallel port device", err);
        if (err == EBUSY)
            return failed(path, "in use by another program", err);
        if (err == ENXIO)
            return failed(path, "cannot claim the port (no port behind it, or a driver such as lp holds it)", err);
        return failed(path, std::strerror(err), err);
    }
    PrinterOpening result;
    result.device = std::make_unique<ParallelDevice>(fd, path);
    return result;
}

ParallelDevice::ParallelDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    unsigned char bits = 0;
    // A failed read is tolerated and leaves the copy at 0.
    if (::ioctl(fd_, PPRCONTROL, &bits) == 0)
        control_ = bits & 0x0F;
}

ParallelDevice::~ParallelDevice() {
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
}

// A claimed port that stops answering has gone from under the run.
void ParallelDevice::control(unsigned long request, void* argument) {
    int r;
    // A signal may interrupt the call, so EINTR repeats it; other errors fall through to the check
    // below.
    while ((r = ::ioctl(fd_, request, argument)) != 0 && errno == EINTR) {
    }
    if (r != 0)
        runtimeError(162);
}

std::uint8_t ParallelDevice::readData() {
    unsigned char value = 0;
    control(PPRDATA, &value);
    return value;
}

void ParallelDevice::writeData(std::uint8_t value) {
    unsigned char data = value;
    control(PPWDATA, &data);
}

std::uint8_t ParallelDevice::readStatus() {
    unsigned char value = 0;
    control(PPRSTATUS, &value);
    return value;
}

void ParallelDevice::writeControl(std::uint8_t value) {
    unsigned char lines = value & 0x0F;  // strobe, auto feed, init, select
    control(PPWCONTROL, &lines);
    // The first write sends the direction whatever bit 5 holds; later ones do so only when that
    // bit changes. After 0x0C, writing 0x2C leaves 0x20 from the XOR and mask and sends reverse =
    // 1; writing 0x2D next leaves 0 and sends nothing.
    if (!directionSet_ || ((value ^ control_) & 0x20) != 0) {
        int reverse = (value & 0x20) ? 1 : 0;
        control(PPDATADIR, &reverse);
        directionSet_ = true;
    }
    // Stored last, since the test above needs the previous value.
    control_ = value;
}

}  // namespace platform
