#include "vesk/changelog_heading.h"

#include <fmt/format.h>

#include "vesk/ascii.h"

namespace vesk {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether `s` has the word `word` (lower case) at `i`, not followed by a letter.
bool word_at(std::string_view s, size_t i, std::string_view word) {
  if (i > s.size() || s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(s[i + k]) != word[k]) return false;
  }
  return i + word.size() == s.size() || !is_ascii_letter(s[i + word.size()]);
}

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// An inline HTML tag at `i` ("<small>", "</a>", "<a name=\"x\">"): the
// position after it, or `i` when there is none.
size_t skip_tag(std::string_view s, size_t i) {
  if (i + 1 >= s.size() || s[i] != '<' || !(is_ascii_letter(s[i + 1]) || s[i + 1] == '/')) return i;
  const size_t close = s.find('>', i);
  return close == std::string_view::npos ? i : close + 1;
}

bool is_emphasis(char c) {
  return c == '*' || c == '_' || c == '`';
}

// What may stand before a version: blanks, tags, '[', emphasis, and the
// words "Release" and "Version" (with `words`); after a product's name also
// '(' ("Foo (2.4.2)"). Sets `marked` when anything but blanks was passed over.
size_t skip_prefix(std::string_view s, size_t i, bool words, bool& marked, bool paren = false) {
  while (i < s.size()) {
    if (is_blank(s[i])) {
      ++i;
    } else if (s[i] == '[' || is_emphasis(s[i]) || (paren && s[i] == '(')) {
      ++i;
      marked = true;
    } else if (const size_t t = skip_tag(s, i); t != i) {
      i = t;
      marked = true;
    } else if (words && (word_at(s, i, "release") || word_at(s, i, "version"))) {
      i += 7;
      if (i < s.size() && s[i] == ':') {
        ++i;
      } else if (i < s.size() && !is_blank(s[i])) {
        return std::string_view::npos;
      }
      marked = true;
    } else {
      break;
    }
  }
  return i;
}

// What may close around a version before a separator: ']', a link
// destination, closing tags, emphasis, blanks.
size_t skip_closers(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (s[i] == ']') {
      ++i;
      if (i < s.size() && s[i] == '(') {
        const size_t close = s.find(')', i);
        if (close == std::string_view::npos) return i;
        i = close + 1;
      }
    } else if (is_blank(s[i]) || is_emphasis(s[i])) {
      ++i;
    } else if (const size_t t = skip_tag(s, i); t != i) {
      i = t;
    } else {
      break;
    }
  }
  return i;
}

size_t skip_digits(std::string_view s, size_t i, size_t most) {
  const size_t start = i;
  while (i < s.size() && i - start < most && is_ascii_digit(s[i])) ++i;
  return i;
}

