// The Windows command line of a child: CreateProcessW takes one string, and
// the child splits it again (CommandLineToArgvW, or the C runtime's parser,
// which agrees on everything this produces). Pure text, so it is tested on
// every platform; only child_win32.cpp uses it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace suite {

// argv0 as the first word (which the splitter takes without escapes: it may
// not hold a double quote), then each argument quoted so that it comes back
// byte for byte: backslashes stay literal except before a double quote, and
// an empty argument is "".
std::expected<std::string, std::string> windows_command_line(
    std::string_view argv0, std::span<const std::string> arguments);

}  // namespace suite
