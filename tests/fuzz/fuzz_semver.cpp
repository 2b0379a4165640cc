// Versions come from the sentinel, the environment and the changelog. Parsing
// is total, and precedence is a strict weak order: reflexive equality and
// antisymmetry on any two versions (the input is split at its first newline).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  const std::string_view left = text.substr(0, cut);
  const std::string_view right = cut == std::string_view::npos ? "" : text.substr(cut + 1);

  const auto a = vesk::parse_semver(left);
  const auto b = vesk::parse_semver(right);
  if (a && vesk::compare_precedence(*a, *a) != std::strong_ordering::equal) __builtin_trap();
  if (a && b) {
    const auto ab = vesk::compare_precedence(*a, *b);
    const auto ba = vesk::compare_precedence(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  }
  (void)vesk::parse_semver(text);
  return 0;
}
