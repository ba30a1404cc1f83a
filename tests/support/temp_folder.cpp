/*
 * Makes a new folder by trying random names until one is created, and throws after 100 failures.
 */
#include "support/temp_folder.h"

#include <random>
#include <stdexcept>
#include <string>

namespace fake {

std::filesystem::path makeTemporaryFolder(std::string_view stem) {
    // Seeded once per process, so later calls go on with new names.
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(stem);
        // sizeof counts the closing NUL too; less 1 leaves the 36 digits.
        for (int i = 0; i < 8; ++i)
            name += digits[random() % (sizeof digits - 1)];
        std::error_code ec;
        // False for a name already taken as well as for an error, so a folder that exists is never
        // handed out.
        if (std::filesystem::create_directory(base / name, ec))
            return base / name;
    }
    throw std::runtime_error("no temporary folder could be made in " + base.string());
}

}  // namespace fake
