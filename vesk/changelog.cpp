#include "vesk/changelog.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, part of every x86-64 CPU
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "vesk/changelog_heading.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

// A changelog is text for people; past this size the rest is not read.
constexpr uint64_t kMaxChangelogBytes = 256ULL * 1024 * 1024;
// From this size on a changelog is mapped rather than read.
constexpr uint64_t kMapFrom = 256 * 1024;
constexpr size_t kMappedPiece = 1024 * 1024;
constexpr size_t kMaxLineBytes = ChangelogReader::kMaxLineBytes;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Markdown allows up to three spaces before a heading, a fence or an
// underline; four make indented code.
std::optional<std::string_view> strip_indent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  if (n > 3) return std::nullopt;
  return line.substr(n);
}

size_t run_of(std::string_view s, char c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

bool only_blanks(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_blank);
}

// A line that holds nothing but a run of one character (after its indent)
// and blanks: the end of a "-" run in a bullet ("- item") is not.
bool only_run(std::string_view s, char c) {
  return !s.empty() && s[0] == c && only_blanks(s.substr(run_of(s, c)));
}

// The first characters of the lines that may_matter can accept.
constexpr auto kLineStarts = [] {
  std::array<uint8_t, 256> starts{};
  for (const char c : {'#', '`', '~', '<', '=', '-', ' '})
    starts[static_cast<unsigned char>(c)] = 1;
  return starts;
}();

// Copies at most what is left of the cap.
void append_capped(std::string& to, const char* from, const char* end) {
  const size_t room = kMaxLineBytes - std::min(kMaxLineBytes, to.size());
  to.append(from, std::min(room, static_cast<size_t>(end - from)));
}

// The last line feed in [from, end), or nullptr: memrchr is GNU's alone, and
// the line feed looked for is never more than a line away.
const char* last_newline(const char* from, const char* end) {
  while (end > from) {
    if (*--end == '\n') return end;
  }
  return nullptr;
}

std::string_view capped(const char* from, const char* end) {
  return std::string_view(from, std::min(kMaxLineBytes, static_cast<size_t>(end - from)));
}

// Whether `text` holds `needle`, a number and a dot ("1."). Every release
// heading of a long changelog comes here, so x86-64 looks for the needle's
// last digit and its dot sixteen places at a time instead of calling memchr
// and memcmp for each digit of the heading.
bool holds_number_dot(std::string_view text, std::string_view needle) {
  size_t from = 0;
#if defined(__x86_64__)
  const size_t lead = needle.size() - 2;  // digits before the last one
  const __m128i digit = _mm_set1_epi8(needle[lead]), dot = _mm_set1_epi8('.');
  for (; from + lead + 17 <= text.size(); from += 16) {
    const char* q = text.data() + from + lead;
    const __m128i at = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), digit);
    const __m128i next =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), dot);
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at, next)));
         mask != 0; mask &= mask - 1) {
      if (text.substr(from + __builtin_ctz(mask), lead) == needle.substr(0, lead)) return true;
    }
  }
#endif
  // The tail byte by byte: a heading line is short, and library calls for
  // its last few bytes would cost more than the scan of the rest.
  const size_t digits = needle.size() - 2;  // before the last one
  for (size_t at = from + digits; at + 1 < text.size(); ++at) {
    if (text[at] == needle[digits] && text[at + 1] == '.' &&
        text.substr(at - digits, digits) == needle.substr(0, digits)) {
      return true;
    }
  }
  return false;
}