int number_of(std::string_view digits) {
  int n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

// "2025.03.09" between versions is a date, not a calendar version.
bool date_shaped(std::string_view s, size_t i) {
  const size_t y = skip_digits(s, i, 4);
  if (y - i != 4 || y >= s.size()) return false;
  const char sep = s[y];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  const size_t m = skip_digits(s, y + 1, 2);
  return m > y + 1 && m < s.size() && s[m] == sep && skip_digits(s, m + 1, 2) > m + 1;
}

size_t separator_end(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '/' || s[i] == ',' || s[i] == '&') return i + 1;
  if (word_at(s, i, "and")) return i + 3;
  return i;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool valid_day(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  return d <= kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

std::optional<ChangelogDate> make_date(int y, int m, int d) {
  if (!valid_day(y, m, d)) return std::nullopt;
  return ChangelogDate{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d),
                       ChangelogDate::Order::kFixed};
}

// Two numbers and a year, the year last ("19/04/2022"): which is the day is
// fixed only by a number above 12.
std::optional<ChangelogDate> make_numeric_date(int y, int a, int b) {
  using Order = ChangelogDate::Order;
  Order order = Order::kEither;
  if (a > 12) {
    order = Order::kDayFirst;
    if (!valid_day(y, b, a)) return std::nullopt;
  } else if (b > 12) {
    order = Order::kMonthFirst;
    if (!valid_day(y, a, b)) return std::nullopt;
  } else if (!valid_day(y, a, b) || !valid_day(y, b, a)) {
    return std::nullopt;
  }
  return ChangelogDate{static_cast<uint16_t>(y), static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                       order};
}

// A month's name or its abbreviation at `i` ("Dec", "Dec.", "Sept",
// "December"): its number, and `i` moves past it; 0 when there is none.
int read_month(std::string_view s, size_t& i) {
  static constexpr std::string_view kMonths[] = {"january",   "february", "march",    "april",
                                                 "may",       "june",     "july",     "august",
                                                 "september", "october",  "november", "december"};
  size_t end = i;
  while (end < s.size() && is_ascii_letter(s[end])) ++end;
  const size_t len = end - i;
  if (len < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = kMonths[m];
    const bool abbreviation = len == 3 || (m == 8 && len == 4);
    if (len > name.size() || (!abbreviation && len != name.size())) continue;
    bool match = true;
    for (size_t k = 0; k < len && match; ++k) match = ascii_lower(s[i + k]) == name[k];
    if (!match) continue;
    i = end;
    if (abbreviation && i < s.size() && s[i] == '.') ++i;
    return m + 1;
  }
  return 0;
}

// The length of an ordinal suffix at `i`, whatever number it follows: people
// write "21th" and "3d" as often as "21st" and "3rd", and HTML writes
// "1<sup>st</sup>". 0 when there is none; a suffix that runs on into a word
// is none.
size_t ordinal_suffix(std::string_view s, size_t i) {
  const bool sup = s.substr(i, 5) == "<sup>";
  const size_t from = sup ? i + 5 : i;
  size_t end = from;
  char word[2] = {0, 0};
  while (end < s.size() && is_ascii_letter(s[end])) {
    if (end - from == 2) return 0;
    word[end - from] = ascii_lower(s[end]);
    ++end;
  }
  const std::string_view suffix(word, end - from);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th" && suffix != "d") {
    return 0;
  }
  if (sup) {
    if (s.substr(end, 6) != "</sup>") return 0;
    end += 6;
  }
  if (end < s.size() && is_ascii_letter(s[end])) return 0;
  return end - i;
}

// A day of the month with an optional ordinal suffix ("6", "20th", "1st").
int read_day(std::string_view s, size_t& i) {
  const size_t end = skip_digits(s, i, 2);
  if (end == i || (end < s.size() && is_ascii_digit(s[end]))) return 0;
  const int day = number_of(s.substr(i, end - i));
  i = end + ordinal_suffix(s, end);
  return day;
}

// The year after a month or a day: an optional comma, blanks, four digits.
// `i` moves past it.
int read_year(std::string_view s, size_t& i) {
  size_t at = i;
  if (at < s.size() && s[at] == ',') ++at;
  at = skip_blanks(s, at);
  if (at == i) return 0;
  const size_t end = skip_digits(s, at, 4);
  if (end - at != 4 || (end < s.size() && is_ascii_digit(s[end]))) return 0;
  i = end;
  return number_of(s.substr(at, 4));
}

// Four digits at `i` and nothing numeric after them.
int four_digit_year(std::string_view s, size_t i) {
  const size_t end = skip_digits(s, i, 4);
  if (end - i != 4 || (end < s.size() && is_ascii_digit(s[end]))) return 0;
  return number_of(s.substr(i, 4));
}

bool is_date_separator(char c) {
  return c == '-' || c == '/' || c == '.';
}

// The functions below read a date that starts at `i` and move `i` past it.

// "2024-01-31", "2020/1/5", "2025.03.09".
std::optional<ChangelogDate> iso_date_at(std::string_view s, size_t& i) {
  if (!date_shaped(s, i)) return std::nullopt;
  const size_t y = i + 4;
  const size_t m = skip_digits(s, y + 1, 2);
  const size_t d = skip_digits(s, m + 1, 2);
  if (d < s.size() && is_ascii_digit(s[d])) return std::nullopt;
  auto date = make_date(number_of(s.substr(i, 4)), number_of(s.substr(y + 1, m - y - 1)),
                        number_of(s.substr(m + 1, d - m - 1)));
  if (date) i = d;
  return date;
}

