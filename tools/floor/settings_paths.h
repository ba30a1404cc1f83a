// kfetch runs in the --into folder, so the platform settings that name a
// host path by a relative one would be taken from there; they are made
// absolute from the operator's folder before kfetch starts, and a port
// trace goes to one file per target, beside its program file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kfloor {

struct Setting {
    std::string name;
    std::string value;
};

using SettingLookup = std::optional<std::string> (*)(const std::string& name);

// The settings to change, with their absolute values: KFETCH_PORTS=bus:PATH
// (not bus:tcp:), KFETCH_DRIVE_C and, when portsArePaths (Linux: device
// paths; Windows takes device names such as COM7), KFETCH_COM1..4 other than
// a server's rfc2217:// or socket:// and KFETCH_LPT1..3.
std::vector<Setting> absoluteSettings(SettingLookup lookup, const std::string& operatorFolder, bool portsArePaths);

// The trace of the target whose file is fileName in folder.
std::string tracePathFor(const std::string& folder, const std::string& fileName);

inline constexpr const char* traceSetting = "KFETCH_TRACE";

}  // namespace kfloor
