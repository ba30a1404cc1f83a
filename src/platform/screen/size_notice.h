// The notice shown in place of the 80 x 25 screen when the terminal or
// console window is smaller: the same words on every host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The notice for a screen of `width` x `height` characters, in lines that
// fit it (a shorter text, then cut, where the full one does not); `what`
// names the screen ("terminal", "console window").  Empty for a screen
// with no cell.
std::vector<std::string> sizeNotice(std::string_view what, int width, int height);

}  // namespace platform