// "2026-Jan-4", "2026/January/04": the year, the month's name, the day.
std::optional<ChangelogDate> year_month_name_at(std::string_view s, size_t& i) {
  if (four_digit_year(s, i) == 0) return std::nullopt;
  size_t at = i + 4;
  if (at >= s.size() || !is_date_separator(s[at])) return std::nullopt;
  const char sep = s[at++];
  const int month = read_month(s, at);
  if (month == 0 || at >= s.size() || s[at] != sep) return std::nullopt;
  const size_t day_from = ++at;
  const size_t day_end = skip_digits(s, at, 2);
  if (day_end == day_from || (day_end < s.size() && is_ascii_digit(s[day_end]))) {
    return std::nullopt;
  }
  auto date = make_date(number_of(s.substr(i, 4)), month,
                        number_of(s.substr(day_from, day_end - day_from)));
  if (date) i = day_end;
  return date;
}

// "19/04/2022", "04/19/2022", "28/Dec/2025", "19.04.2022": a day or a month,
// the same separator twice, the year last.
std::optional<ChangelogDate> year_last_at(std::string_view s, size_t& i) {
  const size_t a_end = skip_digits(s, i, 2);
  if (a_end == i || a_end >= s.size() || !is_date_separator(s[a_end])) return std::nullopt;
  const char sep = s[a_end];
  const int a = number_of(s.substr(i, a_end - i));
  size_t at = a_end + 1;
  int b = 0;
  bool named = false;
  if (const int month = read_month(s, at); month != 0) {
    b = month;
    named = true;
  } else {
    const size_t b_end = skip_digits(s, at, 2);
    if (b_end == at) return std::nullopt;
    b = number_of(s.substr(at, b_end - at));
    at = b_end;
  }
  if (at >= s.size() || s[at] != sep) return std::nullopt;
  const int year = four_digit_year(s, at + 1);
  if (year == 0) return std::nullopt;
  // A dotted date is European, day first; so is one with the month's name.
  auto date = named || sep == '.' ? make_date(year, b, a) : make_numeric_date(year, a, b);
  if (date) i = at + 5;
  return date;
}

// "July 20th, 2026", "Dec. 6 2024".
std::optional<ChangelogDate> month_first_at(std::string_view s, size_t& i) {
  size_t at = i;
  const int month = read_month(s, at);
  if (month == 0 || at >= s.size() || !is_blank(s[at])) return std::nullopt;
  at = skip_blanks(s, at);
  const int day = read_day(s, at);
  if (day == 0) return std::nullopt;
  auto date = make_date(read_year(s, at), month, day);
  if (date) i = at;
  return date;
}

// "6th December, 2024", "6 Dec 2024", "6th of December 2024".
std::optional<ChangelogDate> day_first_at(std::string_view s, size_t& i) {
  size_t at = i;
  const int day = read_day(s, at);
  if (day == 0 || at >= s.size() || !is_blank(s[at])) return std::nullopt;
  at = skip_blanks(s, at);
  if (word_at(s, at, "of")) at = skip_blanks(s, at + 2);
  const int month = read_month(s, at);
  if (month == 0) return std::nullopt;
  auto date = make_date(read_year(s, at), month, day);
  if (date) i = at;
  return date;
}

// "2023年10月10日", as Chinese and Japanese write it.
std::optional<ChangelogDate> cjk_date_at(std::string_view s, size_t& i) {
  static constexpr std::string_view kYear = "\xE5\xB9\xB4", kMonth = "\xE6\x9C\x88",
                                    kDay = "\xE6\x97\xA5";
  const int year = four_digit_year(s, i);
  if (year == 0 || s.substr(i + 4, kYear.size()) != kYear) return std::nullopt;
  const size_t m = i + 4 + kYear.size();
  const size_t m_end = skip_digits(s, m, 2);
  if (m_end == m || s.substr(m_end, kMonth.size()) != kMonth) return std::nullopt;
  const size_t d = m_end + kMonth.size();
  const size_t d_end = skip_digits(s, d, 2);
  if (d_end == d || s.substr(d_end, kDay.size()) != kDay) return std::nullopt;
  auto date = make_date(year, number_of(s.substr(m, m_end - m)), number_of(s.substr(d, d_end - d)));
  if (date) i = d_end + kDay.size();
  return date;
}

