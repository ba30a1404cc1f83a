// kfetch-floor keeps its texts in UTF-8; Windows' wide calls take UTF-16.
#pragma once

#include <string>

namespace kfloor {

std::wstring wide(const std::string& utf8);

}  // namespace kfloor
