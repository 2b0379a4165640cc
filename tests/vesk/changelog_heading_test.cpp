/*
 * Feeds small changelog texts through parse_changelog() and compares the releases found with a
 * written-out expectation, then tests find_changelog_date() alone. Going through the whole parser
 * lets a row cover more than one heading line: code fences, HTML comments, setext underlines, a
 * date on the following line, and rules that depend on the other headings in the text.
 * entries_of() flattens the parsed entries into one string, so each table row needs just an input
 * and the expected result. The second table holds fragments shaped like what follows a version in
 * a heading, and pins down which spellings of a date are accepted.
 */
#include "vesk/changelog_heading.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/changelog.h"

namespace vesk {
namespace {

// The entries a text gives, as "version date [yanked]" joined by "; ".
std::string entries_of(std::string_view text) {
  // An empty result means that no entry was found, which is how the table writes a text without
  // releases.
  std::string out;
  for (const ChangelogEntry& e : parse_changelog(text)) {
    if (!out.empty()) out += "; ";
    // The version is printed as the entry spells it. "1.0.0b1" stays as it is and is not rewritten
    // to "1.0.0-beta.1", while a leading "v" is already gone.
    out += e.version;
    // A missing or impossible date leaves the field empty, so "## [1.2.3] - 2020-13-01" prints as
    // plain "1.2.3".
    if (!e.date.empty()) out += " " + e.date;
    if (e.yanked) out += " yanked";
  }
  return out;
}

// Heading lines as each generator writes them, and the near misses around
// them. A row may hold several lines: an underline, an anchor or a fence.
TEST(changelog_heading, heading_line_table) {
  // Each row is parsed as a file of its own, so rules that look at all headings see only that row.
  // "## Rails 7.1.6" followed by "## Rails 7.1.5" gives both versions because the name agrees.
  // With "## Django 4.2.1" as the second line neither counts, and with a plain "## 7.1.5" only the
  // plain one does.
  struct Row {
    const char* text;
    // Dates come out as YYYY-MM-DD however the text writes them: "2020-08-5" and "2020/8/15" are
    // padded, and month names become numbers. Several versions in one heading share its date and
    // are separated by "; ".
    const char* entries;  // "" when the text holds no release heading
  };
  // Rules to keep in mind when adding rows. A heading at level 3 with only two numbers needs more
  // evidence: "### 3.0 migration notes" gives nothing, while a date, a "v" or the word "Version"
  // makes it a release. Three numbers are enough at level 4 but not at level 5. A date on the next
  // line counts only if the line holds nothing else but a lead-in such as "Released on", and only
  // if the heading has no date. A fence closes only on its own character, at least as long as the
  // opening.
  const Row rows[] = {
      // Keep a Changelog
      {"## [1.10.10] - 2026-05-16", "1.10.10 2026-05-16"},
      {"## [Unreleased]", ""},
      {"## [Unreleased] - 2026-01-01", ""},
      {"## 1.2.3 - 2020-01-01 [YANKED]", "1.2.3 2020-01-01 yanked"},
      {"## [1.2.3] - 2020-01-01 [yanked]", "1.2.3 2020-01-01 yanked"},
      {"## [1.0.0-rc.1] - 2020-01-01", "1.0.0-rc.1 2020-01-01"},
      {"## v1.2.3", "1.2.3"},
      {"##\t[1.2.3] - 2020-01-01", "1.2.3 2020-01-01"},
      {"   ## [1.2.3] - 2020-01-01", "1.2.3 2020-01-01"},
      {"    ## [1.2.3] - 2020-01-01", ""},  // indented code
      {"## [1.2.3] - 2020-13-01", "1.2.3"},
      {"## [1.2.3] - 2021-02-29", "1.2.3"},
      {"## [1.2.3] - 2024-02-29", "1.2.3 2024-02-29"},
      {"## [1.2.3] - 12020-01-01", "1.2.3"},
      {"##[1.2.3]", ""},
      {"- ## [1.2.3]", ""},
      {"##### 1.2.3", ""},
      {"[1.2.3]: https://example.org/compare/v1.2.2...v1.2.3", ""},
      {"### Added", ""},
      // conventional-changelog, standard-version
      {"### [3.2.2](https://example.org/kite/compare/v3.2.1...v3.2.2) (2023-11-08)",
       "3.2.2 2023-11-08"},
      {"## [3.2.0](https://example.org/kite/compare/v3.1.0...v3.2.0) (2023-10-12)",
       "3.2.0 2023-10-12"},
      {"<a name=\"2.9.0\"></a>\n# [2.9.0](https://example.org/kite/compare/v2.8.1...v2.9.0) "
       "(2023-03-15)",
       "2.9.0 2023-03-15"},
      {"## <small>[8.0.3](https://example.org/compare/v8.0.2...v8.0.3) (2026-02-01)</small>",
       "8.0.3 2026-02-01"},
      {"# <a name=\"1.0.0\"></a>1.0.0 (2019-01-01)", "1.0.0 2019-01-01"},
      {"### Bug Fixes", ""},
      {"### \xE2\x9A\xA0 BREAKING CHANGES", ""},
      // release-please
      {"## 4.0.0 (2024-09-01)", "4.0.0 2024-09-01"},
      {"## [1.2.0](https://example.org/owl/compare/owl-v1.1.0...owl-v1.2.0) (2024-10-05)",
       "1.2.0 2024-10-05"},
      // lerna
      {"# [5.1.0](https://example.org/hive/compare/v5.0.1...v5.1.0) (2024-03-01)",
       "5.1.0 2024-03-01"},
      {"# Change Log", ""},
      // changesets
      {"## 2.3.0", "2.3.0"},
      {"# @acme/widgets", ""},
      {"### Minor Changes", ""},
      // git-cliff
      {"## [unreleased]", ""},
      {"## [1.5.0](https://example.org/ferret/compare/v1.4.1..v1.5.0) - 2024-08-19",
       "1.5.0 2024-08-19"},
      // github-changelog-generator
      {"## [v2.4.0](https://example.org/fox/tree/v2.4.0) (2022-09-14)", "2.4.0 2022-09-14"},
      // "## x.y.z (date)" and hand-written logs
      {"# 1.53.1 (July 20th, 2026)", "1.53.1 2026-07-20"},
      {"## 1.53.0 (6th December, 2024)", "1.53.0 2024-12-06"},
      {"## 1.52.0 (2025.03.09)", "1.52.0 2025-03-09"},
      {"## 1.51.3 - 2020-08-5", "1.51.3 2020-08-05"},
      {"## 1.51.4 (2020/8/15)", "1.51.4 2020-08-15"},
      {"## 1.49.0 \xE2\x80\x93 Dec. 2, 2024", "1.49.0 2024-12-02"},
      {"## 1.0.0 (Sept 3rd, 2024)", "1.0.0 2024-09-03"},
      {"## 2.0.0 / 2 March 2024", "2.0.0 2024-03-02"},
      {"## 2.0.1 (1st of April 2024)", "2.0.1 2024-04-01"},
      {"## 3.6.0/3.6.1/3.6.2 (2024-03-01)", "3.6.0 2024-03-01; 3.6.1 2024-03-01; 3.6.2 2024-03-01"},
      {"## 1.2.3, 1.2.4", "1.2.3; 1.2.4"},
      {"## [1.2.3](https://example.org/a) / [1.2.4](https://example.org/b) (2024-01-01)",
       "1.2.3 2024-01-01; 1.2.4 2024-01-01"},
      {"## 1.2.3 & 1.2.4 (Mar 1, 2024)", "1.2.3 2024-03-01; 1.2.4 2024-03-01"},
      {"## 1.2.3 / 2025.03.09", "1.2.3 2025-03-09"},  // a date, not a further version
      {"## Release 1.4.0 (2024-06-01)", "1.4.0 2024-06-01"},
      {"## Version: 1.4.0", "1.4.0"},
      {"## Release v2.0.0", "2.0.0"},
      {"## **1.4.1**", "1.4.1"},
      {"## Releases", ""},
      {"## master (unreleased)", ""},
      {"## 1.2.3 (unreleased)", "1.2.3"},
      {"## 2.0 (2024-01-01)", "2.0 2024-01-01"},
      {"## 2024.03.09", "2024.03.09"},
      {"## 2 (2024-01-01)", ""},
      {"### 3.0 migration notes", ""},
      {"### 3.0 (2024-01-01)", "3.0 2024-01-01"},
      {"### v3.0", "3.0"},
      {"#### 3.0.1", "3.0.1"},
      {"## [1.2.3 - 2020-01-01](https://example.org/releases/1.2.3)", "1.2.3 2020-01-01"},
      {"## [1.2.3](https://example.org/blog/2019-05-05/release)", "1.2.3"},
      {"## 1.2.3 <a href=\"https://example.org/2019-05-05\">notes</a>", "1.2.3"},
      {"## 1.2.3 (build 20240101)", "1.2.3"},
      {"## 1.2.3 - May 2024", "1.2.3"},
      {"## 1.2.3 (32nd May 2024)", "1.2.3"},
      {"## 1.2.3 (2024-03-01) <!-- cut here -->", "1.2.3 2024-03-01"},
      // setext
      {"4.19.2 / 2024-03-25\n===================", "4.19.2 2024-03-25"},
      {"v1.2.3 / 2020-01-01\n---", "1.2.3 2020-01-01"},
      {"1.2.3\r\n-\r\n", "1.2.3"},
      {"unreleased\n==========", ""},
      {"\n---", ""},
      {"- 1.2.3\n---", ""},
      {"    1.2.3\n---", ""},
      {"1.2.3\n- item", ""},
      {"1.2.3 / 2020-01-01\n=== x", ""},
      {"    1.2.3\n    ---", ""},
      // spellings that are not semver
      {"1.0.0b1\n-------", "1.0.0b1"},
      {"## 1.0.0rc1 (2024-01-01)", "1.0.0rc1 2024-01-01"},
      {"## 0.13.0.dev2", "0.13.0.dev2"},
      {"## v1.15.0.pre.rc", "1.15.0.pre.rc"},
      {"## 2.38.2-0 (2024-01-01)", "2.38.2-0 2024-01-01"},
      {"## 1.0.1.post1", "1.0.1.post1"},
      // build numbers: a release each, in file order
      {"## 3.1.0+3 (2024-05-04)\n## 3.1.0+2\n## 3.1.0+1\n## 3.1.0",
       "3.1.0+3 2024-05-04; 3.1.0+2; 3.1.0+1; 3.1.0"},
      {"## [2.0.0+1] - 2024-01-02", "2.0.0+1 2024-01-02"},
      {"## 2.0.0+", "2.0.0"},
      // a pre-release tag after a blank
      {"### Version 6.0 RC4", "6.0 RC4"},
      {"### Version 6.0 Preview 1", "6.0 Preview 1"},
      {"## Version 1.3 beta1", "1.3 beta1"},
      {"## 1.3 Beta (2024-01-01)", "1.3 Beta 2024-01-01"},
      {"## 1.3 alpha 2 - 2024-01-01", "1.3 alpha 2 2024-01-01"},
      {"## 6.0-rc4", "6.0-rc4"},
      {"## Version 1.3 beta testers", "1.3"},
      {"## 1.3 betamax", "1.3"},
      {"## 1.3 rc4x", "1.3"},
      {"## 1.3 b1", "1.3"},
      {"## 1.3 beta1 beta2", "1.3 beta1"},
      {"### 6.0 RC4", ""},  // a bare two-number start at level 3 still wants a date
      // a product's name before the version, when every release heading has it
      {"## Rails 7.1.6 (October 28, 2025) ##\n## Rails 7.1.5 (2025-09-01) ##",
       "7.1.6 2025-10-28; 7.1.5 2025-09-01"},
      {"### code v1.11.8", "1.11.8"},
      {"## Rails 7.1.6\n### Action Pack\n## Rails 7.1.5", "7.1.6; 7.1.5"},
      {"Rails 7.1.6 (2025-10-28)\n===", "7.1.6 2025-10-28"},
      {"## Rails 7.1.6\n## Django 4.2.1", ""},
      {"## Rails 7.1.6\n## 7.1.5", "7.1.5"},
      {"## 7.1.5\n## Rails 7.1.6", "7.1.5"},
      {"## Ruby on Rails 7.1.6", ""},
      {"## Rails7.1.6", ""},
      {"### Fixes 2 bugs", ""},
      {"### Python 3.12 support", ""},  // level 3, two numbers, no date
      // a leading emoji or symbol
      {"# \xF0\x9F\x8E\x89 [v6.0.5](https://example.org/v6.0.5) (2024-01-09) "
       "\xF0\x9F\x94\x96",
       "6.0.5 2024-01-09"},
      {"## \xE2\x9C\xA8 \xE2\x9C\xA8 1.2.3", "1.2.3"},
      {"## \xF0\x9F\x8E\x89[1.2.3]", ""},
      {"## \xF0\x9F\x8E\x89 Release party", ""},
      {"## 1.2.3 \xF0\x9F\x8E\x89", "1.2.3"},
      // the date on the next non-blank line, when the heading has none
      {"## 1.2.3\n_2026-06-08_", "1.2.3 2026-06-08"},
      {"## 1.2.3\n\nReleased on 2026-05-04.", "1.2.3 2026-05-04"},
      {"## 1.2.3\nReleased: May 4, 2026", "1.2.3 2026-05-04"},
      {"## 1.2.3\n(2026-05-04)", "1.2.3 2026-05-04"},
      {"1.2.3\n---\n\n*2026-06-08*", "1.2.3 2026-06-08"},
      {"## 1.2.3, 1.2.4\n_2026-06-08_", "1.2.3 2026-06-08; 1.2.4 2026-06-08"},
      {"## 1.2.3 (2024-01-01)\n_2026-06-08_", "1.2.3 2024-01-01"},
      {"## 1.2.3\n- Fixes the 2026-05-04 regression.", "1.2.3"},
      {"## 1.2.3\nThis release came out on 2026-05-04.", "1.2.3"},
      {"## 1.2.3\n_2026-06-08_ and more", "1.2.3"},
      {"## 1.2.3\n### Fixes\n_2026-06-08_", "1.2.3"},
      {"## 1.2.3\n```\n2026-06-08\n```", "1.2.3"},
      {"## 1.2.3\n    2026-06-08", "1.2.3"},
      {"## 1.2.3\n- item\n\n2026-06-08", "1.2.3"},
      {"## Notes\n2026-06-08\n## 1.2.3", "1.2.3"},
      // code and comments
      {"```\n## 1.2.3\n```", ""},
      {"````\n```\n## 1.2.3\n````\n## 1.2.4", "1.2.4"},
      {"```\n## 1.2.3\n~~~\n## 1.2.4\n```\n## 1.2.5", "1.2.5"},
      {"~~~ js\n## 1.2.3\n~~~~\n## 1.2.4", "1.2.4"},
      {"```js```\n## 1.2.3", "1.2.3"},  // inline code, no fence
      {"```\n1.2.3\n---\n```", ""},
      {"<!--\n## 1.2.3\n-->\n## 1.2.4", "1.2.4"},
      {"<!-- one line -->\n## 1.2.3", "1.2.3"},
      {"<!-->\n## 1.2.3", "1.2.3"},
      {"<!-- draft\n1.2.3 -->\n===", ""},
      {"<!--\n## 1.2.3", ""},  // never closed: the rest is the comment's
      {"\xEF\xBB\xBF## [1.2.3] - 2020-01-01", "1.2.3 2020-01-01"},
      {"\xEF\xBB\xBF"
       "1.2.3\n===",
       "1.2.3"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the input is printed because the
  // rows have no names. Both sides compare by content, since entries_of() returns a std::string.
  for (const Row& row : rows) EXPECT_EQ(entries_of(row.text), row.entries) << row.text;
}

TEST(changelog_heading, date_table) {
  // The struct is local to this test, so it can share its name with the one in the table above.
  struct Row {
    const char* text;
    // Expected dates are in the normalized form, not in the spelling of the input.
    const char* date;  // "" for none
  };
  // A date must exist in the calendar: 2024/02/29 passes as a leap day, while 2023/02/29 and
  // 2024-04-31 do not. 1899-12-31 is a real day but is refused as too early. Month names match in
  // any case, in full or as a known abbreviation, so "Juli", "Decem" and "Mayday" fail. A letter
  // directly before the digits, as in "v2024-01-01", also rules a date out. The rows starting with
  // "](" show that a link target is skipped: the date after it is found, but if the target never
  // closes, nothing is.
  const Row rows[] = {
      {"(2024-01-31)", "2024-01-31"},
      {" - 2024-1-3", "2024-01-03"},
      {"(2024.12.31)", "2024-12-31"},
      {"(2024/02/29)", "2024-02-29"},
      {"(2023/02/29)", ""},
      {"(2024-04-31)", ""},
      {"(2024-01/31)", ""},  // mixed separators
      {"(1899-12-31)", ""},
      {"(July 20th, 2026)", "2026-07-20"},
      {"(jul 20 2026)", "2026-07-20"},
      {"(JANUARY 2nd, 2026)", "2026-01-02"},
      {"(Feb. 1, 2026)", "2026-02-01"},
      {"(6th December, 2024)", "2024-12-06"},
      {"(6 Dec 2024)", "2024-12-06"},
      {"(21st Sep, 2024)", "2024-09-21"},
      {"(Juli 20, 2026)", ""},
      {"(Decem 20, 2026)", ""},
      {"(May 20, 26)", ""},
      {"(Mayday 20, 2026)", ""},
      {"(12th of Never 2024)", ""},
      {"(v2024-01-01)", ""},
      {"](https://example.org/2024-01-01) (2024-02-02)", "2024-02-02"},
      {"](https://example.org/2024-01-01", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    // value_or("") folds "no date" into the empty string, so one column serves both outcomes.
    EXPECT_EQ(find_changelog_date(row.text).value_or(""), row.date) << row.text;
  }
}

}  // namespace
}  // namespace vesk