// A date of any of the forms above at `i`; `i` moves past it.
std::optional<ChangelogDate> date_at(std::string_view s, size_t& i) {
  if (i >= s.size()) return std::nullopt;
  if (is_ascii_digit(s[i])) {
    if (auto date = iso_date_at(s, i)) return date;
    if (auto date = cjk_date_at(s, i)) return date;
    if (auto date = year_month_name_at(s, i)) return date;
    if (auto date = year_last_at(s, i)) return date;
    return day_first_at(s, i);
  }
  if (is_ascii_letter(s[i])) return month_first_at(s, i);
  return std::nullopt;
}

// A bare URL at `i` ("https://example.org/2024/01/02/notes"): its end, or
// `i` when there is none. It runs to a blank or a closing bracket.
size_t skip_bare_url(std::string_view s, size_t i) {
  const bool http = ascii_lower(s[i]) == 'h' && s.size() - i > 7 && ascii_lower(s[i + 1]) == 't' &&
                    ascii_lower(s[i + 2]) == 't' && ascii_lower(s[i + 3]) == 'p';
  if (!http) return i;
  size_t at = i + 4;
  if (at < s.size() && ascii_lower(s[at]) == 's') ++at;
  if (s.substr(at, 3) != "://") return i;
  at += 3;
  while (at < s.size() && !is_blank(s[at]) && s[at] != ')' && s[at] != '>' && s[at] != ']') ++at;
  return at;
}

bool may_start_date(char c) {
  switch (ascii_lower(c)) {
    case 'j':
    case 'f':
    case 'm':
    case 'a':
    case 's':
    case 'o':
    case 'n':
    case 'd':
      return true;
    default:
      return is_ascii_digit(c);
  }
}

// A run of bytes outside ASCII and the blanks after it, at `i`: an emoji or
// a symbol ("🎉 ", "✨ "). Its end, or `i` when there is none.
size_t skip_symbol(std::string_view s, size_t i) {
  size_t end = i;
  while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
  if (end == i || end >= s.size() || !is_blank(s[end])) return i;
  return skip_blanks(s, end);
}

