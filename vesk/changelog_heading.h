#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/loose_version.h"

namespace vesk {

// A release date as a changelog writes it. Most forms fix the month and the
// day; a numeric date with the year last ("19/04/2022", "04/19/2022") fixes
// them only when one of its two numbers is above 12, and otherwise waits for
// the file's other dates to settle which comes first.
struct ChangelogDate {
  enum class Order : uint8_t {
    kFixed,       // `first` is the month, `second` the day
    kDayFirst,    // numeric, the first number above 12: day, then month
    kMonthFirst,  // numeric, the second number above 12: month, then day
    kEither,      // numeric, both 12 or below
  };
  uint16_t year = 0;
  uint8_t first = 0;
  uint8_t second = 0;
  Order order = Order::kFixed;

  // YYYY-MM-DD; an open order reads day first only when the file says so.
  std::string text(bool file_is_day_first) const;
};

// Whether the numeric dates seen so far put the day first: some first number
// above 12 and no second number above 12.
class DateOrder {
 public:
  void note(const ChangelogDate& date) {
    day_first_seen_ = day_first_seen_ || date.order == ChangelogDate::Order::kDayFirst;
    month_first_seen_ = month_first_seen_ || date.order == ChangelogDate::Order::kMonthFirst;
  }
  bool day_first() const { return day_first_seen_ && !month_first_seen_; }

 private:
  bool day_first_seen_ = false;
  bool month_first_seen_ = false;
};

// Reads, one at a time, the versions that a heading's text starts with, as
// every common changelog generator writes them:
//   "[1.2.3] - 2024-01-31", "v1.2.3 / 2020-01-01", "Release 1.2.3",
//   "[1.2.3](https://...) (2024-01-31)", "<small>[8.0.3](...) (...)</small>",
//   "<a name=\"1.2.3\"></a>1.2.3", "3.6.0/3.6.1/3.6.2 (2024-03-01)",
//   "1.2.3, 1.2.4", "2024-05-01 - v1.2.0".
// Before the first version it passes over an emoji or a symbol ("🎉 "),
// blanks, inline HTML tags, '[', emphasis marks, the words "Release" and
// "Version", a date, and a product's name of a few words with its lead-in
// ("Rails 7.1.6", "What's new in Foo 3.9", "Foo (2.4.2)"); between versions
// it takes '/', ',', '&' or "and". A pre-release tag may follow a blank
// ("6.0 RC4", "1.3 beta1"). A date ("2025.03.09") is never a further
// version, and a series placeholder ("2.9.x") is no version at all.
class HeadingVersions {
 public:
  explicit HeadingVersions(std::string_view text) : text_(text) {}

  // The next version and how it is written; false when there is none (more).
  bool next(LooseVersion& version, std::string_view& spelled);
  // Whether something marks the first version as one: a 'v', brackets, a
  // link, a tag, a date before it or a word such as "Release".
  bool marked() const { return marked_; }
  // The text after the last version read: its date, a yanked mark.
  std::string_view rest() const { return text_.substr(pos_); }
  // The words passed over before the first version as a product's name,
  // lead-in included ("What's new in Foo"), or empty.
  std::string_view product() const { return product_; }
  // The date written before the first version, or empty.
  std::string_view leading_date() const { return leading_date_; }
  // Whether the first version is written with a stray mark after its 'v'
  // ("v.0.14"); `spelled` then starts at its first digit.
  bool misspelled() const { return misspelled_; }

 private:
  // Where the first version starts, past what may stand before it; npos
  // when the text cannot hold one.
  size_t start_of_first_version(LooseVersion& version, bool& marked);

