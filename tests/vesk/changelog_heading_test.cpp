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
  struct Row {
    const char* text;
    const char* entries;  // "" when the text holds no release heading
  };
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
      {"- ## [1.2.3]", "1.2.3"},  // a heading inside a list item, as rendered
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
      {"## Rails 7.1.6\n## Django 4.2.1", "7.1.6"},  // as many of each: the first
      {"## Rails 7.1.6\n## 7.1.5", "7.1.6; 7.1.5"},
      {"## 7.1.5\n## Rails 7.1.6", "7.1.5; 7.1.6"},
      {"## Ruby on Rails 7.1.6", "7.1.6"},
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
  for (const Row& row : rows) EXPECT_EQ(entries_of(row.text), row.entries) << row.text;
}

// Headings as a reader sees them rendered, names in every arrangement, dates
// before the version and series placeholders; each form with the near
// misses that must not read as a release or as a date.
TEST(changelog_heading, rendered_and_named_heading_table) {
  struct Row {
    const char* text;
    const char* entries;  // "" when the text holds no release heading
  };
  const Row rows[] = {
      // backslash escapes read as the character they escape
      {"## v5\\.2\\.2", "5.2.2"},
      {"## [v5\\.2\\.2](https://example.org/v5.2.2) \\- 2024\\-05\\-01", "5.2.2 2024-05-01"},
      {"## 1\\.0\\.0\\-rc\\.1", "1.0.0-rc.1"},
      {"## 5\\\\.2", ""},   // an escaped backslash stays: "5\\.2" is no version
      {"## 5\\a.2.2", ""},  // a backslash before a letter is no escape
      {"## 1.2.3\n\\_2024\\-05\\-01\\_", "1.2.3 2024-05-01"},
      // a heading inside a list item
      {"* # 2.0.0", "2.0.0"},
      {"- ## [1.2.3] - 2020-01-01", "1.2.3 2020-01-01"},
      {"1. ## v3.0.0", "3.0.0"},
      {"+    ### 3.0.1", "3.0.1"},
      {"* 2.0.0", ""},  // a bullet, not a heading
      {"- #123 fixed", ""},
      {"-## 1.2.3", ""},
      {"-      ## 1.2.3", ""},  // five blanks: code inside the item
      {"* ##### 1.2.3", ""},
      {"```\n* # 2.0.0\n```", ""},
      // a name and trailing words
      {"## v1.6 Release Notes", "1.6"},
      {"## Lumen v1.6 Release Notes", "1.6"},
      {"## Lumen 1.6 released", "1.6"},
      // a linked version after the name
      {"## Lumen [1.2.3](https://example.org/1.2.3) (2024-01-02)", "1.2.3 2024-01-02"},
      {"## [Lumen 1.2.3](https://example.org/1.2.3) - 2024-01-02", "1.2.3 2024-01-02"},
      // a lead-in phrase
      {"## What's new in Lumen 3.9", "3.9"},
      {"## What\xE2\x80\x99s new in Lumen 3.9 (2024-02-01)", "3.9 2024-02-01"},
      {"## Release notes for Lumen 3.9", "3.9"},
      {"## What's new in 3.9", "3.9"},
      // a parenthesised version
      {"## Lumen (2.4.2)", "2.4.2"},
      {"## Lumen (2.4.2) - 2024-01-01", "2.4.2 2024-01-01"},
      {"## @acme/widgets 2.3.0", "2.3.0"},
      {"## Lumen 1.2.3 and 1.2.4", "1.2.3; 1.2.4"},
      {"## @acme/widgets@2.3.0 (2024-01-02)", "2.3.0 2024-01-02"},
      {"## Lumen for VS Code 1.2.0", "1.2.0"},
      {"## lumen (1.2.3-1) unstable; urgency=medium", "1.2.3-1"},  // as Debian writes it
      {"## lumen (1.2.3-1) unstable urgency medium", ""},
      {"## widgets@2.3.0", "2.3.0"},
      {"## widgets@next", ""},
      {"## Tested with Godot 4.2", ""},
      {"## Tested Godot 4.2", ""},
      {"## Godot 4.2 compatibility", ""},
      {"## Dropbox 1.2.3", "1.2.3"},  // a name that starts like a phrase's word
      {"## Testify 1.2.3", "1.2.3"},
      // the name on only some of the release headings
      {"## Lumen 2.0.0 (2024-02-01)\n## 1.9.0 (2024-01-01)", "2.0.0 2024-02-01; 1.9.0 2024-01-01"},
      // a stray heading that is not a release hides none of the others
      {"## Lumen 1.2.0\n## Python 3.12 support\n## Lumen 1.1.0", "1.2.0; 1.1.0"},
      {"## 1.2.0\n## Python 3.12 support\n## 1.1.0", "1.2.0; 1.1.0"},
      {"## Lumen 1.2.0\n## Bar 9.0.0\n## Lumen 1.1.0", "1.2.0; 1.1.0"},
      {"## Python 3.12 support", ""},
      {"## Python 3.12 support (2024-01-01)", ""},
      {"## Upgrading to 2.0", ""},
      {"## Migrating from 1.4.0", ""},
      {"## Support for Node 18.2", ""},
      {"## Drop Python 3.8", ""},
      {"## Requires Go 1.22", ""},
      {"## Lumen 1.2.3 for everyone", ""},
      {"## Lumen (unreleased)", ""},
      {"## One two three four five six seven 1.2.3", ""},  // no name is that long
      // a date before the version
      {"## 2024-05-01 \xE2\x80\x94 v1.2.0", "1.2.0 2024-05-01"},
      {"## 2024-05-01 - 1.2.0", "1.2.0 2024-05-01"},
      {"## 28 Dec 2025: Release 3.0.0", "3.0.0 2025-12-28"},
      {"## [2024-05-01] 1.2.0", "1.2.0 2024-05-01"},
      {"2024-05-01 v1.2.0\n=================", "1.2.0 2024-05-01"},
      {"2024-05-01 (1.2.0)\n------------------", "1.2.0 2024-05-01"},
      {"### 2024-05-01 - 3.0", "3.0 2024-05-01"},
      {"## 2024-05-01", ""},
      {"## 2024-05-01 notes", ""},
      {"## 2024.03.09 (2024-03-09)", "2024.03.09 2024-03-09"},  // a calendar version
      {"## 2024-05-01 - 1", ""},
      {"## 2025.03.09 / 2025.03.08", "2025.03.09 2025-03-08"},
      {"## 2024.1.0 - 2024-01-15", "2024.1.0 2024-01-15"},
      // series placeholders group releases and are none
      {"## 1.x", ""},
      {"## 2.9.x", ""},
      {"## v2.9.X (maintenance)", ""},
      {"## X.Y.x", ""},
      {"## 2.9.*", ""},
      {"## 1.2.x.x", ""},
      {"## 1.x\n### 1.2.0 (2024-01-01)\n### 1.1.0", "1.2.0 2024-01-01; 1.1.0"},
      {"## 2.9.x\n## 2.9.10", "2.9.10"},
      {"## 2.9.0-x.1", "2.9.0-x.1"},  // a pre-release tag, not a series
      // the date wherever the heading shows it: in a link's text after other
      // words, after a reference link's empty label; never in the label
      {"## [5.0.0 Major release - Customizable Lumen, on Apr 2nd, 2019]"
       "(https://example.org/releases/tag/5.0.0)",
       "5.0.0 2019-04-02"},
      {"## [1.2.3][] - 2024-01-01", "1.2.3 2024-01-01"},
      {"## [1.2.3][2024-01-01]", "1.2.3"},
      // a 'v' a stray mark away from its version, where the other headings
      // write the 'v' at that level
      {"## v0.15.0\n## v.0.14\n## v0.13.0", "0.15.0; 0.14; 0.13.0"},
      {"## v1.3.0\n## v-1.2.0", "1.3.0; 1.2.0"},
      {"## 0.15.0\n## v.0.14\n## 0.13.0", "0.15.0; 0.13.0"},
      {"## v.0.14", ""},
      {"## v0.15.0\n### v.0.14", "0.15.0"},
      {"## v0.15.0\n## v.0.14\n## v.0.13", "0.15.0"},  // as many misspelled as not
      {"## v0.15.0\n## v. 0.14", "0.15.0; 0.14"},
      {"## 0.15.0\n## v. 0.14\n## 0.13.0", "0.15.0; 0.13.0"},
      {"## v0.15.0\n## v.0.14 breaks the parser", "0.15.0"},
      {"## v0.15.0\n## See v.0.14", "0.15.0"},
      {"## v0.15.0\n## v.2024-01-01", "0.15.0"},
      // a name on fewer headings than the unnamed releases, or only below
      // their level, names something inside a release
      {"## 2.0.0\n#### lodash 4.17.21\n## 1.0.0", "2.0.0; 1.0.0"},
      {"## 2.0.0\n## lodash 4.17.21\n## 1.0.0", "2.0.0; 1.0.0"},
      {"### Lumen 2.0.0\n### Lumen 1.1.0\n## 1.0.0", "1.0.0"},
      {"## Lumen 2.0.0\n## Lumen 1.1.0\n#### 1.0.0", "2.0.0; 1.1.0; 1.0.0"},
      {"## Lumen 2.0.0\n## Lumen 1.1.0\n## 1.0.0", "2.0.0; 1.1.0; 1.0.0"},
      // a name above more unnamed releases heads their sections
      {"## Lumen 2.1.0\n### 2.0.2\n### 2.0.1\n### 2.0.0-rc.1\n## Lumen 2.0.0",
       "2.1.0; 2.0.2; 2.0.1; 2.0.0-rc.1; 2.0.0"},
      {"### Lumen 2.1.0\n## 2.0.2\n## 2.0.1\n### Lumen 2.0.0", "2.0.2; 2.0.1"},
  };
  for (const Row& row : rows) EXPECT_EQ(entries_of(row.text), row.entries) << row.text;
}