// What may stand between a date and the version after it: blanks, dashes
// (the en and em dash too), ':', '|', '/', ',', '·', and what closes around
// the date ("[2024-05-01]", "_2024-05-01_").
size_t skip_date_separators(std::string_view s, size_t i) {
  while (i < s.size()) {
    const char c = s[i];
    if (is_blank(c) || c == '-' || c == ':' || c == '|' || c == '/' || c == ',' || c == ']' ||
        c == ')' || is_emphasis(c)) {
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x80\x93" || s.substr(i, 3) == "\xE2\x80\x94") {
      i += 3;
    } else if (s.substr(i, 2) == "\xC2\xB7") {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

bool starts_version(std::string_view s, size_t i) {
  return i < s.size() && (is_ascii_digit(s[i]) || ((s[i] == 'v' || s[i] == 'V') &&
                                                   i + 1 < s.size() && is_ascii_digit(s[i + 1])));
}

bool is_name_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '.' || c == '@' ||
         c == '/' || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}

// A product's name before the version, at `i`: up to six words, each
// starting with a letter or '@' and followed by a blank, the last one
// followed by a version (maybe after '[', '(' or emphasis): "Rails ",
// "What's new in Foo ", "@acme/widgets ", "widgets@". The name's end, or `i`
// when there is none. `scratch` is overwritten.
size_t name_end(std::string_view s, size_t i, LooseVersion& scratch) {
  constexpr int kMaxNameWords = 6;
  size_t at = i;
  for (int words = 0; words < kMaxNameWords; ++words) {
    if (at >= s.size() || !(is_ascii_letter(s[at]) || s[at] == '@') || starts_version(s, at)) {
      return i;
    }
    size_t end = at;
    while (end < s.size() && is_name_byte(s[end])) {
      // A package and its version joined by '@' ("@acme/widgets@2.3.0").
      if (s[end] == '@' && end > at && starts_version(s, end + 1)) return end;
      ++end;
    }
    if (end >= s.size() || !is_blank(s[end])) return i;
    at = skip_blanks(s, end);
    bool marked = false;
    const size_t version = skip_prefix(s, at, false, marked, true);
    if (version < s.size() && read_loose_version(s.substr(version), scratch) > 0) return end;
  }
  return i;
}

// "2.9.x", "1.2.x.x": a series of releases, not one.
bool is_series_placeholder(const LooseVersion& v) {
  if (v.tag_count == 0) return false;
  for (size_t k = 0; k < v.tag_count; ++k) {
    if (v.tags[k].text != "x" && v.tags[k].text != "X") return false;
  }
  return true;
}

// The spelled version's own numbers: "1.2" has two, "v1.2.3rc1" three.
size_t written_numbers(std::string_view spelled) {
  size_t n = 0;
  for (const char c : spelled) {
    if (!is_ascii_digit(c) && c != '.' && c != 'v' && c != 'V') break;
    if (c == '.') ++n;
  }
  return n + 1;
}

// The lower-case word at `i` (letters, apostrophes), at most 24 bytes.
std::string_view word_of(std::string_view s, size_t i, std::string& buffer) {
  buffer.clear();
  while (i < s.size() && buffer.size() < 24 &&
         (is_ascii_letter(s[i]) || s[i] == '\'' || static_cast<unsigned char>(s[i]) >= 0x80)) {
    buffer.push_back(ascii_lower(s[i++]));
  }
  return buffer;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

bool starts_with_one_of(std::string_view word, std::initializer_list<std::string_view> stems) {
  for (const std::string_view stem : stems) {
    if (word.starts_with(stem)) return true;
  }
  return false;
}

// A phrase about a version rather than a product's name: "Upgrading to",
// "Support for Python", "Drop Node".
bool name_is_a_phrase(std::string_view words) {
  std::string buffer;
  for (size_t i = 0; i < words.size();) {
    if (!is_ascii_letter(words[i])) {
      ++i;
      continue;
    }
    const std::string_view word = word_of(words, i, buffer);
    i += word.size();
    if (one_of(word,
               {"to",    "from", "since", "with",   "without", "before", "after",   "until",
                "than",  "via",  "into",  "about",  "drop",    "drops",  "dropped", "dropping",
                "add",   "adds", "added", "bump",   "bumps",   "bumped", "fix",     "fixes",
                "fixed", "test", "tests", "tested", "testing"}) ||
        starts_with_one_of(
            word, {"support", "requir", "upgrad", "migrat", "compatib", "deprecat", "remov"})) {
      return true;
    }
    while (i < words.size() && is_name_byte(words[i])) ++i;
  }
  return false;
}

// Whether the text after a named heading's version goes on in prose
// ("Python 3.12 support"), rather than with a date, a mark or words that
// a release heading has ("Foo 1.6 Release Notes", "Foo 2.0 (yanked)").
bool goes_on_in_prose(std::string_view rest) {
  // Debian's "pkg (1.2.3-1) unstable; urgency=medium".
  if (rest.find("; urgency=") != std::string_view::npos) return false;
  size_t i = skip_closers(rest, 0);
  while (i < rest.size() && (rest[i] == ')' || is_blank(rest[i]))) ++i;
  if (i >= rest.size() || !is_ascii_letter(rest[i])) return false;
  size_t month_end = i;
  if (read_month(rest, month_end) != 0) return false;
  std::string buffer;
  const std::string_view word = word_of(rest, i, buffer);
  return !one_of(
      word, {"and", "release", "released", "releases", "notes", "yanked", "unreleased", "final",
             "stable", "lts", "hotfix", "is", "was", "changelog", "changes", "update"});
}

}  // namespace

std::string ChangelogDate::text(bool file_is_day_first) const {
  int month = first, day = second;
  if (order == Order::kDayFirst || (order == Order::kEither && file_is_day_first)) {
    month = second;
    day = first;
  }
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

bool may_start_release(char first) {
  // Digits, what skip_prefix passes over, the first letter of a product's
  // name or of "Release" and "Version", and the first byte of an emoji or of
  // a byte-order mark.
  switch (first) {
    case '[':
    case '<':
    case '*':
    case '_':
    case '`':
    case '@':
    case ' ':
    case '\t':
      return true;
    default:
      return is_ascii_digit(first) || is_ascii_letter(first) ||
             static_cast<unsigned char>(first) >= 0x80;
  }
}

size_t HeadingVersions::start_of_first_version(LooseVersion& version, bool& marked) {
  size_t i = 0;
  if (text_[0] == '\xEF' && text_.starts_with("\xEF\xBB\xBF")) i = 3;
  for (size_t after = skip_symbol(text_, i); after != i; after = skip_symbol(text_, i)) i = after;
  i = skip_prefix(text_, i, true, marked);
  // Most release headings start with their version: then neither a date
  // nor a name stands before it. A text that reads as a version is one
  // ("2024.03.09", a calendar version).
  if (i == std::string_view::npos || i >= text_.size() ||
      read_loose_version(text_.substr(i), version) != 0) {
    return i;
  }
  // "v.0.14", "v. 0.14", "v-1.2.0": a 'v' a stray mark away from its version. Whether
  // it is one, the file's other headings tell (ProductNames).
  if (text_[i] == 'v' || text_[i] == 'V') {
    const char mark = i + 1 < text_.size() ? text_[i + 1] : 0;
    const size_t v = mark == '.' ? skip_blanks(text_, i + 2) : i + 2;
    if ((mark == '.' || mark == '-') && v < text_.size() && is_ascii_digit(text_[v]) &&
        !date_shaped(text_, v) && read_loose_version(text_.substr(v), version) != 0) {
      misspelled_ = true;
      marked = true;
      return v;
    }
  }
  // A date before the version ("2024-05-01 - v1.2.0"); its first byte is a
  // digit or a month's initial.
  if (size_t after = i; may_start_date(text_[i]) && date_at(text_, after)) {
    bool also_marked = false;
    const size_t v =
        skip_prefix(text_, skip_date_separators(text_, after), true, also_marked, true);
    if (v != std::string_view::npos && v > after && !date_shaped(text_, v) &&
        read_loose_version(text_.substr(v), version)) {
      leading_date_ = text_.substr(i, after - i);
      marked = true;
      return v;
    }
  }
  if (const size_t end = name_end(text_, i, version); end != i) {
    product_ = text_.substr(i, end - i);
    return skip_prefix(text_, text_[end] == '@' ? end + 1 : end, false, marked, true);
  }
  return i;
}

bool HeadingVersions::next(LooseVersion& version, std::string_view& spelled) {
  const bool first = !started_;
  size_t i = pos_;
  bool marked = false;
  if (first) {
    started_ = true;
    i = start_of_first_version(version, marked);
    if (i == std::string_view::npos) return false;
  } else {
    if (pos_ == 0) return false;  // the first version was not there
    const size_t closed = skip_closers(text_, pos_);
    i = separator_end(text_, closed);
    if (i == closed) return false;
    i = skip_prefix(text_, i, false, marked);
    if (date_shaped(text_, i)) return false;
  }
  if (i >= text_.size()) return false;
  size_t n = read_loose_version(text_.substr(i), version);
  if (n == 0 || is_series_placeholder(version)) return false;
  // "2.9.*" is a series too.
  if (text_.substr(i + n).starts_with(".*")) return false;
  n += read_spaced_prerelease(text_.substr(i + n), version);
  // "[1.2.3]: https://..." is a link reference definition, not a heading.
  if (first && i + n + 1 < text_.size() && text_[i + n] == ']' && text_[i + n + 1] == ':') {
    return false;
  }
  if (first) marked_ = marked || text_[i] == 'v' || text_[i] == 'V';
  spelled = text_.substr(i, n);
  pos_ = i + n;
  return true;
}

std::optional<ChangelogDate> read_changelog_date(std::string_view s) {
  // Past the last '>' no '<' opens a tag: "<<<<..." costs one pass, not one
  // search to the end per '<'.
  const size_t last_close = s.rfind('>');
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ']' && i + 1 < s.size() && s[i + 1] == '(') {
      const size_t close = s.find(')', i);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
      continue;
    }
    // A reference link's label ("[14th July 2016][notes]") is not shown.
    if (c == ']' && i + 1 < s.size() && s[i + 1] == '[') {
      if (const size_t close = s.find(']', i + 2); close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '<' && last_close != std::string_view::npos && i < last_close) {
      if (const size_t t = skip_tag(s, i); t != i) {
        i = t - 1;
        continue;
      }
    }
    if (i > 0 && (is_ascii_digit(s[i - 1]) || is_ascii_letter(s[i - 1]))) continue;
    if (c == 'h' || c == 'H') {
      if (const size_t t = skip_bare_url(s, i); t != i) {
        i = t - 1;
        continue;
      }
    }
    size_t at = i;
    if (auto date = date_at(s, at)) return date;
  }
  return std::nullopt;
}

std::optional<std::string> find_changelog_date(std::string_view text) {
  const auto date = read_changelog_date(text);
  if (!date) return std::nullopt;
  return date->text(false);
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The marks a line may open with before its date: quote markers ("> "), a
// list bullet ("- ", "* ", "+ "), an emoji, inline HTML tags ("<sub>"),
// emphasis, '(' and the '[' of a link whose text is the date. `bullet` says
// whether there was a bullet.
std::string_view without_opening_marks(std::string_view s, bool& bullet) {
  s = trim_blanks(s);
  while (!s.empty() && s.front() == '>') s = trim_blanks(s.substr(1));
  const size_t marker = list_item_marker(s);
  bullet = marker != 0;
  s = s.substr(marker);
  if (const size_t after = skip_symbol(s, 0); after != 0) s = s.substr(after);
  for (size_t t = skip_tag(s, 0); t != 0; t = skip_tag(s, 0)) s = trim_blanks(s.substr(t));
  while (!s.empty() && (is_emphasis(s.front()) || s.front() == '(' || s.front() == '[')) {
    s.remove_prefix(1);
  }
  return s;
}

// "14:05", "9:30:00": the time of day after a date.
bool starts_time(std::string_view s, size_t i) {
  const size_t hours = skip_digits(s, i, 2);
  return hours > i && hours < s.size() && s[hours] == ':' &&
         skip_digits(s, hours + 1, 2) == hours + 3;
}

bool starts_dash_or_bar(std::string_view s) {
  return s.starts_with("- ") || s.starts_with("| ") || s.starts_with("\xE2\x80\x93") ||
         s.starts_with("\xE2\x80\x94") || s.starts_with("\xC2\xB7");
}

// How a date line may go on after its date.
enum class After : uint8_t {
  kNothing,   // a bullet with a bare date: nothing but what closes around it
  kApart,     // a bare date: what a reader takes for something apart from it
  kAnything,  // a date after a worded lead ("Released on 2026-05-04 by the team")
};

// Whether the text after a line's date lets the line be a date line: what
// closes around the date (emphasis, ')', ']' with a link's destination or a
// reference's label, closing tags, a full stop), then nothing, or as `after`
// allows. Apart from the date are a new sentence ("2026-05-04. All issues
// ..."), a parenthesis ("(Unplanned release)"), a link ("[GitHub
// Diff](...)"), tags ("`beta` #12") and text after a dash or a bar; words
// that carry on a bare date's sentence ("2026-05-04 and more") are not.
bool date_line_ends(std::string_view s, After after) {
  size_t i = 0;
  bool sentence_ended = false;
  bool closed = false;  // something closed around the date: what follows is outside it
  while (i < s.size()) {
    const char c = s[i];
    const bool last = i + 1 == s.size();
    if (is_blank(c)) {
      ++i;
    } else if (c == ')' || (is_emphasis(c) && (last || !is_ascii_letter(s[i + 1])))) {
      // An emphasis mark that opens a word ("`beta`") is a tag, not a closer.
      closed = true;
      ++i;
    } else if (c == ']') {
      closed = true;
      ++i;
      const char open = i < s.size() ? s[i] : 0;
      if (open == '(' || open == '[') {
        const size_t close = s.find(open == '(' ? ')' : ']', i);
        if (close == std::string_view::npos) return false;
        i = close + 1;
      }
    } else if ((c == '.' || c == '!') && (last || is_blank(s[i + 1]))) {
      sentence_ended = true;
      ++i;
    } else if (const size_t t = s.substr(i, 2) == "</" ? skip_tag(s, i) : i; t != i) {
      closed = true;
      i = t;
    } else {
      break;
    }
  }
  if (i == s.size()) return true;
  if (after == After::kAnything && !closed) return true;
  if (after == After::kNothing) return false;
  const char c = s[i];
  return sentence_ended || c == '(' || c == '[' || c == '`' || c == '#' || c == '<' ||
         starts_dash_or_bar(s.substr(i)) || starts_time(s, i);
}

// "Thursday, " or "Thu " before a date: the position after it, or `i`.
size_t skip_weekday(std::string_view s, size_t i) {
  static constexpr std::string_view kDays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};
  for (const std::string_view day : kDays) {
    for (const size_t len : {day.size(), size_t{3}}) {
      if (!word_at(s, i, day.substr(0, len))) continue;
      size_t at = i + len;
      if (at < s.size() && (s[at] == ',' || s[at] == '.')) ++at;
      if (at < s.size() && is_blank(s[at])) return skip_blanks(s, at);
    }
  }
  return i;
}

// The lead before a line's date, at the start of `s`: "Released", "Released
// on", "Published", "Date:", "Release date:", "Release", with the emphasis
// around them ("**Released:**"), and a weekday. The position after it; 0
// when there is none. `worded`: a word such as "Released" was there.
size_t date_lead_end(std::string_view s, bool& worded) {
  size_t i = 0;
  if (word_at(s, 0, "released") || word_at(s, 0, "published")) {
    i = s[0] == 'r' || s[0] == 'R' ? 8 : 9;
  } else if (word_at(s, 0, "release")) {
    i = 7;
    if (const size_t at = skip_blanks(s, i); word_at(s, at, "date")) i = at + 4;
  } else if (word_at(s, 0, "date")) {
    i = 4;
  }
  auto skip_marks = [&s](size_t at) {
    while (at < s.size() &&
           (is_blank(s[at]) || is_emphasis(s[at]) || s[at] == ':' || s[at] == '(')) {
      ++at;
    }
    return at;
  };
  worded = i != 0;
  if (i != 0) {
    i = skip_marks(i);
    if (word_at(s, i, "on")) i = skip_marks(i + 2);
    i = skip_date_separators(s, i);
  }
  return skip_weekday(s, i);
}

}  // namespace

std::optional<ChangelogDate> read_date_line(std::string_view line) {
  bool bullet = false;
  const std::string_view s = without_opening_marks(line, bullet);
  bool worded = false;
  const size_t lead = date_lead_end(s, worded);
  size_t i = lead;
  auto date = date_at(s, i);
  // A bullet that starts with a bare date and goes on is a change of its
  // own ("- 2024-01-02 (#123) fixed the parser"), not the release's date.
  const After after = worded                ? After::kAnything
                      : bullet && lead == 0 ? After::kNothing
                                            : After::kApart;
  if (!date || !date_line_ends(s.substr(i), after)) return std::nullopt;
  return date;
}

size_t list_item_marker(std::string_view s) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '*' || s[0] == '+')) {
    i = 1;
  } else {
    i = skip_digits(s, 0, 9);
    if (i == 0 || i >= s.size() || (s[i] != '.' && s[i] != ')')) return 0;
    ++i;
  }
  if (i >= s.size() || !is_blank(s[i])) return 0;
  return skip_blanks(s, i);
}