// Whether the line from `text` to its line feed (or to `end`) holds
// `needle` (as holds_number_dot). x86-64 looks for the line feed and
// the needle in one pass, sixteen places at a time: every release heading of
// a long changelog comes here.
bool line_holds_number_dot(const char* text, const char* end, std::string_view needle) {
  const char* q = text;
#if defined(__x86_64__)
  const size_t lead = needle.size() - 2;
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i digit = _mm_set1_epi8(needle[lead]), dot = _mm_set1_epi8('.');
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  for (; end - q >= static_cast<ptrdiff_t>(lead + 17); q += 16) {
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(q), newline)));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(load(q + lead), digit), _mm_cmpeq_epi8(load(q + lead + 1), dot))));
    // A needle holds no line feed: one that starts before the line's end
    // lies on the line.
    if (feeds != 0) hits &= (1U << __builtin_ctz(feeds)) - 1;
    for (; hits != 0; hits &= hits - 1) {
      if (std::string_view(q + __builtin_ctz(hits), lead) == needle.substr(0, lead)) return true;
    }
    if (feeds != 0) return false;
  }
#endif
  const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
  if (nl == nullptr) nl = end;  // changed under a mapping
  return holds_number_dot(std::string_view(q, static_cast<size_t>(nl - q)), needle);
}

}  // namespace

void ChangelogReader::feed(std::string_view chunk) {
  chunk_begin_ = chunk.data();
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (mid_line_) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', chunk.size()));
    append_capped(line_, p, nl != nullptr ? nl : end);
    if (nl == nullptr) {
      consumed_ += chunk.size();
      return;
    }
    if (const char mark = on_line(line_, line_start_); mark != 0 && has_previous_) {
      on_underline(mark, previous_, previous_start_);
    }
    previous_.swap(line_);
    previous_start_ = line_start_;
    has_previous_ = true;
    line_.clear();
    mid_line_ = false;
    p = nl + 1;
  }
  if (const char* last = last_newline(p, end)) {
    scan(p, last + 1);
    // The last complete line may be the title of an underline in the next
    // chunk.
    const char* before = last_newline(p, last);
    const char* start = before != nullptr ? before + 1 : p;
    previous_.assign(capped(start, last));
    previous_start_ = consumed_ + static_cast<uint64_t>(start - chunk_begin_);
    has_previous_ = true;
    p = last + 1;
  }
  if (p < end) {
    line_.assign(capped(p, end));
    line_start_ = consumed_ + static_cast<uint64_t>(p - chunk_begin_);
    mid_line_ = true;
  }
  consumed_ += chunk.size();
}

void ChangelogReader::finish() {
  if (mid_line_) {
    if (const char mark = on_line(line_, line_start_); mark != 0 && has_previous_) {
      on_underline(mark, previous_, previous_start_);
    }
    mid_line_ = false;
    line_.clear();
  }
}

// [begin, end) holds complete lines and starts at the start of one.
void ChangelogReader::scan(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end) {
    // The first line of the text is always read: it may start with a
    // byte-order mark. Inside a comment every line is read for its end.
    if (offset_of(p) != 0 && !in_comment_ && !may_matter(p, end)) {
      p = find_line_that_may_matter(p, end);
      if (p == nullptr) return;
    }
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    // A mapped changelog that a writer changes meanwhile may have lost the
    // line feed found before: the rest is one line then.
    if (nl == nullptr) nl = end - 1;
    const uint64_t start = offset_of(p);
    if (const char mark = on_line(capped(p, nl), start)) {
      if (p == begin) {
        if (has_previous_) on_underline(mark, previous_, previous_start_);
      } else {
        const char* before = last_newline(begin, p - 1);
        const char* prev = before != nullptr ? before + 1 : begin;
        on_underline(mark, capped(prev, p - 1), offset_of(prev));
      }
    }
    p = nl + 1;
  }
}

