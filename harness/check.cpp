// The checks' failure path and the texts of their messages.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "harness/harness.h"

namespace harness {

void fail(std::string message, std::source_location where) {
  throw CheckFailure{std::move(message), where};
}

// Rust's Debug for str, so a failed equality reads as in a Rust suite: quotes,
// the short escapes, \u{..} for control characters (C0, DEL and C1, the latter
// written in UTF-8 as C2 80..9F); every other byte goes through unchanged.
std::string debug(std::string_view text) {
  std::string rendered;
  rendered.reserve(text.size() + 2);
  rendered += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        rendered += "\\\"";
        continue;
      case '\\':
        rendered += "\\\\";
        continue;
      case '\n':
        rendered += "\\n";
        continue;
      case '\r':
        rendered += "\\r";
        continue;
      case '\t':
        rendered += "\\t";
        continue;
      case '\0':
        rendered += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      rendered += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      rendered += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      rendered += text[i];
    }
  }
  rendered += '"';
  return rendered;
}

std::string equality_message(std::string_view message, std::string_view left_debug,
                             std::string_view right_debug) {
  return fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message,
                     left_debug, right_debug);
}

}  // namespace harness
