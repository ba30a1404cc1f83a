// The display where standard output is not a terminal or a console: what
// the program writes, as UTF-8 lines.  Each finished line is written at
// once, and a line still open is written before a key wait or a delay
// (show), so a prompt is seen and a scripted run leaves a readable log.
// The host gives only its writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/devices.h"

namespace platform {

struct PlainOutput {
    // Writes all of the bytes; where they cannot be written (a full disk, a
    // closed pipe) they are lost and the run goes on.
    std::function<void(std::string_view bytes)> write;
    std::string lineEnd = "\n";          // "\r\n" where the host's text files have it
    std::function<bool()> takesBell;     // the output sounds "\a" (a terminal); none: no bell
    std::function<void()> restoreModes;  // at close: the host's input modes back as they were
};

std::unique_ptr<Display> makePlainDisplay(PlainOutput output);

}  // namespace platform