char ChangelogReader::on_line(std::string_view line, uint64_t start) {
  if (start == 0 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (in_comment_) {
    last_comment_line_ = start;
    if (line.find("-->") != std::string_view::npos) in_comment_ = false;
    return 0;
  }
  const auto indented = strip_indent(line);
  if (!indented || indented->empty()) return 0;
  const std::string_view s = *indented;
  const char c = s[0];
  if (fence_char_ != 0) {
    // Only the same character closes a fence, at least as many of it, and
    // nothing but blanks after.
    const size_t n = run_of(s, fence_char_);
    if (n >= fence_length_ && only_blanks(s.substr(n))) fence_char_ = 0;
    return 0;
  }
  if (c == '`' || c == '~') {
    const size_t n = run_of(s, c);
    // A backtick fence's info string holds no backtick: "```x```" is code
    // inside a paragraph.
    if (n >= 3 && (c == '~' || s.substr(n).find('`') == std::string_view::npos)) {
      fence_char_ = c;
      fence_length_ = n;
    }
    return 0;
  }
  if (c == '<') {
    if (s.starts_with("<!--")) {
      last_comment_line_ = start;
      // "<!-->" and "<!--->" are whole comments too.
      in_comment_ = s.find("-->", 2) == std::string_view::npos;
    }
    return 0;
  }
  if (c == '#') {
    const size_t level = run_of(s, '#');
    if (level > 4 || (level < s.size() && !is_blank(s[level]))) return 0;
    on_heading(trim_blanks(s.substr(level)), static_cast<int>(level));
    return 0;
  }
  return (c == '=' || c == '-') && only_run(s, c) ? c : '\0';
}

void ChangelogReader::on_underline(char mark, std::string_view previous, uint64_t previous_start) {
  // The title is the line just above, when it is text of its own: not a
  // comment's, not indented code, not blank. (An ATX heading, a list item or a
  // fence line above reads as no version.)
  if (previous_start == last_comment_line_) return;
  if (previous_start == 0 && previous.starts_with("\xEF\xBB\xBF")) previous.remove_prefix(3);
  if (previous.ends_with('\r')) previous.remove_suffix(1);
  const auto title = strip_indent(previous);
  if (!title) return;
  const std::string_view text = trim_blanks(*title);
  if (!text.empty()) on_heading(text, mark == '=' ? 1 : 2);
}

// Whether the line at `s` can change anything: a heading, a fence, a comment
// or an underline. No read goes past `end`: a mapped changelog may change
// under the reader, so the line feed that ended the line a moment ago is not
// relied on; past `end` reads as a line feed.
bool ChangelogReader::may_matter(const char* s, const char* end) const {
  const auto size = static_cast<size_t>(end - s);
  auto at = [&](size_t k) { return k < size ? s[k] : '\n'; };
  size_t i = 0;
  while (i < 3 && at(i) == ' ') ++i;
  const char c = at(i);
  if (c == '`' || c == '~') return at(i + 1) == c && at(i + 2) == c;
  if (fence_char_ != 0) return false;
  switch (c) {
    case '#': {
      // Only a heading of level 1 to 4 whose text may start a release, and
      // holds the needle when there is one: the "### Features" under every
      // entry and the releases of other major versions are passed over unread.
      const size_t marks = i;
      while (at(i) == '#') ++i;
      if (i - marks > 4 || (at(i) != ' ' && at(i) != '\t')) return false;
      while (at(i) == ' ' || at(i) == '\t') ++i;
      if (!may_start_release(at(i))) return false;
      if (heading_needle_.empty()) return true;
      return line_holds_number_dot(s + i, end, heading_needle_);
    }
    case '=':
      return true;
    case '<':
      return at(i + 1) == '!';
    case '-': {
      // An underline, not a bullet: dashes, then blanks to the line end.
      while (at(i) == '-') ++i;
      while (at(i) == ' ' || at(i) == '\t') ++i;
      return at(i) == '\n' || at(i) == '\r';
    }
    default:
      return false;
  }
}

#if defined(__x86_64__)
namespace {

constexpr ptrdiff_t kPrefetchAhead = 1024;

// Bit i of the result: p[i] is a line feed and p[i + 1] one of kLineStarts.
// Both read p[0] to p[64].
//
// SSE2 finds the line feeds; then one table look-up per line feed, gathered
// without a branch on each: whether a line may matter is no better guessed
// than a coin.
uint64_t line_start_candidates_sse2(const char* p) {
  const __m128i newline = _mm_set1_epi8('\n');
  auto newlines = [&](const char* q) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), newline))));
  };
  uint64_t feeds =
      newlines(p) | newlines(p + 16) << 16 | newlines(p + 32) << 32 | newlines(p + 48) << 48;
  uint64_t candidates = 0;
  for (; feeds != 0; feeds &= feeds - 1) {
    const int at = __builtin_ctzll(feeds);
    candidates |= static_cast<uint64_t>(kLineStarts[static_cast<unsigned char>(p[at + 1])]) << at;
  }
  return candidates;
}

}  // namespace

