#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace vesk {

// A Semantic Versioning 2.0.0 version, parsed in place: every field is a view
// into the text given to parse_semver, so the text must outlive the value.
// Numeric fields stay text so that versions of any length compare correctly.
struct Semver {
  std::string_view text;  // the whole version, as parsed
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
  std::string_view prerelease;  // without the leading '-'; empty when absent
  std::string_view build;       // without the leading '+'; empty when absent
};

// The whole text must be a version: no 'v' prefix, no surrounding blanks,
// no leading zeros in numeric parts, non-empty dot-separated identifiers.
std::optional<Semver> parse_semver(std::string_view text);

inline bool is_semver(std::string_view text) {
  return parse_semver(text).has_value();
}

// Precedence as the standard defines it: build metadata is ignored and a
// pre-release sorts before its release.
std::strong_ordering compare_precedence(const Semver& a, const Semver& b);

}  // namespace vesk
