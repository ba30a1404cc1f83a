// Small readers of the fields that options and the floor file share.
#pragma once

#include <string>
#include <string_view>

namespace kfloor {

// A decimal number from 0 to max, digits only; false leaves value as it was.
bool decimal(std::string_view text, unsigned max, unsigned& value);

// `text` with a to z upper-cased and every other byte kept.
std::string upper(std::string_view text);

}  // namespace kfloor