// The first line that matters of the candidates of the block at `p`, or
// nullptr.
const char* ChangelogReader::first_that_matters(const char* p, uint64_t candidates,
                                                const char* end) const {
  for (; candidates != 0; candidates &= candidates - 1) {
    const char* line = p + __builtin_ctzll(candidates) + 1;
    if (may_matter(line, end)) return line;
  }
  return nullptr;
}

// The line found, or nullptr with `from` moved to where at most 64 bytes are
// left.
const char* ChangelogReader::find_in_blocks_sse2(const char*& from, const char* end) const {
  // A local pointer: `from` may alias what the loop reads.
  const char* p = from;
  for (; end - p > 64; p += 64) {
    // The changelog is seldom in this core's caches, and the hardware
    // prefetcher stops at each page.
    if (end - p > kPrefetchAhead) __builtin_prefetch(p + kPrefetchAhead);
    const uint64_t candidates = line_start_candidates_sse2(p);
    if (candidates == 0) continue;
    if (const char* line = first_that_matters(p, candidates, end)) return line;
  }
  from = p;
  return nullptr;
}

#endif

// The start of the first line after a line feed in [p, end) that may matter,
// or nullptr. The text between headings is most of any changelog, so x86-64
// looks at 64 bytes at a time, and only lines that start with a character of
// kLineStarts go on to may_matter.
const char* ChangelogReader::find_line_that_may_matter(const char* p, const char* end) const {
#if defined(__x86_64__)
  if (line_search_ == LineSearch::kSse2) {
    if (const char* line = find_in_blocks_sse2(p, end)) return line;
  }
#endif
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr || nl + 1 >= end) return nullptr;
    if (may_matter(nl + 1, end)) return nl + 1;
    p = nl + 1;
  }
  return nullptr;
}

std::vector<LineSearch> line_searches() {
  std::vector<LineSearch> searches{LineSearch::kPortable};
#if defined(__x86_64__)
  searches.push_back(LineSearch::kSse2);
#endif
  return searches;
}

ChangelogReader::ChangelogReader() {
  static const LineSearch fastest = line_searches().back();
  line_search_ = fastest;
}

namespace {

// Lists every entry; repeated versions are listed again.
class EntryLister : public ChangelogReader {
 public:
  std::vector<ChangelogEntry> entries;

 private:
  LooseVersion scratch_;
  void on_heading(std::string_view text, int level) override {
    const size_t first = entries.size();
    const auto rest =
        visit_release_versions(text, level, scratch_, [&](const LooseVersion&, auto spelled) {
          if (spelled.front() == 'v' || spelled.front() == 'V') spelled.remove_prefix(1);
          entries.push_back({std::string(spelled), {}, false, level});
        });
    if (!rest) return;
    const std::string date = find_changelog_date(*rest).value_or("");
    const bool yanked = mentions_yanked(*rest);
    for (size_t i = first; i < entries.size(); ++i) {
      entries[i].date = date;
      entries[i].yanked = yanked;
    }
  }
};

}  // namespace

std::vector<ChangelogEntry> parse_changelog(std::string_view text,
                                            std::optional<LineSearch> search) {
  EntryLister lister;
  if (search) lister.use_line_search(*search);
  lister.feed(text);
  lister.finish();
  return std::move(lister.entries);
}

