// Shows numbered blocks of the message file page by page and waits for the
// operator.  The file is opened and closed inside every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kfetch {

// Binds the message file to its path once, at start-up.
void bindMessageFile(std::string_view path);
const std::string& messageFilePath();

// Shows block n.  Returns after the block, after Esc at a page prompt, or
// after reporting a damaged file; a file that cannot be opened ends the run.
void showMessage(std::int16_t n);

inline constexpr int linesPerPage = 19;
inline constexpr std::string_view pagePrompt = "press space button to continue or esc to exit";
inline constexpr std::string_view finalPrompt = "Press a key to continue ....";

}  // namespace kfetch