// The first lines below a heading that has no date: a line that holds a
// date alone or after a lead. Prose may come first; a list of changes ends
// the search.
TEST(changelog_heading, date_below_heading_table) {
  struct Row {
    const char* text;
    const char* entries;
  };
  const Row rows[] = {
      {"## 1.2.3\nReleased 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\nPublished: 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\nPublished on May 4, 2026", "1.2.3 2026-05-04"},
      {"## 1.2.3\nDate: 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\nRelease date: 4 May 2026", "1.2.3 2026-05-04"},
      {"## 1.2.3\nRelease 2026/05/04", "1.2.3 2026-05-04"},
      {"## 1.2.3\nReleased (2026-05-04)", "1.2.3 2026-05-04"},
      {"## 1.2.3\nReleased on **2026-05-04**", "1.2.3 2026-05-04"},
      {"## 1.2.3\nReleased: Monday, May 4, 2026", "1.2.3 2026-05-04"},
      {"## 1.2.3\n<sub>Released 2026-05-04</sub>", "1.2.3 2026-05-04"},
      {"## 1.2.3\n`2026-05-04`", "1.2.3 2026-05-04"},
      {"## 1.2.3\nRelease date \xE2\x80\x94 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n- 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n- Date: 2026-05-04\n- Fixes a crash.", "1.2.3 2026-05-04"},
      {"## 1.2.3\n> Released on 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n> > 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n*Released 2026-05-04*", "1.2.3 2026-05-04"},
      {"## 1.2.3\n**Released:** 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n**Published**: 28/Dec/2025", "1.2.3 2025-12-28"},
      {"## 1.2.3\n_2026-Jan-4_", "1.2.3 2026-01-04"},
      {"## 1.2.3\n\xF0\x9F\x93\x85 2026-05-04", "1.2.3 2026-05-04"},
      {"## 1.2.3\n[Full changelog](https://example.org/compare/v1.2.2...v1.2.3)\n\nReleased "
       "2026-05-04",
       "1.2.3 2026-05-04"},
      {"## 1.2.3\nThe fast one.\nReleased 2026-05-04", "1.2.3 2026-05-04"},
      {"1.2.3\n-----\nDate: 2026-05-04", "1.2.3 2026-05-04"},
      // a date line that goes on after its date
      {"## 1.2.3\nReleased on 2026-05-04. All issues of this milestone: "
       "[filter](https://example.org/m/1)",
       "1.2.3 2026-05-04"},
      {"## 1.2.3\n_2011-09-30_ (Unplanned release)", "1.2.3 2011-09-30"},
      {"## 1.2.3\n_2017-05-30_  [GitHub Diff](https://example.org/compare/v1.2.2...v1.2.3)",
       "1.2.3 2017-05-30"},
      {"## 1.2.3\n2026-05-04 `beta` #12", "1.2.3 2026-05-04"},
      {"## 1.2.3\n2026-05-04 \xE2\x80\x94 the spring release", "1.2.3 2026-05-04"},
      {"## 1.2.3\n2026-05-04 | 12 commits", "1.2.3 2026-05-04"},
      {"## 1.2.3\nReleased on 2026-05-04 by the release team", "1.2.3 2026-05-04"},
      {"## 1.2.3\n- Date: 2026-05-04 (tentative)", "1.2.3 2026-05-04"},
      // a link whose text is the date: inline, reference, weekday first
      {"## 1.2.3\n[14th July 2016][3.4.0-milestone]", "1.2.3 2016-07-14"},
      {"## 1.2.3\n[14th July 2016][]", "1.2.3 2016-07-14"},
      {"## 1.2.3\n[Tuesday, 10 October 2023](https://example.org/r/1.2.3)", "1.2.3 2023-10-10"},
      {"## 1.2.3\nReleased 21th September 2015", "1.2.3 2015-09-21"},
      {"## 1.2.3\n2024-01-31 14:05:22 +0100", "1.2.3 2024-01-31"},
      {"## 1.2.3\n_2024-01-31 9:30_", "1.2.3 2024-01-31"},
      // near misses
      {"## 1.2.3\n- Fix A\n- Date: 2026-05-04", "1.2.3"},
      {"## 1.2.3\nOne.\nTwo.\nThree.\nReleased 2026-05-04", "1.2.3"},
      {"## 1.2.3\n> Released by the team on 2026-05-04", "1.2.3"},
      {"## 1.2.3\nReleased in 2026-05-04 builds", "1.2.3"},
      {"## 1.2.3\nDated 2026-05-04", "1.2.3"},
      {"## 1.2.3\nMonday 2026-05-04 was the day", "1.2.3"},
      {"## 1.2.3\n<sub>Released 2026-05-04</sub> with notes", "1.2.3"},
      {"## 1.2.3\nMondays, 2026-05-04", "1.2.3"},
      {"## 1.2.3\n[notes](https://example.org/2026-05-04)", "1.2.3"},
      {"## 1.2.3\nhttps://example.org/2026-05-04", "1.2.3"},
      {"## 1.2.3\n#### Released 2026-05-04", "1.2.3"},
      {"## 1.2.3 (2024-01-01)\nReleased 2026-05-04", "1.2.3 2024-01-01"},
      {"## 1.2.3\n2026-05-04 builds and more", "1.2.3"},
      {"## 1.2.3\n2026-05-04, then 2026-05-05", "1.2.3"},
      {"## 1.2.3\n- 2026-05-04 (#123) fixed the parser", "1.2.3"},  // a change of its own
      {"## 1.2.3\n- 2026-05-04. Fixed the parser", "1.2.3"},
      {"## 1.2.3\n[notes][2026-05-04]", "1.2.3"},  // the label is not shown
      {"## 1.2.3\n[Tuesday, 10 October 2023](https://example.org/r) and more", "1.2.3"},
      {"## 1.2.3\n[2026-05-04](https://example.org/r", "1.2.3"},  // never closed
      {"## 1.2.3\n_2026-05-04_.2026", "1.2.3"},
      {"## 1.2.3\n2024-01-31 14 commits", "1.2.3"},
      {"## 1.2.3\n2024-01-31 1:5", "1.2.3"},
  };
  for (const Row& row : rows) EXPECT_EQ(entries_of(row.text), row.entries) << row.text;
}

