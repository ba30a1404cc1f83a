/*
 * Builds the notice by wrapping a full sentence to the width, falling back to a shorter text if
 * that takes too many rows. If even the short text is too tall, its last lines are cut.
 */
#include "platform/screen/size_notice.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Words of `text` in lines of at most `width` characters; a word wider
// than that is cut.
std::vector<std::string> wrapWords(std::string_view text, std::size_t width) {
    // Width must be at least 1: with 0 the loop that cuts long words would never shorten the word.
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // For the last word find gives npos, which min turns into the text's end; at then passes
        // the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        while (word.size() > width) {
            if (!line.empty())
                lines.push_back(std::exchange(line, {}));
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        if (word.empty())
            continue;
        // The 1 is the blank between words. At width 7, "80 x 25" fits exactly (4 + 1 + 2) and
        // "needed" starts a new line.
        if (!line.empty() && line.size() + 1 + word.size() > width)
            lines.push_back(std::exchange(line, {}));
        if (!line.empty())
            line += ' ';
        line += word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> sizeNotice(std::string_view what, int width, int height) {
    // Also keeps a negative size from turning into a huge one in the casts below.
    if (width < 1 || height < 1)
        return {};
    const auto columnCount = static_cast<std::size_t>(width);
    const auto rowCount = static_cast<std::size_t>(height);
    const std::string full = "kfetch needs a " + std::string(what) + " of at least 80 x 25 characters; this one is " +
                             std::to_string(width) + " x " + std::to_string(height) + ". Please make it larger.";
    std::vector<std::string> lines = wrapWords(full, columnCount);
    if (lines.size() > rowCount)
        lines = wrapWords("80 x 25 needed", columnCount);
    if (lines.size() > rowCount)
        lines.resize(rowCount);
    return lines;
}

}  // namespace platform
