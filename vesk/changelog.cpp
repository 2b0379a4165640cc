#include "vesk/changelog.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, part of every x86-64 CPU
#endif

#include <algorithm>
#include <cstring>

#include "vesk/platform.h"

namespace vesk {
namespace {

// Only the start of a line can hold a heading; keeping more of an endless
// line would only cost memory.
constexpr size_t kMaxLineBytes = 4096;
// A changelog is text for people; past this size the rest is not read.
constexpr uint64_t kMaxChangelogBytes = 256ULL * 1024 * 1024;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Markdown allows up to three spaces before a heading or a fence.
std::string_view strip_indent(std::string_view line) {
  size_t n = 0;
  while (n < 3 && n < line.size() && line[n] == ' ') ++n;
  return line.substr(n);
}

bool is_fence(std::string_view line) {
  const std::string_view s = strip_indent(line);
  return s.starts_with("```") || s.starts_with("~~~");
}

// The first YYYY-MM-DD in `s` that is not part of a longer run of digits.
std::string_view find_date(std::string_view s) {
  for (size_t i = 0; i + 10 <= s.size(); ++i) {
    if (i > 0 && is_digit(s[i - 1])) continue;
    const std::string_view d = s.substr(i, 10);
    if (!(is_digit(d[0]) && is_digit(d[1]) && is_digit(d[2]) && is_digit(d[3]) && d[4] == '-' &&
          is_digit(d[5]) && is_digit(d[6]) && d[7] == '-' && is_digit(d[8]) && is_digit(d[9]))) {
      continue;
    }
    if (i + 10 < s.size() && is_digit(s[i + 10])) continue;
    const int month = (d[5] - '0') * 10 + (d[6] - '0');
    const int day = (d[8] - '0') * 10 + (d[9] - '0');
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) return d;
  }
  return {};
}

bool contains_yanked(std::string_view s) {
  static constexpr std::string_view kWord = "[yanked]";
  if (s.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= s.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < kWord.size() && match; ++j) {
      char c = s[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kWord[j];
    }
    if (match) return true;
  }
  return false;
}

// Numeric comparison of two runs of digits without leading zeros.
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

using MajorRange = ChangelogMajorRange;

// Whether `s`, the start of a line, is surely not a heading whose major
// number lies in `range`: not a level-two heading, or one whose major number
// is outside. `complete` says whether `s` is the whole line; when it is only
// its start, running out of text decides nothing. Unusual headings go to the
// full parser.
bool surely_out_of_range(std::string_view s, bool complete, const MajorRange& range) {
  if (range.low.empty()) return false;
  s = strip_indent(s);
  if (s.size() < 3) return complete;
  if (s[0] != '#' || s[1] != '#' || (s[2] != ' ' && s[2] != '\t')) return true;
  size_t i = 3;
  auto skip_blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skip_blanks();
  if (i < s.size() && s[i] == '[') {
    ++i;
    skip_blanks();
  }
  if (i < s.size() && (s[i] == 'v' || s[i] == 'V')) ++i;
  const size_t first = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (!complete && (i >= s.size() || i >= kMaxLineBytes)) return false;
  const std::string_view major = s.substr(first, i - first);
  if (major.empty() || (major.size() > 1 && major[0] == '0')) return false;
  return compare_digits(major, range.low) < 0 || compare_digits(major, range.high) > 0;
}

// Only a line that starts with '#' (a heading), '`' or '~' (a fence), or with
// the blank of an indent can matter, and a heading only when its major number
// is in range; every other line is passed over unread, which keeps a
// changelog of a hundred thousand entries cheap.
bool may_matter(const char* line, const char* end, const MajorRange& range) {
  const char c = *line;
  if (c == '#') {
    return !surely_out_of_range(std::string_view(line, static_cast<size_t>(end - line)), false,
                                range);
  }
  return c == '`' || c == '~' || c == ' ';
}

// The start of the first line in [p, end) after a line feed that may matter,
// or nullptr.
const char* find_line_scalar(const char* p, const char* end, const MajorRange& range) {
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr || nl + 1 >= end) return nullptr;
    if (may_matter(nl + 1, end, range)) return nl + 1;
    p = nl + 1;
  }
  return nullptr;
}

#if defined(__x86_64__)
// The text between headings is most of any changelog, so x86-64 looks at
// sixteen bytes at a time: bit i of the mask says that byte i is a line feed
// and byte i + 1 may start a line that matters.
const char* find_line_that_may_matter(const char* p, const char* end, const MajorRange& range) {
  const __m128i nl = _mm_set1_epi8('\n'), hash = _mm_set1_epi8('#'), tick = _mm_set1_epi8('`'),
                tilde = _mm_set1_epi8('~'), blank = _mm_set1_epi8(' ');
  while (end - p > 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i starts =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, hash), _mm_cmpeq_epi8(next, tick)),
                     _mm_or_si128(_mm_cmpeq_epi8(next, tilde), _mm_cmpeq_epi8(next, blank)));
    for (unsigned mask = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, nl), starts)));
         mask != 0; mask &= mask - 1) {
      const char* line = p + __builtin_ctz(mask) + 1;
      if (may_matter(line, end, range)) return line;
    }
    p += 16;
  }
  return find_line_scalar(p, end, range);
}
#else
const char* find_line_that_may_matter(const char* p, const char* end, const MajorRange& range) {
  return find_line_scalar(p, end, range);
}
#endif

}  // namespace

