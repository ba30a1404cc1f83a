/*
 * Searches the folders listed in the PATH variable, in order, and returns the full path of the
 * first regular file called name plus ".exe", or an empty string when PATH or such a file is
 * absent.
 */
#include "floor/program_path.h"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace kfloor {

std::string findOnPath(std::string_view name) {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0)
        return "";
    std::vector<wchar_t> buffer(size);
    const DWORD got = GetEnvironmentVariableW(L"PATH", buffer.data(), size);
    // On success the count leaves out the terminating null, so it is below size. A PATH that grew
    // between the two calls gives size or more, and is then taken as empty.
    const std::wstring folders(buffer.data(), got < size ? got : 0);
    const std::filesystem::path file = std::filesystem::path(std::string(name) + ".exe");
    std::size_t from = 0;
    for (;;) {
        const std::size_t semicolon = folders.find(L';', from);
        std::wstring folder =
            folders.substr(from, semicolon == std::wstring::npos ? std::wstring::npos : semicolon - from);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        // An empty entry, as in "a;;b", is skipped; joined with the file name it would mean the
        // current directory.
        if (!folder.empty()) {
            std::error_code ec;
            const std::filesystem::path candidate = std::filesystem::absolute(std::filesystem::path(folder) / file, ec);
            if (!ec && std::filesystem::is_regular_file(candidate, ec))
                return candidate.string();
        }
        if (semicolon == std::wstring::npos)
            return "";
        from = semicolon + 1;
    }
}

}  // namespace kfloor
