// UTF-8 as the reports and the suite need it: output that a case or a child
// wrote may be any bytes, and the XML and JSON reports must stay well-formed
// whatever they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace harness {

inline constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";

struct Utf8Scan {
  std::size_t length;  // bytes consumed: a whole sequence, or the invalid subpart
  bool valid;
  char32_t code_point;  // of a valid sequence
};

// One step of decoding a non-empty text: the valid sequence at its start, or
// the maximal invalid subpart there, which one U+FFFD stands for (the
// replacement Rust's String::from_utf8_lossy makes, and so libtest's reports).
Utf8Scan utf8_scan(std::string_view text);

}  // namespace harness
