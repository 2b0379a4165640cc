// A whole decimal number, the one way the harness reads a count or a limit
// from its options and its environment.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace harness::detail {

// Digits only, every one of them, fitting Number: no sign, no blank, no
// suffix, and nothing wrapped or clamped.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  Number number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return number;
}

}  // namespace harness::detail
