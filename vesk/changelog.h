#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/changelog_heading.h"
#include "vesk/loose_version.h"

namespace vesk {

// One version named by a release heading. A heading that names several
// versions ("## 3.6.0/3.6.1/3.6.2 (2024-03-01)") gives one entry each.
struct ChangelogEntry {
  std::string version;  // as written, without a leading 'v'
  std::string date;     // YYYY-MM-DD, empty when the entry has none
  bool yanked = false;
  int level = 2;  // 1 to 4 for "#" to "####"; 1 and 2 also for "===" and "---"
};

// Pure: every release entry, in file order, repeated versions included. For
// tests and tools; the hook uses ChangelogScanner, which keeps no entries,
// only a key for each version in range.
std::vector<ChangelogEntry> parse_changelog(std::string_view text);

// What the block needs to know from the changelog about one upgrade.
struct ChangelogSummary {
  // The releases the user has not seen: distinct versions v with
  // old < v <= new. Versions are ordered by precedence; releases that differ
  // only in build metadata ("3.1.0+1", "3.1.0+2"), which precedence cannot
  // order, by their place in the file: one listed above another is newer.
  uint64_t entries_in_range = 0;
  std::optional<std::string> old_date;  // YYYY-MM-DD
  std::optional<std::string> new_date;

  // Never less than 1: an upgrade is at least one step even when the
  // changelog does not list the new version.
  uint64_t step_count() const { return entries_in_range == 0 ? 1 : entries_in_range; }
};

// The block structure of a changelog fed in pieces of any size, as
// CommonMark renders it: ATX headings of levels 1 to 4, also as the first
// thing in a list item ("* # 2.0.0"), and setext headings (a line underlined
// with "===" or "---"), outside fenced code (closed only by the same
// character, at least as many) and HTML comment blocks; backslash escapes
// read as the character they escape ("v5\.2\.2" is "v5.2.2"). LF and CRLF
// line ends, a byte-order mark. One pass, each line looked at once; only the
// first kMaxLineBytes of a line are read, so memory stays at two lines
// however long the text is.
class ChangelogReader {
 public:
  static constexpr size_t kMaxLineBytes = 4096;
  // The lines below a heading that may hold its release's date.
  static constexpr int kLinesBelowHeading = 3;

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
  // One of the first kLinesBelowHeading non-blank lines below a heading,
  // while they are lines of paragraphs or lists (they may hold the release's
  // date), without indent and outer blanks. Returns whether to go on with
  // the next line.
  virtual bool on_line_below_heading(std::string_view line) = 0;

 private:
  void on_line(std::string_view line);
  void keep_previous();
  void heading(std::string_view text, int level);
  std::string_view rendered(std::string_view text);

  std::string partial_;  // the unfinished line at the end of the last chunk, capped
  bool has_partial_ = false;
  // The last line when it could be the title of an underline below it;
  // empty otherwise. A view into the chunk being fed, into partial_ or into
  // previous_copy_, which keeps it from one chunk to the next.
  std::string_view previous_;
  std::string previous_copy_;
  std::string rendered_;    // a text without its backslash escapes
  bool first_line_ = true;  // the only line that may start with a byte-order mark
  int lines_below_ = 0;     // lines below the last heading still to be shown
  char fence_char_ = 0;     // 0 outside fenced code
  size_t fence_length_ = 0;
  bool in_comment_ = false;
};

// Which release headings are the file's own. Those without a product's name
// always are. A name is when it is the one that most named headings carry
// ("## Rails 7.1.6", the first such name on a tie) and the file's releases
// say so: a name only on headings below the highest unnamed release, or at
// that level on fewer headings than the unnamed releases, names something
// inside a release ("#### lodash 4.17.21" under "## 2.0.0") and hides none
// of them; one above them heads their sections ("## Lumen 2.1.0" over
// "### 2.0.2"). Headings whose version is misspelled ("## v.0.14") are the
// file's own where at least as many of its other release headings write the
// 'v' ("## v0.15.0"), at each of their levels. Up to kMaxNames names are
// told apart; headings with further names count for none.
class ProductNames {
 public:
  static constexpr size_t kMaxNames = 8;
  // Group 0 holds the headings without a name, 1 to kMaxNames the names',
  // kMisspelled the misspelled ones'.
  static constexpr size_t kMisspelled = kMaxNames + 1;
  static constexpr size_t kGroups = kMaxNames + 2;