std::optional<ChangelogHeading> parse_changelog_heading(std::string_view line) {
  std::string_view s = strip_indent(line);
  // Exactly level two: "## " but not "### ".
  if (!s.starts_with("##") || s.size() < 3 || (s[2] != ' ' && s[2] != '\t')) return std::nullopt;
  s = trim_blanks(s.substr(3));
  std::string_view version;
  std::string_view rest;
  if (s.starts_with('[')) {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    version = trim_blanks(s.substr(1, close - 1));
    rest = s.substr(close + 1);
  } else {
    const size_t end = s.find_first_of(" \t");
    version = s.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  if (version.size() > 1 && (version.front() == 'v' || version.front() == 'V') &&
      is_digit(version[1])) {
    version.remove_prefix(1);
  }
  if (!is_semver(version)) return std::nullopt;
  return ChangelogHeading{version, find_date(rest), contains_yanked(rest)};
}

std::vector<ChangelogEntry> parse_changelog(std::string_view text) {
  std::vector<ChangelogEntry> entries;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool in_fence = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (auto h = parse_changelog_heading(line)) {
      entries.push_back({std::string(h->version), std::string(h->date), h->yanked});
    }
  }
  return entries;
}

ChangelogScanner::ChangelogScanner(std::string_view old_version, std::string_view new_version)
    : old_text_(old_version), new_text_(new_version) {
  const auto o = parse_semver(old_text_);
  const auto n = parse_semver(new_text_);
  versions_valid_ = o.has_value() && n.has_value();
  if (versions_valid_) {
    old_ = *o;
    new_ = *n;
  }
}

void ChangelogScanner::on_line(std::string_view line) {
  if (at_start_) {
    at_start_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (is_fence(line)) {
    in_fence_ = !in_fence_;
    return;
  }
  if (in_fence_ || !versions_valid_ || surely_out_of_range(line, true, major_range())) return;
  const auto heading = parse_changelog_heading(line);
  if (!heading) return;
  const auto v = parse_semver(heading->version);
  if (!v) return;
  const auto to_old = compare_precedence(*v, old_);
  const auto to_new = compare_precedence(*v, new_);
  if (to_old > 0 && to_new <= 0) ++summary_.entries_in_range;
  // The first heading of a version wins: changelogs list the newest first
  // and a repeated heading is more likely a mistake further down.
  if (to_old == 0 && !summary_.old_date && !heading->date.empty()) {
    summary_.old_date = std::string(heading->date);
  }
  if (to_new == 0 && !summary_.new_date && !heading->date.empty()) {
    summary_.new_date = std::string(heading->date);
  }
}

// Outside a fenced block, with valid versions, headings of other major
// numbers can be passed over unread.
MajorRange ChangelogScanner::major_range() const {
  if (in_fence_ || !versions_valid_) return {};
  return {old_.major, new_.major};
}

void ChangelogScanner::feed(std::string_view chunk) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  auto append_capped = [&](const char* from, const char* to) {
    const size_t room = kMaxLineBytes > partial_.size() ? kMaxLineBytes - partial_.size() : 0;
    partial_.append(from, std::min(room, static_cast<size_t>(to - from)));
  };
  while (p < end) {
    if (position_ != Position::kLineStart) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (position_ == Position::kInLine) append_capped(p, nl != nullptr ? nl : end);
      if (nl == nullptr) return;
      if (position_ == Position::kInLine) {
        on_line(partial_);
        partial_.clear();
      }
      position_ = Position::kLineStart;
      p = nl + 1;
      continue;
    }
    // The first line is always read: it may start with a byte-order mark.
    if (!at_start_) {
      const MajorRange range = major_range();
      if (!may_matter(p, end, range)) {
        const char* next = find_line_that_may_matter(p, end, range);
        if (next == nullptr) {
          position_ = end[-1] == '\n' ? Position::kLineStart : Position::kSkipLine;
          return;
        }
        p = next;
      }
    }
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      append_capped(p, end);
      position_ = Position::kInLine;
      return;
    }
    on_line(std::string_view(p, std::min(static_cast<size_t>(nl - p), kMaxLineBytes)));
    p = nl + 1;
  }
}

ChangelogSummary ChangelogScanner::finish() {
  if (position_ == Position::kInLine) {
    on_line(partial_);
    partial_.clear();
  }
  position_ = Position::kLineStart;
  return summary_;
}

ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version) {
  ChangelogScanner scanner(old_version, new_version);
  scanner.feed(text);
  return scanner.finish();
}

ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version) {
  ChangelogScanner scanner(old_version, new_version);
  InputFile file(path);
  if (!file.is_open()) return scanner.finish();
  // A fixed buffer keeps memory flat however long the changelog is.
  char buf[64 * 1024];
  uint64_t total = 0;
  while (total < kMaxChangelogBytes) {
    const size_t n = file.read(buf, sizeof buf);
    if (n == 0) break;  // end, a directory, a FIFO without data, or an I/O error
    total += n;
    scanner.feed(std::string_view(buf, n));
  }
  return scanner.finish();
}

}  // namespace vesk
