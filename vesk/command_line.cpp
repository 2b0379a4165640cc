#include "vesk/command_line.h"

namespace vesk {
namespace {

void append_quoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out.append(arg);
    return;
  }
  out.push_back('"');
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote, where each one and the
    // quote itself need escaping.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote they are doubled so that it stays a quote.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out.push_back(' ');
    append_quoted(out, arg);
  }
  return out;
}

}  // namespace vesk