ChangelogScanner::ChangelogScanner(std::string_view old_version, std::string_view new_version)
    : old_text_(old_version), new_text_(new_version) {
  const auto o = parse_loose_version(old_text_);
  const auto n = parse_loose_version(new_text_);
  versions_valid_ = o.has_value() && n.has_value();
  if (versions_valid_) {
    old_ = *o;
    new_ = *n;
    // Every version from old to new has the same major number when the two
    // share it, and whatever spells it has that number and a dot.
    if (old_.numbers[0] == new_.numbers[0]) {
      pass_over_headings_without(std::string(old_.numbers[0]) + ".");
    }
  }
}

// Whether `key` is new; remembers it. Past kMaxDistinct keys every key is
// new: a count a little high on a hostile file rather than memory without
// bound.
bool ChangelogScanner::first_sight(uint64_t key) {
  if (key == 0) key = 1;
  if (seen_count_ >= kMaxDistinct) return true;
  if (2 * (seen_count_ + 1) > seen_.size()) {
    std::vector<uint64_t> bigger(std::max<size_t>(64, 2 * seen_.size()), 0);
    for (const uint64_t k : seen_) {
      if (k == 0) continue;
      size_t i = k & (bigger.size() - 1);
      while (bigger[i] != 0) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = k;
    }
    seen_.swap(bigger);
  }
  size_t i = key & (seen_.size() - 1);
  while (seen_[i] != 0) {
    if (seen_[i] == key) return false;
    i = (i + 1) & (seen_.size() - 1);
  }
  seen_[i] = key;
  ++seen_count_;
  return true;
}

void ChangelogScanner::on_heading(std::string_view text, int level) {
  if (!versions_valid_) return;
  // Most headings of a long changelog are of other major versions: a
  // heading that does not hold the major number and a dot cannot name a
  // version of the upgrade. (The reader passes over such ATX lines; an
  // underlined title comes here unfiltered.)
  if (!may_start_release(text) ||
      (!heading_needle().empty() && !holds_number_dot(text, heading_needle())))
    return;
  bool want_old = false, want_new = false;
  const auto rest = visit_release_versions(text, level, scratch_, [&](const LooseVersion& v, auto) {
    const auto to_old = compare_loose(v, old_);
    const auto to_new = compare_loose(v, new_);
    // Each version counts once, however often it is listed.
    if (to_old > 0 && to_new <= 0 && first_sight(loose_version_key(v))) {
      ++summary_.entries_in_range;
    }
    want_old = want_old || (to_old == 0 && !summary_.old_date);
    want_new = want_new || (to_new == 0 && !summary_.new_date);
  });
  if (!rest || !(want_old || want_new)) return;
  // The first heading of a version with a date gives it: changelogs list
  // the newest first and a repeated heading is more likely a mistake further
  // down.
  auto date = find_changelog_date(*rest);
  if (!date) return;
  if (want_old) summary_.old_date = date;
  if (want_new) summary_.new_date = std::move(date);
}

ChangelogSummary ChangelogScanner::finish() {
  ChangelogReader::finish();
  return summary_;
}

ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version,
                                     std::optional<LineSearch> search) {
  ChangelogScanner scanner(old_version, new_version);
  if (search) scanner.use_line_search(*search);
  scanner.feed(text);
  return scanner.finish();
}

ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version) {
  ChangelogScanner scanner(old_version, new_version);
  InputFile file(path);
  if (!file.is_open()) return scanner.finish();
  // A long changelog is mapped: reading it would cost a copy of every byte,
  // more than the scan itself. A short one is read, in fewer system calls.
  if (const auto whole = file.map_whole(kMapFrom, kMaxChangelogBytes)) {
    // In pieces, each given back once read: the mapped pages would count
    // against the process's memory.
    for (size_t at = 0; at < whole->size(); at += kMappedPiece) {
      scanner.feed(whole->substr(at, kMappedPiece));
      file.release_mapped(at + kMappedPiece);
    }
    return scanner.finish();
  }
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
