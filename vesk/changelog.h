#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/loose_version.h"

namespace vesk {

// One version named by a release heading. A heading that names several
// versions ("## 3.6.0/3.6.1/3.6.2 (2024-03-01)") gives one entry each.
struct ChangelogEntry {
  std::string version;  // as written, without a leading 'v'
  std::string date;     // YYYY-MM-DD, empty when the heading has none
  bool yanked = false;
  int level = 2;  // 1 to 4 for "#" to "####"; 1 and 2 also for "===" and "---"
};

// How ChangelogReader looks for the few lines that may matter among the
// rest: byte by byte with memchr, or 64 bytes at a time with SSE2 on x86-64.
// Both find the same lines; tests compare them, and a reader takes the
// fastest that the build runs.
enum class LineSearch : uint8_t { kPortable, kSse2 };

// The ways this build runs, the fastest last.
std::vector<LineSearch> line_searches();

// Pure: every release entry, in file order, repeated versions included. For
// tests and tools; the hook uses ChangelogScanner, which keeps no list.
std::vector<ChangelogEntry> parse_changelog(std::string_view text,
                                            std::optional<LineSearch> search = std::nullopt);

// What the block needs to know from the changelog about one upgrade.
struct ChangelogSummary {
  uint64_t entries_in_range = 0;        // distinct versions v with old < v <= new
  std::optional<std::string> old_date;  // YYYY-MM-DD
  std::optional<std::string> new_date;

  // Never less than 1: an upgrade is at least one step even when the
  // changelog does not list the new version.
  uint64_t step_count() const { return entries_in_range == 0 ? 1 : entries_in_range; }
};

// The block structure of a changelog fed in pieces of any size, as
// CommonMark reads it: ATX headings of levels 1 to 4 and setext headings
// (a line underlined with "===" or "---"), outside fenced code (closed only
// by the same character, at least as many) and HTML comment blocks. LF and
// CRLF line ends, a byte-order mark. Only the first kMaxLineBytes of a line
// are read; memory stays at a few lines however long the text is.
class ChangelogReader {
 public:
  static constexpr size_t kMaxLineBytes = 4096;

  ChangelogReader(const ChangelogReader&) = delete;
  ChangelogReader& operator=(const ChangelogReader&) = delete;
  virtual ~ChangelogReader() = default;

  void feed(std::string_view chunk);
  void finish();
  // One of line_searches(); before the first feed.
  void use_line_search(LineSearch search) { line_search_ = search; }

 protected:
  ChangelogReader();
  // A heading's text, without its marks and outer blanks; `level` as in
  // ChangelogEntry.
  virtual void on_heading(std::string_view text, int level) = 0;
  // ATX heading lines that do not hold `needle` are passed over unread: in a
  // long changelog most headings are of releases the reader does not want.
  void pass_over_headings_without(std::string needle) { heading_needle_ = std::move(needle); }
  const std::string& heading_needle() const { return heading_needle_; }

 private:
  void scan(const char* begin, const char* end);
  // Returns the underline character when `line` could underline the line
  // before it ('=' or '-'), else 0.
  char on_line(std::string_view line, uint64_t start);
  void on_underline(char mark, std::string_view previous, uint64_t previous_start);
  bool may_matter(const char* line, const char* end) const;
  const char* find_line_that_may_matter(const char* p, const char* end) const;
  const char* first_that_matters(const char* p, uint64_t candidates, const char* end) const;
  const char* find_in_blocks_sse2(const char*& p, const char* end) const;

  uint64_t offset_of(const char* p) const {
    return consumed_ + static_cast<uint64_t>(p - chunk_begin_);
  }

  uint64_t consumed_ = 0;  // bytes fed before the current chunk
  const char* chunk_begin_ = nullptr;
  std::string line_;  // the unfinished line, capped
  uint64_t line_start_ = 0;
  bool mid_line_ = false;
  std::string previous_;  // the last complete line, capped
  uint64_t previous_start_ = 0;
  bool has_previous_ = false;
  char fence_char_ = 0;  // 0 outside fenced code
  size_t fence_length_ = 0;
  bool in_comment_ = false;
  uint64_t last_comment_line_ = UINT64_MAX;  // start of the last line in a comment
  std::string heading_needle_;
  LineSearch line_search_ = LineSearch::kPortable;
};

// Counts the entries of one upgrade and finds its two dates, holding a few
// lines and the distinct versions in range (up to kMaxDistinct of them; past
// that, every further heading in range counts).
class ChangelogScanner : private ChangelogReader {
 public:
  static constexpr size_t kMaxDistinct = 1 << 17;

  // Both versions must be valid semver texts; they are copied.
  ChangelogScanner(std::string_view old_version, std::string_view new_version);

  void feed(std::string_view chunk) { ChangelogReader::feed(chunk); }
  ChangelogSummary finish();
  using ChangelogReader::use_line_search;

 private:
  void on_heading(std::string_view text, int level) override;
  bool first_sight(uint64_t key);

  std::string old_text_;
  std::string new_text_;
  LooseVersion old_{};
  LooseVersion new_{};
  LooseVersion scratch_{};
  bool versions_valid_ = false;
  std::vector<uint64_t> seen_;  // open addressing; 0 marks a free slot
  size_t seen_count_ = 0;
  ChangelogSummary summary_;
};

// Pure: the summary of a whole changelog text.
ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version,
                                     std::optional<LineSearch> search = std::nullopt);

// The summary of the file at `path`; a missing, unreadable or non-regular
// file gives the empty summary (step count 1, no dates).
ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version);

}  // namespace vesk
