// The floor at a glance: one self-contained HTML page of the archive, a
// tile per machine, for the office's screen, a phone and one printed A4
// page.  No script, font, style or image from elsewhere: the style and the
// drawings (inline SVG) are in the page, which opens from a file share or a
// plain web server with scripting off.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "floor/archive_history.h"
#include "floor/host_services.h"
#include "floor/options.h"

namespace kfloor {

struct PageFacts {
    LocalTime now;                          // when the page is made
    std::string floorFile;                  // the floor file it shows
    unsigned staleDays = defaultStaleDays;  // a machine with no good backup for as long needs attention
};

// The page.  The machines that were not saved in their last run, and those
// without a good backup for staleDays days, stand first under "Needs
// attention"; the others follow line by line in the floor file's order.
std::string floorPage(const FloorHistory& history, const PageFacts& facts);

// "3 minutes ago", "5 hours ago", "2 days ago"; "never" when empty.
std::string ageText(const std::string& since, const LocalTime& now);

// Seconds from a local time ("2026-12-24T02:03:04") to now; negative when
// the time cannot be read.
long long secondsSince(std::string_view localTime, const LocalTime& now);

// A colour pair that the page uses, and the contrast it must keep: 4.5 for
// text, 3 for the drawings' marks against their ground.
struct ColourPair {
    std::string_view use;
    std::string_view foreground;  // "#rrggbb"
    std::string_view background;
    double least;
};
std::span<const ColourPair> pageColours();

// The contrast ratio of two "#rrggbb" colours (1 to 21); 0 when either
// cannot be read.
double contrastRatio(std::string_view a, std::string_view b);

// Text for HTML: & < > " ' as references.
std::string htmlEscaped(std::string_view text);

}  // namespace kfloor
