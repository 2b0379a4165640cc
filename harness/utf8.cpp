#include "harness/utf8.h"

namespace harness {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

// The ranges of the second byte exclude overlong forms, surrogates and values
// above U+10FFFF, so a failing byte ends the maximal subpart right there.
Utf8Scan utf8_scan(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {1, true, b0};

  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  char32_t value = 0;
  if (in(b0, 0xc2, 0xdf)) {
    need = 1;
    value = b0 & 0x1f;
  } else if (in(b0, 0xe0, 0xef)) {
    need = 2;
    value = b0 & 0x0f;
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (in(b0, 0xf0, 0xf4)) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return {1, false, 0};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= text.size()) return {i, false, 0};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!in(byte, low, high)) return {i, false, 0};
    value = (value << 6) | (byte & 0x3f);
    low = 0x80;
    high = 0xbf;
  }
  return {need + 1, true, value};
}

}  // namespace harness
