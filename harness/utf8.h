// UTF-8 as the reports need it: output that a case wrote may be any bytes,
// and the XML and JSON reports must stay well-formed whatever they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace harness::detail {

inline constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";

// Length of the valid UTF-8 sequence at the start of a non-empty text, or 0.
std::size_t utf8_sequence_length(std::string_view text);

}  // namespace harness::detail
