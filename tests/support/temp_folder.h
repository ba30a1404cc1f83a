// Temporary folders for tests, made where the host keeps its temporary files.
#pragma once

#include <filesystem>
#include <string_view>

namespace fake {

// A new, empty folder named `stem` and a random tail; the caller removes it.
std::filesystem::path makeTemporaryFolder(std::string_view stem);

}  // namespace fake
