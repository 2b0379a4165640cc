#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/loose_version.h"

namespace vesk {

// Reads, one at a time, the versions that a heading's text starts with, as
// every common changelog generator writes them:
//   "[1.2.3] - 2024-01-31", "v1.2.3 / 2020-01-01", "Release 1.2.3",
//   "[1.2.3](https://...) (2024-01-31)", "<small>[8.0.3](...) (...)</small>",
//   "<a name=\"1.2.3\"></a>1.2.3", "3.6.0/3.6.1/3.6.2 (2024-03-01)",
//   "1.2.3, 1.2.4".
// Before the first version it passes over an emoji or a symbol ("🎉 "),
// blanks, inline HTML tags, '[', emphasis marks, the words "Release" and
// "Version" and one word of a product's name ("Rails 7.1.6", "code v1.11.8");
// between versions it takes '/', ',', '&' or "and". A pre-release tag may
// follow a blank ("6.0 RC4", "1.3 beta1"). A date ("2025.03.09") is never a
// further version.
class HeadingVersions {
 public:
  explicit HeadingVersions(std::string_view text) : text_(text) {}

  // The next version and how it is written; false when there is none (more).
  bool next(LooseVersion& version, std::string_view& spelled);
  // Whether something marks the first version as one: a 'v', brackets, a
  // link, a tag or a word such as "Release".
  bool marked() const { return marked_; }
  // The text after the last version read: its date, a yanked mark.
  std::string_view rest() const { return text_.substr(pos_); }
  // The word passed over before the first version as a product's name, or
  // empty.
  std::string_view product() const { return product_; }

 private:
  std::string_view text_;
  std::string_view product_;
  size_t pos_ = 0;
  bool started_ = false;
  bool marked_ = false;
};

// The first date in `text` that a reader would take for one, written
// YYYY-MM-DD: "2024-01-31", "2020/1/5", "2025.03.09", "July 20th, 2026",
// "Dec. 6, 2024", "6th December, 2024", "6 Dec 2024". Link destinations
// ("](...)") and the insides of HTML tags are passed over; an impossible
// calendar day is no date.
std::optional<std::string> find_changelog_date(std::string_view text);

// The date of a line below a heading that has none: a line that holds a
// date alone ("_2026-06-08_", "(2024-01-31)") or after "Released" ("Released
// on 2026-05-04.", "Released: May 4, 2026"). A line that says more is no
// date line.
std::optional<std::string> find_date_line(std::string_view line);

// Keep a Changelog marks a withdrawn release "[YANKED]".
bool mentions_yanked(std::string_view text);

// Whether a heading of `level` (1 to 4 for "#" to "####"; an underlined one
// is 1 under "===" and 2 under "---") is a release heading, given what HeadingVersions read of
// its first version. Levels 3 and 4 are mostly subsections ("### Added",
// "### 3.0 migration notes"), so there a bare two-number start must come with
// a date to count; three numbers or a marked version always count.
bool counts_as_release(int level, const HeadingVersions& reader, std::string_view first_spelled,
                       std::string_view text);

// Whether a heading's text can start with a version at all, by its first
// byte: one that starts with punctuation ("(", "-", ":") is turned away here,
// cheaply.
bool may_start_release(char first);
inline bool may_start_release(std::string_view text) {
  return !text.empty() && may_start_release(text[0]);
}

// What a release heading says besides its versions.
struct ReleaseHeading {
  std::string_view product;  // the product's name before the versions, or empty
  std::string_view rest;     // the text after the last version: a date, a yanked mark
};

// Visits each version that a release heading names, in order, with how it
// is spelled and the heading's product name (empty for none); nothing when
// the heading is no release heading. `version` is scratch space, the
// caller's so that it is not built anew for every heading.
template <typename Visit>
std::optional<ReleaseHeading> visit_release_versions(std::string_view text, int level,
                                                     LooseVersion& version, Visit&& visit) {
  if (!may_start_release(text)) return std::nullopt;
  HeadingVersions reader(text);
  std::string_view spelled;
  if (!reader.next(version, spelled) || !counts_as_release(level, reader, spelled, text)) {
    return std::nullopt;
  }
  do {
    visit(version, spelled, reader.product());
  } while (reader.next(version, spelled));
  return ReleaseHeading{reader.product(), reader.rest()};
}

}  // namespace vesk
