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
  if (s.size() - i < word.size()) return false;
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
// words "Release" and "Version" (with `words`). Sets `marked` when anything
// but blanks was passed over.
size_t skip_prefix(std::string_view s, size_t i, bool words, bool& marked) {
  while (i < s.size()) {
    if (is_blank(s[i])) {
      ++i;
    } else if (s[i] == '[' || is_emphasis(s[i])) {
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

std::optional<std::string> make_date(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || m < 1 || m > 12 || d < 1) return std::nullopt;
  if (d > kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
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

// A day of the month with an optional ordinal suffix ("6", "20th", "1st").
int read_day(std::string_view s, size_t& i) {
  const size_t end = skip_digits(s, i, 2);
  if (end == i || (end < s.size() && is_ascii_digit(s[end]))) return 0;
  const int day = number_of(s.substr(i, end - i));
  i = end;
  if (i + 1 < s.size()) {
    const char a = ascii_lower(s[i]), b = ascii_lower(s[i + 1]);
    if ((a == 's' && b == 't') || (a == 'n' && b == 'd') || (a == 'r' && b == 'd') ||
        (a == 't' && b == 'h')) {
      if (i + 2 == s.size() || !is_ascii_letter(s[i + 2])) i += 2;
    }
  }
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

// The three functions below read a date that starts at `i` and move `i`
// past it.
std::optional<std::string> iso_date_at(std::string_view s, size_t& i) {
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

// "July 20th, 2026", "Dec. 6 2024".
std::optional<std::string> month_first_at(std::string_view s, size_t& i) {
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
std::optional<std::string> day_first_at(std::string_view s, size_t& i) {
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

// A date of any of the forms above at `i`; `i` moves past it.
std::optional<std::string> date_at(std::string_view s, size_t& i) {
  if (i >= s.size()) return std::nullopt;
  if (is_ascii_digit(s[i])) {
    if (auto date = iso_date_at(s, i)) return date;
    return day_first_at(s, i);
  }
  if (is_ascii_letter(s[i])) return month_first_at(s, i);
  return std::nullopt;
}

// A run of bytes outside ASCII and the blanks after it, at `i`: an emoji or
// a symbol ("🎉 ", "✨ "). Its end, or `i` when there is none.
size_t skip_symbol(std::string_view s, size_t i) {
  size_t end = i;
  while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
  if (end == i || end >= s.size() || !is_blank(s[end])) return i;
  return skip_blanks(s, end);
}

// A product's name before the version, at `i`: one word of letters, digits,
// '-' and '_' that starts with a letter, with a blank after it ("Rails ",
// "code "). The word's end, or `i` when there is none.
size_t product_word_end(std::string_view s, size_t i) {
  if (i >= s.size() || !is_ascii_letter(s[i])) return i;
  size_t end = i + 1;
  while (end < s.size() &&
         (is_ascii_letter(s[end]) || is_ascii_digit(s[end]) || s[end] == '-' || s[end] == '_')) {
    ++end;
  }
  return end < s.size() && is_blank(s[end]) ? end : i;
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

}  // namespace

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
    case ' ':
    case '\t':
      return true;
    default:
      return is_ascii_digit(first) || is_ascii_letter(first) ||
             static_cast<unsigned char>(first) >= 0x80;
  }
}

bool HeadingVersions::next(LooseVersion& version, std::string_view& spelled) {
  const bool first = !started_;
  size_t i = pos_;
  bool marked = false;
  if (first) {
    started_ = true;
    if (text_[0] == '\xEF' && text_.starts_with("\xEF\xBB\xBF")) i = 3;
    for (size_t after = skip_symbol(text_, i); after != i; after = skip_symbol(text_, i)) i = after;
    i = skip_prefix(text_, i, true, marked);
    if (i == std::string_view::npos) return false;
    if (const size_t end = product_word_end(text_, i); end != i) {
      product_ = text_.substr(i, end - i);
      i = skip_prefix(text_, end, false, marked);
    }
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
  if (n == 0) return false;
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

std::optional<std::string> find_changelog_date(std::string_view s) {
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
    if (c == '<' && last_close != std::string_view::npos && i < last_close) {
      if (const size_t t = skip_tag(s, i); t != i) {
        i = t - 1;
        continue;
      }
    }
    if (i > 0 && (is_ascii_digit(s[i - 1]) || is_ascii_letter(s[i - 1]))) continue;
    size_t at = i;
    if (auto date = date_at(s, at)) return date;
  }
  return std::nullopt;
}

std::optional<std::string> find_date_line(std::string_view line) {
  std::string_view s = line;
  auto trim = [&s] {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  };
  trim();
  while (!s.empty() && (is_emphasis(s.front()) || s.front() == '(')) s.remove_prefix(1);
  while (!s.empty() && (is_emphasis(s.back()) || s.back() == ')' || s.back() == '.')) {
    s.remove_suffix(1);
  }
  trim();
  size_t i = 0;
  if (word_at(s, 0, "released")) {
    i = skip_blanks(s, 8);
    if (i < s.size() && s[i] == ':') i = skip_blanks(s, i + 1);
    if (word_at(s, i, "on")) i = skip_blanks(s, i + 2);
  }
  auto date = date_at(s, i);
  if (!date || i != s.size()) return std::nullopt;
  return date;
}

bool mentions_yanked(std::string_view s) {
  for (size_t i = s.find('['); i != std::string_view::npos; i = s.find('[', i + 1)) {
    if (word_at(s, i + 1, "yanked") && i + 7 < s.size() && s[i + 7] == ']') return true;
  }
  return false;
}

bool counts_as_release(int level, const HeadingVersions& reader, std::string_view first_spelled,
                       std::string_view text) {
  if (level < 3 || reader.marked() || written_numbers(first_spelled) >= 3) return true;
  HeadingVersions all(text);
  LooseVersion version;
  std::string_view spelled;
  while (all.next(version, spelled)) {
  }
  return find_changelog_date(all.rest()).has_value();
}

}  // namespace vesk