TEST(changelog_heading, date_table) {
  struct Row {
    const char* text;
    const char* date;  // "" for none
  };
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
      // ordinal suffixes as people write them, whatever the number
      {"(21th September 2015)", "2015-09-21"},
      {"(3d May 2015)", "2015-05-03"},
      {"(May 22d, 2015)", "2015-05-22"},
      {"(2ND of May 2015)", "2015-05-02"},
      {"(1<sup>st</sup> May 2015)", "2015-05-01"},
      {"(3dx May 2015)", ""},
      {"(21sth September 2015)", ""},
      {"(3 d May 2015)", ""},
      {"(1<sup>st</sup>May 2015)", ""},
      {"(1<sup>x</sup> May 2015)", ""},
      {"(1<sup>st May 2015)", ""},
      {"(Juli 20, 2026)", ""},
      {"(Decem 20, 2026)", ""},
      {"(May 20, 26)", ""},
      {"(Mayday 20, 2026)", ""},
      {"(12th of Never 2024)", ""},
      {"(v2024-01-01)", ""},
      {"](https://example.org/2024-01-01) (2024-02-02)", "2024-02-02"},
      {"](https://example.org/2024-01-01", ""},
      // the forms of the year, the month's name and the day
      {"(2026-Jan-4)", "2026-01-04"},
      {"(2026/January/04)", "2026-01-04"},
      {"(28/Dec/2025)", "2025-12-28"},
      {"(28-Dec-2025)", "2025-12-28"},
      {"(Dec 27, 2023)", "2023-12-27"},
      {"(27 December 2023)", "2023-12-27"},
      {"(2023\xE5\xB9\xB4"
       "10\xE6\x9C\x88"
       "9\xE6\x97\xA5)",
       "2023-10-09"},
      {"(2023\xE5\xB9\xB4"
       "13\xE6\x9C\x88"
       "9\xE6\x97\xA5)",
       ""},
      {"(2023\xE5\xB9\xB4"
       "10\xE6\x9C\x88)",
       ""},
      {"(2026-Jan/4)", ""},  // mixed separators
      {"(2026-Foo-4)", ""},
      {"(30/Feb/2024)", ""},
      // numeric with the year last: a number above 12 says which is the day
      {"(19/04/2022)", "2022-04-19"},
      {"(04/19/2022)", "2022-04-19"},
      {"(04/05/2022)", "2022-04-05"},  // open; alone, month first
      {"(19-04-2022)", "2022-04-19"},
      {"(19.04.2022)", "2022-04-19"},
      {"(04.05.2022)", "2022-05-04"},  // dotted: day first
      {"(31/02/2022)", ""},
      {"(13/13/2022)", ""},
      {"(4/5/22)", ""},
      {"(19/04/20222)", ""},
      // a date inside a URL is not the one a reader sees
      {"https://example.org/2024-01-01 (2024-02-02)", "2024-02-02"},
      {"https://example.org/news/2024-01-01", ""},
      {"<https://example.org/2024-01-01> 2024-02-02", "2024-02-02"},
      {"[2024-02-02](https://example.org/2024-01-01)", "2024-02-02"},
      {"[2024-02-02][2024-01-01]", "2024-02-02"},
      {"[notes][2024-01-01] 2024-02-02", "2024-02-02"},  // a reference's label is not shown
      {"[notes][2024-01-01]", ""},
      {"hxxp 2024-02-02", "2024-02-02"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(find_changelog_date(row.text).value_or(""), row.date) << row.text;
  }
}

}  // namespace
}  // namespace vesk
