// The platform settings that kfetch-floor makes absolute before kfetch runs
// in the --into folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "floor/settings_paths.h"

namespace {

// Stands in for the process environment that lookUp reads. It outlives a test, so a test that
// calls changed() assigns the whole map first.
std::map<std::string, std::string> environment;

// An unset name gives nullopt, distinct from a variable set to empty text. operator[] would add
// the name to the map, find does not.
std::optional<std::string> lookUp(const std::string& name) {
    const auto it = environment.find(name);
    if (it == environment.end())
        return std::nullopt;
    return it->second;
}

// An absolute folder on either host, and a path in it.
const std::filesystem::path operatorFolder = std::filesystem::current_path() / "op";

// Normalised on the text alone, so the folder need not exist: ../pts/4 cancels the op part and
// ends as pts/4 in the current directory.
std::string in(const std::string& relative) { return (operatorFolder / relative).lexically_normal().string(); }

// Holds just the settings that absoluteSettings reports, so comparing with an expected map also
// proves that the names missing from it were left alone.
std::map<std::string, std::string> changed(bool portsArePaths) {
    std::map<std::string, std::string> result;
    for (const kfloor::Setting& s : kfloor::absoluteSettings(lookUp, operatorFolder.string(), portsArePaths))
        result[s.name] = s.value;
    return result;
}

// The bus: prefix stays and the part behind it is resolved. The URL, the absolute device,
// KFETCH_STATUS and KFETCH_TRACE are not reported, the last although trace.txt is relative.
TEST(SettingsPaths, RelativePathsAreTakenFromTheOperatorsFolder) {
    environment = {{"KFETCH_PORTS", "bus:bus"},     {"KFETCH_DRIVE_C", "dc"},
                   {"KFETCH_COM1", "line"},         {"KFETCH_COM2", "rfc2217://box:2001"},
                   {"KFETCH_COM3", "/dev/ttyUSB0"}, {"KFETCH_COM4", "../pts/4"},
                   {"KFETCH_LPT1", "pp"},           {"KFETCH_STATUS", "off"},
                   {"KFETCH_TRACE", "trace.txt"}};
    const std::map<std::string, std::string> paths = {{"KFETCH_PORTS", "bus:" + in("bus")},
                                                      {"KFETCH_DRIVE_C", in("dc")},
                                                      {"KFETCH_COM1", in("line")},
                                                      {"KFETCH_COM4", in("../pts/4")},
                                                      {"KFETCH_LPT1", in("pp")}};
    EXPECT_EQ(changed(true), paths);
    // Device names (COM7) are no paths where the host says so.
    const std::map<std::string, std::string> names = {{"KFETCH_PORTS", "bus:" + in("bus")},
                                                      {"KFETCH_DRIVE_C", in("dc")}};
    EXPECT_EQ(changed(false), names);
}

TEST(SettingsPaths, AbsoluteAndNetworkSettingsStayAsTheyAre) {
    // (KFETCH_PORTS) each with nothing to change
    for (const std::string ports : {"host", "direct", "bus:/run/kbus", "bus:tcp:localhost:5000", "bus:"}) {
        // An empty path after bus: must not turn into the operator's folder.
        environment = {{"KFETCH_PORTS", ports}, {"KFETCH_DRIVE_C", "/srv/c"}, {"KFETCH_COM1", "socket://[::1]:7"}};
        EXPECT_TRUE(changed(true).empty()) << ports;
    }
    environment = {};
    EXPECT_TRUE(changed(true).empty());
}

TEST(SettingsPaths, OneTraceBesideEachFile) {
    // The ending is added after .TXT, not put in its place.
    EXPECT_EQ(kfloor::tracePathFor(operatorFolder.string(), "M3-20261224-020304.TXT"),
              (operatorFolder / "M3-20261224-020304.TXT.trace").string());
    EXPECT_NE(kfloor::tracePathFor("/srv/floor", "M3.TXT"), kfloor::tracePathFor("/srv/floor", "M4.TXT"));
}

}  // namespace
