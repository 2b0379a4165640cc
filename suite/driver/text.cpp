#include "suite/driver/text.h"

#include <cstddef>

namespace suite {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Scan {
  std::size_t length;  // bytes consumed: a whole sequence, or the invalid subpart
  bool valid;
  char32_t code_point;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Reads one sequence at the start of bytes (which is not empty). The ranges
// of the second byte exclude overlong forms, surrogates and values above
// U+10FFFF, so a failing byte ends the maximal subpart right there.
Scan scan(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {1, true, b0};

  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    value = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= bytes.size()) return {i, false, 0};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!in(byte, low, high)) return {i, false, 0};
    value = (value << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {need + 1, true, value};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Scan s = scan(bytes);
    if (s.valid) {
      text.append(bytes.substr(0, s.length));
    } else {
      text.append(kReplacement);
    }
    bytes.remove_prefix(s.length);
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Scan s = scan(bytes);
    if (!s.valid) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Scan s = scan(text);
    if (!s.valid || !is_white_space(s.code_point)) break;
    text.remove_prefix(s.length);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const std::string_view last = text.substr(start);
    const Scan s = scan(last);
    if (!s.valid || s.length != last.size() || !is_white_space(s.code_point)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace suite
