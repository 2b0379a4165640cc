#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// A version as changelogs spell it, which is often not semver: "1.2", "v1.2.3",
// "1.0.0b1", "1.0.0rc1", "0.13.0.dev2", "1.15.0.pre.rc", "2.38.2-0",
// "2024.03.09". Only the changelog reader uses it; the sentinel and
// version-remind accept strict semver alone.
//
// Every field is a view into the parsed text (or a static name), so the text
// must outlive the value. Numbers beyond kMaxNumbers and tags beyond kMaxTags
// are read past and ignored, which keeps the value small on hostile input.
struct LooseVersion {
  static constexpr size_t kMaxNumbers = 6;
  static constexpr size_t kMaxTags = 8;

  // Pre-releases sort before their release, post-releases ("1.0.0.post1")
  // after it.
  enum class Phase : uint8_t { kPre, kRelease, kPost };

  struct Tag {
    // Digits without leading zeros, or letters: a known pre-release word in
    // its one spelling ("a" and "alpha" are "alpha"; "c", "pre", "preview"
    // and "rc" are "rc"), any other word as written.
    std::string_view text;
    bool numeric = false;
  };

  std::array<std::string_view, kMaxNumbers> numbers{};  // without leading zeros
  uint8_t number_count = 0;                             // at least 2
  Phase phase = Phase::kRelease;
  std::array<Tag, kMaxTags> tags{};  // the pre- or post-release identifiers
  uint8_t tag_count = 0;
  // The build metadata after '+', empty when there is none. It takes no part
  // in the ordering, but "3.1.0+1" and "3.1.0" are two releases in a
  // changelog.
  std::string_view build;
};

// Reads the version at the start of `text`: an optional 'v' or 'V', two or
// more dot-separated numbers, then pre-release or post-release identifiers
// joined by '.', '-' or nothing ("rc1"), then build metadata after '+'.
// Returns the bytes read, 0 when `text` does not start with
// a version. Numbers may have leading zeros (calendar versions do).
size_t read_loose_version(std::string_view text, LooseVersion& out);

// A pre-release tag written after a blank, as some changelogs do: "6.0 RC4",
// "6.0 Preview 1", "1.3 beta1", "1.3 beta". `text` follows a release version
// `v` without tags; when it starts with such a tag, adds it to `v` and
// returns its length, else 0. A word that goes on ("1.3 betamax", "1.3 beta
// testers") is no tag.
size_t read_spaced_prerelease(std::string_view text, LooseVersion& v);

// The whole text must be one version.
std::optional<LooseVersion> parse_loose_version(std::string_view text);

// Missing numbers count as 0 ("1.2" is "1.2.0"); identifiers compare as in
// semver (numbers numerically and before words), words without regard to
// case, with "dev" before every other word, as in PEP 440.
std::strong_ordering compare_loose(const LooseVersion& a, const LooseVersion& b);

// The same for every spelling of one version: equal under compare_loose,
// equal key.
uint64_t loose_version_key(const LooseVersion& v);

}  // namespace vesk
