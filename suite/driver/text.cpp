#include "suite/driver/text.h"

#include <cstddef>

#include "harness/utf8.h"

namespace suite {
namespace {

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
    const harness::Utf8Scan s = harness::utf8_scan(bytes);
    if (s.valid) {
      text.append(bytes.substr(0, s.length));
    } else {
      text.append(harness::kReplacementCharacter);
    }
    bytes.remove_prefix(s.length);
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const harness::Utf8Scan s = harness::utf8_scan(bytes);
    if (!s.valid) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const harness::Utf8Scan s = harness::utf8_scan(text);
    if (!s.valid || !is_white_space(s.code_point)) break;
    text.remove_prefix(s.length);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const std::string_view last = text.substr(start);
    const harness::Utf8Scan s = harness::utf8_scan(last);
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