  // The group of a release heading (kGroups past the cap of names), which
  // counts it. `v_marked`: its version is written with a 'v' ("v0.15.0").
  size_t group_of(const std::string& name, bool misspelled, bool v_marked, int level);
  // Whether the headings of `group` are the file's own, once every heading
  // has been seen.
  bool counts(size_t group) const;

 private:
  static unsigned level_bit(int level) { return 1u << (level & 7); }

  std::vector<std::string> names_ = {std::string()};  // by group, up to kMaxNames
  uint64_t headings_[kGroups] = {};
  unsigned levels_[kGroups] = {};  // a bit per level that the group's headings have
  uint64_t v_marked_ = 0;
  unsigned v_marked_levels_ = 0;
};

// The versions in range seen so far, as keys tagged with their group and
// the spelling rules under which they are in range, told apart only at the
// end. A log and not a set: nothing asks during the pass whether a key was
// seen, and one sort at the end needs no room beyond the keys, where a hash
// set wants twice that for each rule and group. Past kMaxKeys distinct
// entries every further one counts as new: a count a little high on a
// hostile file rather than memory without bound.
class VersionLog {
 public:
  static constexpr size_t kMaxKeys = 1 << 17;
  static constexpr size_t kMaxGroups = 16;
  // Bits of `rules`.
  static constexpr unsigned kSemverRule = 1, kPythonRule = 2;

  void add(uint64_t key, size_t group, unsigned rules);
  // The number of distinct keys in range under `rule` among the groups whose
  // bits `groups` has. The log is spent.
  uint64_t count(unsigned rule, uint32_t groups);

 private:
  void compact();

  std::vector<uint64_t> entries_;  // key << 6 | rules << 4 | group
  bool full_ = false;
  uint64_t past_cap_[kMaxGroups][2] = {};
};

// Counts the entries of one upgrade and finds its two dates, holding a few
// lines, the distinct versions in range and the releases that only their
// place can order.
class ChangelogScanner : private ChangelogReader {
 public:
  static constexpr size_t kMaxDistinct = VersionLog::kMaxKeys;
  // Releases equal by precedence to the old or new version kept to be
  // ordered by place; past that they count for nothing.
  static constexpr size_t kMaxPlaced = 4096;

  // Both versions must be valid semver texts; they are copied.
  ChangelogScanner(std::string_view old_version, std::string_view new_version);

  void feed(std::string_view chunk) { ChangelogReader::feed(chunk); }
  ChangelogSummary finish();

 private:
  // A date found for the old or the new version, and how well its entry
  // matches: by the very text, build metadata included, or by precedence.
  struct DateFound {
    std::optional<ChangelogDate> date;
    bool exact = false;
    uint64_t at = 0;  // the heading's number
  };
  // What one group's headings tell under one spelling rule, besides the
  // versions between old and new, which go to the log.
  struct Reading {
    DateFound old_date, new_date;
    uint64_t old_own_at = UINT64_MAX;  // the heading of the old version's very text
    uint64_t new_own_at = UINT64_MAX;
  };
  // A release equal by precedence to the old or the new version: in range or
  // not by its place against their own entries, known at the end.
  struct Placed {
    uint64_t key;
    uint64_t at;  // the heading's number
    uint8_t name;
    Spelling spelling;
    int8_t to_old, to_new;
    bool old_text, new_text;
  };
  // What the last heading's versions want from a date below it.
  struct Wanted {
    size_t name = 0;
    bool release = false;
    bool old_date[2] = {false, false}, new_date[2] = {false, false};
    bool old_exact[2] = {false, false}, new_exact[2] = {false, false};
  };

  void on_heading(std::string_view text, int level) override;
  bool on_line_below_heading(std::string_view line) override;
  void see(const LooseVersion& v, size_t name);
  void take_date(const ChangelogDate& date);
  Reading& reading(size_t name, Spelling spelling);

  std::string old_text_;
  std::string new_text_;
  LooseVersion old_{};
  LooseVersion new_{};
  LooseVersion scratch_{};
  bool versions_valid_ = false;
  ProductNames names_;
  VersionLog between_;             // old < v < new by precedence
  std::vector<Reading> readings_;  // two per group: semver's, then PEP 440's
  std::vector<Placed> placed_;
  uint64_t heading_at_ = 0;
  bool python_style_ = false;  // some version of the file is spelled the PEP 440 way
  DateOrder date_order_;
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