  std::string_view text_;
  std::string_view product_;
  std::string_view leading_date_;
  size_t pos_ = 0;
  bool started_ = false;
  bool marked_ = false;
  bool misspelled_ = false;
};

// The first date in `text` that a reader would take for one: "2024-01-31",
// "2020/1/5", "2025.03.09", "2026-Jan-4", "28/Dec/2025", "19/04/2022",
// "July 20th, 2026", "Dec. 6, 2024", "6th December, 2024", "6 Dec 2024",
// "21th Sep 2015", "2023年10月9日". Link destinations ("](...)"), reference
// labels ("][...]"), bare URLs and the insides of HTML tags are passed over:
// they are not what a reader sees as the date. An impossible calendar day is
// no date.
std::optional<ChangelogDate> read_changelog_date(std::string_view text);

// The same, written YYYY-MM-DD, an open order read month first.
std::optional<std::string> find_changelog_date(std::string_view text);

// The date of a line below a heading: a line that starts with a date, alone
// ("_2026-06-08_", "(2024-01-31)", "> 2024-01-31", "[14th July 2016][m]") or
// after a lead ("Released on 2026-05-04.", "- Date: May 4, 2026",
// "**Published:** 2026-05-04", "Release date: 4 May 2026"). The line may go
// on with what stands apart from the date: a new sentence, a parenthesis, a
// link, tags, a time, text after a dash; after a worded lead, anything.
// Words that carry on a bare date ("2026-06-08 and more") make it prose.
std::optional<ChangelogDate> read_date_line(std::string_view line);

// The length of the list item marker that `line` starts with ("- ", "* ",
// "+ ", "1. ", "12) ", with the blanks after it), 0 for none.
size_t list_item_marker(std::string_view line);

// Keep a Changelog marks a withdrawn release "[YANKED]".
bool mentions_yanked(std::string_view text);

// Whether a heading's text can start with a version at all, by its first
// byte: one that starts with punctuation ("(", "-", ":") is turned away here,
// cheaply.
bool may_start_release(char first);
inline bool may_start_release(std::string_view text) {
  return !text.empty() && may_start_release(text[0]);
}

// What a release heading says besides its versions.
struct ReleaseHeading {
  std::string_view product;    // the words before the versions (see product_name), or empty
  bool misspelled = false;     // see HeadingVersions::misspelled
  std::string_view date_text;  // where its date is: before the versions, or after them
  std::string_view rest;       // the text after the last version: a date, a yanked mark
};

// Whether a heading of `level` (1 to 4 for "#" to "####"; an underlined one
// is 1 under "===" and 2 under "---") that starts with a version is a release
// heading. Levels 3 and 4 are mostly subsections ("### Added", "### 3.0
// migration notes"), so there a bare two-number start must come with a date
// to count; three numbers or a marked version always count. After a
// product's name the heading must not go on in prose ("Python 3.12
// support"), and the name must not be a phrase about a version ("Upgrading
// to 2.0").
bool counts_as_release(int level, const HeadingVersions& reader, std::string_view first_spelled,
                       std::string_view text);

// The product's name of `words` (what HeadingVersions::product gives): lower
// case, the lead-in and words such as "release" left out.
std::string product_name(std::string_view words);

// Visits each version that a release heading names, in order, with how it
// is spelled and what the heading says of its product (its name, empty for
// none, and whether its version is misspelled; the date and the rest are
// known only after the last version); nothing when the heading is no release
// heading. `version` is scratch space, the caller's so that it is not built
// anew for every heading.
template <typename Visit>
std::optional<ReleaseHeading> visit_release_versions(std::string_view text, int level,
                                                     LooseVersion& version, Visit&& visit) {
  if (!may_start_release(text)) return std::nullopt;
  HeadingVersions reader(text);
  std::string_view spelled;
  if (!reader.next(version, spelled) || !counts_as_release(level, reader, spelled, text)) {
    return std::nullopt;
  }
  ReleaseHeading heading{reader.product(), reader.misspelled(), {}, {}};
  do {
    visit(version, spelled, static_cast<const ReleaseHeading&>(heading));
  } while (reader.next(version, spelled));
  heading.rest = reader.rest();
  heading.date_text = reader.leading_date().empty() ? heading.rest : reader.leading_date();
  return heading;
}

}  // namespace vesk
