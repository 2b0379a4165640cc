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

// Pure: every release entry, in file order, repeated versions included. For
// tests and tools; the hook uses ChangelogScanner, which keeps no list.
std::vector<ChangelogEntry> parse_changelog(std::string_view text);

// What the block needs to know from the changelog about one upgrade.
struct ChangelogSummary {
  // Distinct versions v with old < v <= new by precedence. Versions that
  // differ only in build metadata ("3.1.0", "3.1.0+1") are releases of their
  // own and count apart.
  uint64_t entries_in_range = 0;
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
// CRLF line ends, a byte-order mark. One pass, each line looked at once;
// only the first kMaxLineBytes of a line are read, so memory stays at two
// lines however long the text is.
class ChangelogReader {
 public:
  static constexpr size_t kMaxLineBytes = 4096;

  ChangelogReader(const ChangelogReader&) = delete;
  ChangelogReader& operator=(const ChangelogReader&) = delete;
  virtual ~ChangelogReader() = default;

  void feed(std::string_view chunk);
  void finish();

 protected:
  ChangelogReader() = default;
  // A heading's text, without its marks and outer blanks; `level` as in
  // ChangelogEntry.
  virtual void on_heading(std::string_view text, int level) = 0;
  // The first non-blank line below a heading, when it is a paragraph's line
  // (it may hold the release's date), without its indent and outer blanks.
  virtual void on_line_below_heading(std::string_view line) = 0;

 private:
  void on_line(std::string_view line);
  void keep_previous();

  std::string partial_;  // the unfinished line at the end of the last chunk, capped
  bool has_partial_ = false;
  // The last line when it could be the title of an underline below it;
  // empty otherwise. A view into the chunk being fed, into partial_ or into
  // previous_copy_, which keeps it from one chunk to the next.
  std::string_view previous_;
  std::string previous_copy_;
  bool first_line_ = true;  // the only line that may start with a byte-order mark
  bool below_heading_ = false;
  char fence_char_ = 0;  // 0 outside fenced code
  size_t fence_length_ = 0;
  bool in_comment_ = false;
};

// The distinct versions seen so far, by key, up to kMaxDistinct of them;
// past that every key is new: a count a little high on a hostile file rather
// than memory without bound.
class DistinctVersions {
 public:
  static constexpr size_t kMaxDistinct = 1 << 17;
  // Whether `key` is new; remembers it.
  bool first_sight(uint64_t key);

 private:
  std::vector<uint64_t> slots_;  // open addressing; 0 marks a free slot
  size_t count_ = 0;
};

// Counts the entries of one upgrade and finds its two dates, holding a few
// lines and the distinct versions in range. Where every release heading of
// the file names the same product before its version ("## Rails 7.1.6"),
// those headings are the file's entries; where they name several products,
// or some release heading names none, only the headings without a product
// count.
class ChangelogScanner : private ChangelogReader {
 public:
  static constexpr size_t kMaxDistinct = DistinctVersions::kMaxDistinct;

  // Both versions must be valid semver texts; they are copied.
  ChangelogScanner(std::string_view old_version, std::string_view new_version);

  void feed(std::string_view chunk) { ChangelogReader::feed(chunk); }
  ChangelogSummary finish();

 private:
  // The summary of one kind of heading: those without a product's name, or
  // those with one.
  struct Tally {
    ChangelogSummary summary;
    DistinctVersions seen;
    // Whether each date came from the very version text, build metadata
    // included, rather than from one equal to it by precedence.
    bool old_date_exact = false;
    bool new_date_exact = false;
  };
  // A date still looked for on the line below the last heading.
  struct Wanted {
    Tally* tally = nullptr;
    bool old_date = false, new_date = false;
    bool old_exact = false, new_exact = false;
  };

  void on_heading(std::string_view text, int level) override;
  void on_line_below_heading(std::string_view line) override;
  void take_date(const Wanted& wanted, const std::string& date);

  std::string old_text_;
  std::string new_text_;
  LooseVersion old_{};
  LooseVersion new_{};
  LooseVersion scratch_{};
  bool versions_valid_ = false;
  Tally plain_;          // headings without a product's name
  Tally named_;          // headings with one
  std::string product_;  // the first product named
  bool products_differ_ = false;
  bool saw_plain_release_ = false;
  Wanted below_;
};

// Pure: the summary of a whole changelog text.
ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version);

// The summary of the file at `path`; a missing, unreadable or non-regular
// file gives the empty summary (step count 1, no dates).
ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version);

}  // namespace vesk
