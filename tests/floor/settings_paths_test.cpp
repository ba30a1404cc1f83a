// The platform settings that kfetch-floor makes absolute before kfetch runs
// in the --into folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "floor/settings_paths.h"

namespace {

std::map<std::string, std::string> environment;

std::optional<std::string> lookUp(const std::string& name)
{
    const auto it = environment.find(name);
    if (it == environment.end())
        return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> changed(bool portsArePaths)
{
    std::map<std::string, std::string> result;
    for (const kfloor::Setting& s : kfloor::absoluteSettings(lookUp, "/home/op", portsArePaths))
        result[s.name] = s.value;
    return result;
}

TEST(SettingsPaths, RelativePathsAreTakenFromTheOperatorsFolder)
{
    environment = {{"KFETCH_PORTS", "bus:bus"},      {"KFETCH_DRIVE_C", "dc"},
                   {"KFETCH_COM1", "line"},          {"KFETCH_COM2", "rfc2217://box:2001"},
                   {"KFETCH_COM3", "/dev/ttyUSB0"},  {"KFETCH_COM4", "../pts/4"},
                   {"KFETCH_LPT1", "pp"},            {"KFETCH_STATUS", "off"},
                   {"KFETCH_TRACE", "trace.txt"}};
    const std::map<std::string, std::string> linux = {{"KFETCH_PORTS", "bus:/home/op/bus"},
                                                      {"KFETCH_DRIVE_C", "/home/op/dc"},
                                                      {"KFETCH_COM1", "/home/op/line"},
                                                      {"KFETCH_COM4", "/home/pts/4"},
                                                      {"KFETCH_LPT1", "/home/op/pp"}};
    EXPECT_EQ(changed(true), linux);
    // Device names (COM7) are no paths where the host says so.
    const std::map<std::string, std::string> names = {{"KFETCH_PORTS", "bus:/home/op/bus"},
                                                      {"KFETCH_DRIVE_C", "/home/op/dc"}};
    EXPECT_EQ(changed(false), names);
}

TEST(SettingsPaths, AbsoluteAndNetworkSettingsStayAsTheyAre)
{
    // (KFETCH_PORTS) each with nothing to change
    for (const std::string ports : {"host", "direct", "bus:/run/kbus", "bus:tcp:localhost:5000", "bus:"}) {
        environment = {{"KFETCH_PORTS", ports}, {"KFETCH_DRIVE_C", "/srv/c"}, {"KFETCH_COM1", "socket://[::1]:7"}};
        EXPECT_TRUE(changed(true).empty()) << ports;
    }
    environment = {};
    EXPECT_TRUE(changed(true).empty());
}

TEST(SettingsPaths, OneTraceBesideEachFile)
{
    EXPECT_EQ(kfloor::tracePathFor("/srv/floor", "M3-20261224-020304.TXT"), "/srv/floor/M3-20261224-020304.TXT.trace");
    EXPECT_NE(kfloor::tracePathFor("/srv/floor", "M3.TXT"), kfloor::tracePathFor("/srv/floor", "M4.TXT"));
}

}  // namespace
