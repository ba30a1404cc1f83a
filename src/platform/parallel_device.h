// A host parallel port through ppdev, claimed exclusively for the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ParallelDevice {
public:
    ParallelDevice(int fd, std::string path);
    ~ParallelDevice();   // releases the claim and closes the device
    ParallelDevice(const ParallelDevice&) = delete;
    ParallelDevice& operator=(const ParallelDevice&) = delete;

    std::uint8_t readData();
    void writeData(std::uint8_t value);
    // The status register as a PC shows it (bit 6: acknowledge level).
    std::uint8_t readStatus();
    // Control reads come from a copy of what was written: the driver keeps
    // only bits 0-3.  Writes set bits 0-3 and the data direction (bit 5).
    std::uint8_t readControl() const { return control_; }
    void writeControl(std::uint8_t value);

private:
    void control(unsigned long request, void* argument);

    int fd_;
    std::string path_;
    std::uint8_t control_ = 0;
    bool directionSet_ = false;
};

struct ParallelOpening {
    std::unique_ptr<ParallelDevice> device;   // opened and claimed
    bool absent = false;                      // no such device
    std::string failure;                      // otherwise: why it cannot be used,
    int code = 0;                             // and the matching run-time error number
};

// Opens and claims the port (PPEXCL, then PPCLAIM).  Never ends the run:
// the caller decides what a failure means.
ParallelOpening openParallelDevice(const std::string& path);

}  // namespace platform