bool mentions_yanked(std::string_view s) {
  for (size_t i = s.find('['); i != std::string_view::npos; i = s.find('[', i + 1)) {
    if (word_at(s, i + 1, "yanked") && i + 7 < s.size() && s[i + 7] == ']') return true;
  }
  return false;
}

bool counts_as_release(int level, const HeadingVersions& reader, std::string_view first_spelled,
                       std::string_view text) {
  if (!reader.product().empty() &&
      (name_is_a_phrase(reader.product()) || goes_on_in_prose(reader.rest()))) {
    return false;
  }
  // A misspelled version is read through only where nothing could make it prose.
  if (reader.misspelled() && goes_on_in_prose(reader.rest())) return false;
  if (level < 3 || reader.marked() || written_numbers(first_spelled) >= 3) return true;
  HeadingVersions all(text);
  LooseVersion version;
  std::string_view spelled;
  while (all.next(version, spelled)) {
  }
  return read_changelog_date(all.rest()).has_value();
}

std::string product_name(std::string_view words) {
  std::string name;
  std::string buffer;
  size_t i = 0;
  while (i < words.size()) {
    if (is_blank(words[i])) {
      ++i;
      continue;
    }
    const size_t end = [&] {
      size_t e = i;
      while (e < words.size() && !is_blank(words[e])) ++e;
      return e;
    }();
    std::string word;
    for (size_t k = i; k < end; ++k) word.push_back(ascii_lower(words[k]));
    i = end;
    if (one_of(word, {"what's", "whats", "what\xE2\x80\x99s", "new", "in", "for", "of", "release",
                      "releases", "notes", "version", "changes", "changelog", "the"})) {
      continue;
    }
    if (!name.empty()) name.push_back(' ');
    name += word;
  }
  return name;
}

}  // namespace vesk
