#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/semver.h"

namespace vesk {

// One release heading of a Keep-a-Changelog style file:
//   "## [1.2.3] - 2024-01-31", "## 1.2.3 - 2020-01-01 [YANKED]",
//   "## [1.2.3](https://...) (2024-01-31)", "## v1.2.3".
// "## [Unreleased]" and other non-version headings are no entries.
struct ChangelogHeading {
  std::string_view version;  // view into the line
  std::string_view date;     // YYYY-MM-DD, empty when the heading has none
  bool yanked = false;
};

// Pure: the heading on one line (without its line end), if any.
std::optional<ChangelogHeading> parse_changelog_heading(std::string_view line);

struct ChangelogEntry {
  std::string version;
  std::string date;
  bool yanked = false;
};

// Pure: every release entry, in file order. For tests and tools; the hook
// uses the streaming scanner, which keeps no list.
std::vector<ChangelogEntry> parse_changelog(std::string_view text);

// What the block needs to know from the changelog about one upgrade.
struct ChangelogSummary {
  uint64_t entries_in_range = 0;  // entries v with old < v <= new
  std::optional<std::string> old_date;
  std::optional<std::string> new_date;

  // Never less than 1: an upgrade is at least one step even when the
  // changelog does not list the new version.
  uint64_t step_count() const { return entries_in_range == 0 ? 1 : entries_in_range; }
};

// The major numbers an entry must have to count or to give a date; empty
// bounds turn that shortcut off.
struct ChangelogMajorRange {
  std::string_view low;
  std::string_view high;
};

// Scans a changelog fed in pieces of any size, holding one line at most.
// Handles LF and CRLF line ends, a byte-order mark, fenced code blocks (whose
// "## " lines are no headings) and lines of any length.
class ChangelogScanner {
 public:
  // Both versions must be valid semver texts; they are copied.
  ChangelogScanner(std::string_view old_version, std::string_view new_version);
  ChangelogScanner(const ChangelogScanner&) = delete;
  ChangelogScanner& operator=(const ChangelogScanner&) = delete;

  void feed(std::string_view chunk);
  ChangelogSummary finish();

 private:
  void on_line(std::string_view line);
  ChangelogMajorRange major_range() const;

  std::string old_text_;
  std::string new_text_;
  Semver old_{};
  Semver new_{};
  bool versions_valid_ = false;
  std::string partial_;  // the unfinished line between chunks, capped
  // Where the last chunk ended: at a line start, inside a line that may hold a
  // heading or a fence (its start is in partial_), or inside one that cannot.
  enum class Position { kLineStart, kInLine, kSkipLine } position_ = Position::kLineStart;
  bool at_start_ = true;
  bool in_fence_ = false;
  ChangelogSummary summary_;
};

// Pure: the summary of a whole changelog text.
ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version);

// The summary of the file at `path`; a missing, unreadable or non-regular
// file gives the empty summary (step count 1, no dates).
ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version);

}  // namespace vesk
