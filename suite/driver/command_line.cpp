/*
 * Joins a program name and its arguments into one string for a Windows child to split again. The
 * name goes first under its own simpler quoting rule. Each argument follows after one space, and
 * append_argument escapes it in a single pass that holds back backslashes until the next character
 * shows whether they must be doubled.
 */
#include "suite/driver/command_line.h"

#include <cstddef>

#include <fmt/format.h>

namespace suite {
namespace {

bool needs_quotes(std::string_view text) {
  return text.empty() || text.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void append_argument(std::string& line, std::string_view argument) {
  if (!needs_quotes(argument)) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote (the argument's own, or the closing one
    // below) are doubled; elsewhere they are literal.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

std::expected<std::string, std::string> windows_command_line(
    std::string_view argv0, std::span<const std::string> arguments) {
  if (argv0.find('"') != std::string_view::npos) {
    return std::unexpected(
        fmt::format("the program name {} holds a double quote, which Windows cannot pass", argv0));
  }
  std::string line;
  if (argv0.empty() || argv0.find_first_of(" \t") != std::string_view::npos) {
    line = fmt::format("\"{}\"", argv0);
  } else {
    line = argv0;
  }
  for (const std::string& argument : arguments) {
    line += ' ';
    append_argument(line, argument);
  }
  return line;
}

}  // namespace suite
