#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Pure: the one command-line string that Windows' CommandLineToArgvW (and the
// C runtime's parser) splits back into exactly `argv`: each argument quoted
// when it is empty or holds white space or a quote, backslashes doubled only
// where they precede a quote. The first argument must hold no quote (Windows
// reads the program name without escapes).
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace vesk
