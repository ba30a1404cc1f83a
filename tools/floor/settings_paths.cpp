/*
 * Rewrites relative host paths in kfetch's settings as absolute ones, joined to the operator's
 * folder, and returns just the settings whose text changed. Values come through the lookup passed
 * in, and nothing here writes the environment.
 */
#include "floor/settings_paths.h"

#include <filesystem>
#include <string_view>

namespace kfloor {

namespace {

namespace fs = std::filesystem;

// The join is lexical, so the path need not exist: ../disk from /home/op gives /home/disk. A
// rooted path comes back unchanged.
std::string absoluteFrom(const std::string& folder, std::string_view path) {
    const fs::path p(path);
    if (p.is_absolute() || p.has_root_directory())
        return std::string(path);
    return (fs::path(folder) / p).lexically_normal().string();
}

}  // namespace

std::vector<Setting> absoluteSettings(SettingLookup lookup, const std::string& operatorFolder, bool portsArePaths) {
    std::vector<Setting> changed;
    auto path = [&](const std::string& name, std::string_view lead) {
        const std::optional<std::string> value = lookup(name);
        // A value no longer than its lead has no path to join: a bare bus: would otherwise become
        // the folder itself.
        if (!value || value->size() <= lead.size() || value->compare(0, lead.size(), lead) != 0)
            return;
        const std::string_view rest = std::string_view(*value).substr(lead.size());
        const std::string absolute = std::string(lead) + absoluteFrom(operatorFolder, rest);
        if (absolute != *value)
            changed.push_back({name, absolute});
    };
    if (const auto ports = lookup("KFETCH_PORTS"); ports && ports->compare(0, 8, "bus:tcp:") != 0)
        path("KFETCH_PORTS", "bus:");
    path("KFETCH_DRIVE_C", "");
    if (portsArePaths) {
        for (int n = 1; n <= 4; ++n) {
            const std::string name = "KFETCH_COM" + std::to_string(n);
            if (const auto v = lookup(name); v && v->find("://") == std::string::npos)
                path(name, "");
        }
        for (int n = 1; n <= 3; ++n)
            path("KFETCH_LPT" + std::to_string(n), "");
    }
    return changed;
}

std::string tracePathFor(const std::string& folder, const std::string& fileName) {
    // The suffix is added after the extension, so A.COM and A.TXT keep separate traces.
    return (fs::path(folder) / (fileName + ".trace")).string();
}

}  // namespace kfloor
