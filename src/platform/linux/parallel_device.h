// A host parallel port through ppdev, claimed exclusively for the run
// (openPrinterDevice: PPEXCL, then PPCLAIM).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/host_devices.h"

namespace platform {

class ParallelDevice final : public PrinterHost {
public:
    ParallelDevice(int fd, std::string path);
    ~ParallelDevice() override;  // releases the claim and closes the device
    ParallelDevice(const ParallelDevice&) = delete;
    ParallelDevice& operator=(const ParallelDevice&) = delete;

    std::uint8_t readData() override;
    void writeData(std::uint8_t value) override;
    std::uint8_t readStatus() override;
    // Control reads come from a copy of what was written: the driver keeps
    // only bits 0-3.  Writes set bits 0-3 and the data direction (bit 5).
    std::uint8_t readControl() const override { return control_; }
    void writeControl(std::uint8_t value) override;

private:
    void control(unsigned long request, void* argument);

    int fd_;
    std::string path_;
    std::uint8_t control_ = 0;
    bool directionSet_ = false;
};

}  // namespace platform
