// Names of the run-time error codes, one for each code 0 to 255.
#pragma once

#include <array>
#include <string_view>

namespace kfetch {

// Entry i names error code i.  Codes without a name of their own share the
// text "Unknown".  Every text is printable ASCII (0x20 to 0x7E), so none holds
// the byte 0xFF that the direct console output would take as an input request.
extern const std::array<std::string_view, 256> runErrorTexts;

}  // namespace kfetch
