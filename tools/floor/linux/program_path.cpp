/*
 * Finds a program by walking the folders of PATH in order and returns the absolute path of the
 * first regular file that this user may execute, or an empty string when no folder has one.
 * Without PATH a short list of standard folders serves.
 */
#include "floor/program_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kfloor {

std::string findOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', from);
        std::string folder(
            folders.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (folder.empty())
            folder = ".";  // an empty entry is the current folder
        std::error_code ec;
        // Made absolute so that the result still holds after a change of folder.
        const std::filesystem::path candidate = std::filesystem::absolute(std::filesystem::path(folder) / name, ec);
        if (!ec && std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (colon == std::string_view::npos)
            return "";
        from = colon + 1;
    }
}

}  // namespace kfloor
