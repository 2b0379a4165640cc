#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `text` in double quotes with backslash, quote and control bytes escaped, so
// that a rejected argument shows exactly and stays on one line.
std::string quoted(std::string_view text);

// Line ends and other control bytes become spaces: a diagnostic is one line.
std::string one_line(std::string_view text);

}  // namespace vesk
