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
    // Digits without leading zeros, or letters as written.
    std::string_view text;
    bool numeric = false;
  };

  std::array<std::string_view, kMaxNumbers> numbers{};  // without leading zeros
  uint8_t number_count = 0;                             // at least 2
  Phase phase = Phase::kRelease;                        // as PEP 440 reads it; see Spelling
  std::array<Tag, kMaxTags> tags{};  // the pre- or post-release identifiers, "post" included
  uint8_t tag_count = 0;
  // Spelled the way of PEP 440 alone: a word joined to the last number
  // without a separator ("1.0.0rc1", "2.0b2") or ".dev"/".post" ("0.13.0.dev2").
  bool python_style = false;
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

// Which ecosystem's rules order the tags. Semver's by default: every word as
// written, compared without regard to case ("preview" and "rc" are two
// words). PEP 440's only for a file whose own versions are spelled that way:
// "a" and "alpha" are one word, "b" and "beta", and "c", "pre", "preview" and
// "rc"; "dev" comes before every other word, and "post" makes a
// post-release, after its release.
enum class Spelling : uint8_t { kSemver, kPython };

// Missing numbers count as 0 ("1.2" is "1.2.0"); identifiers compare as in
// semver (numbers numerically and before words), words as `spelling` says.
std::strong_ordering compare_loose(const LooseVersion& a, const LooseVersion& b, Spelling spelling);

// The same for every spelling of one version: equal under compare_loose
// with the same `spelling`, equal key.
uint64_t loose_version_key(const LooseVersion& v, Spelling spelling);

}  // namespace vesk
