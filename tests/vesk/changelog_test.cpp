#include "vesk/changelog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/vesk/test_support.h"

namespace vesk {
namespace {

using testing::kOneEntryChangelog;
using testing::kSixEntryChangelog;

// Expects text with bare "\n" line ends; one that already has "\r\n" would end up with "\r\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A changelog as people write them: Unreleased on top, subsections, a yanked
// release, a heading inside a code block, link references at the bottom.
constexpr std::string_view kRealistic =
    "\xEF\xBB\xBF# Changelog\n"
    "All notable changes to this project are documented here.\n"
    "\n"
    "## [Unreleased]\n"
    "### Added\n"
    "- Something coming.\n"
    "\n"
    "## [2.0.0] - 2024-03-01\n"
    "### Changed\n"
    "- Breaking change.\n"
    "### BTS\n"
    "- Internal rework.\n"
    "\n"
    "```markdown\n"
    "## [9.9.9] - 2099-01-01\n"
    "```\n"
    "\n"
    "## [2.0.0-rc.2] - 2024-02-20\n"
    "## [2.0.0-rc.1] - 2024-02-10\n"
    "## 1.9.1 - 2024-01-15 [YANKED]\n"
    "## [1.9.0] - 2024-01-01\n"
    "- First.\n"
    "\n"
    "[Unreleased]: https://example.com/compare/v2.0.0...HEAD\n"
    "[2.0.0]: https://example.com/compare/v1.9.0...v2.0.0\n";

TEST(changelog, step_count_table) {
  // name goes into the failure messages. An empty optional means that the changelog gives no date
  // for that end of the upgrade.
  struct Case {
    std::string name;
    std::string text;
    const char* old_version;
    const char* new_version;
    uint64_t steps;
    std::optional<std::string> old_date;
    std::optional<std::string> new_date;
  };
  const std::string six(kSixEntryChangelog);
  // The six-entry text runs from 1.10.5 to 1.10.10, so starting at 1.10.5 gives five steps and
  // starting below it, at 1.10.4, gives six but no old date. In kRealistic, 1.9.0 to 2.0.0 counts
  // 1.9.1, both release candidates and 2.0.0, which is four: a yanked release still counts. The
  // binary case passes its length explicitly because the text begins with a NUL byte, which would
  // otherwise end it at once.
  const Case cases[] = {
      {"one step", six, "1.10.9", "1.10.10", 1, "2026-05-15", "2026-05-16"},
      {"five steps", six, "1.10.5", "1.10.10", 5, "2026-05-11", "2026-05-16"},
      {"old below the oldest entry", six, "1.10.4", "1.10.10", 6, std::nullopt, "2026-05-16"},
      {"new above the newest entry", six, "1.10.9", "1.11.0", 1, "2026-05-15", std::nullopt},
      {"middle range", six, "1.10.6", "1.10.8", 2, "2026-05-12", "2026-05-14"},
      {"no entry for the new version floors to one", std::string(kOneEntryChangelog), "1.10.9",
       "1.10.10", 1, "2026-05-15", std::nullopt},
      {"CRLF", with_crlf(six), "1.10.5", "1.10.10", 5, "2026-05-11", "2026-05-16"},
      {"empty", "", "1.0.0", "2.0.0", 1, std::nullopt, std::nullopt},
      {"binary", std::string("\x00\xff## [\x01\n\n##", 10), "1.0.0", "2.0.0", 1, std::nullopt,
       std::nullopt},
      {"realistic, over pre-releases and a yanked entry", std::string(kRealistic), "1.9.0", "2.0.0",
       4, "2024-01-01", "2024-03-01"},
      {"realistic, pre-release to release", std::string(kRealistic), "2.0.0-rc.1", "2.0.0", 2,
       "2024-02-10", "2024-03-01"},
      {"realistic CRLF", with_crlf(kRealistic), "1.9.0", "2.0.0", 4, "2024-01-01", "2024-03-01"},
  };
  for (const Case& c : cases) {
    const ChangelogSummary s = summarize_changelog(c.text, c.old_version, c.new_version);
    EXPECT_EQ(s.step_count(), c.steps) << c.name;
    EXPECT_EQ(s.old_date, c.old_date) << c.name;
    EXPECT_EQ(s.new_date, c.new_date) << c.name;
  }
}

TEST(changelog, parse_lists_entries_in_file_order) {
  const auto entries = parse_changelog(kRealistic);
  // Unreleased and the fenced 9.9.9 are not entries. This is an ASSERT because the lines below
  // index into the vector.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].version, "2.0.0");
  EXPECT_EQ(entries[3].version, "1.9.1");
  EXPECT_TRUE(entries[3].yanked);
  EXPECT_EQ(entries[4].date, "2024-01-01");
}

void expect_same(const ChangelogSummary& a, const ChangelogSummary& b, const std::string& what) {
  // Compares the raw count, since step_count() would make zero and one look alike.
  EXPECT_EQ(a.entries_in_range, b.entries_in_range) << what;
  EXPECT_EQ(a.old_date, b.old_date) << what;
  EXPECT_EQ(a.new_date, b.new_date) << what;
}

ChangelogSummary summarize_in_pieces(std::string_view text, size_t piece, const char* old_version,
                                     const char* new_version) {
  ChangelogScanner scanner(old_version, new_version);
  // piece must not be zero, or the loop would never advance. substr() shortens the last piece to
  // what is left.
  for (size_t i = 0; i < text.size(); i += piece) scanner.feed(text.substr(i, piece));
  // finish() comes after the last piece, since a final line without a line end, or a heading still
  // waiting for its underline or date, can only be settled then.
  return scanner.finish();
}

std::string fixture(const std::string& name) {
  // Binary mode keeps the bytes as stored, so line ends are not translated on any platform.
  std::ifstream in(std::string(VESK_CHANGELOG_FIXTURES) + "/" + name, std::ios::binary);
  // A missing fixture is reported here and then yields an empty text, so the comparisons that
  // follow fail as well.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One small changelog per generator, written for these tests: what a
// careful reader lists, and what upgrades across it count.
TEST(changelog, generator_styles) {
  struct Upgrade {
    const char* old_version;
    const char* new_version;
    uint64_t steps;
    std::optional<std::string> old_date;
    std::optional<std::string> new_date;
  };
  struct Style {
    const char* file;
    const char* versions;  // every entry in file order
    std::vector<Upgrade> upgrades;
  };
  const Style styles[] = {
      {"keep_a_changelog.md",
       "2.1.0 2.0.1 2.0.0 1.4.2 1.4.1 1.4.0",
       {{"1.4.0", "2.1.0", 5, "2024-01-02", "2024-06-03"},
        {"1.4.2", "2.0.1", 2, "2024-02-11", "2024-05-20"}}},
      {"conventional_changelog.md",
       "3.2.2 3.2.1 3.2.0 3.1.1 3.1.0 3.0.0 2.9.0 2.8.1",
       {{"2.8.1", "3.2.2", 7, "2023-02-01", "2023-11-08"},
        {"3.1.0", "3.2.1", 3, "2023-08-20", "2023-10-30"}}},
      {"release_please.md",
       "4.3.0 4.2.1 4.2.0 4.1.0 4.0.0",
       {{"4.0.0", "4.3.0", 4, "2024-09-01", "2025-01-14"}}},
      {"lerna.md",
       "5.1.2 5.1.1 5.1.0 5.0.1 5.0.0 4.4.0",
       {{"4.4.0", "5.1.2", 5, "2023-12-10", "2024-04-09"},
        {"5.0.1", "5.1.0", 1, "2024-02-02", "2024-03-01"}}},
      {"changesets.md",
       "2.3.0 2.2.1 2.2.0 2.1.0 2.0.0",
       {{"2.0.0", "2.3.0", 4, std::nullopt, std::nullopt}}},
      {"git_cliff.md",
       "1.5.0 1.4.1 1.4.0 1.3.0",
       {{"1.3.0", "1.5.0", 3, "2024-05-01", "2024-08-19"}}},
      {"github_changelog_generator.md",
       "2.4.0 2.3.1 2.3.0 2.2.0",
       {{"2.2.0", "2.4.0", 3, "2022-06-30", "2022-09-14"}}},
      {"version_date_headings.md",
       "1.53.1 1.53.0 1.52.0 1.51.3 1.51.2 1.51.0 1.51.1 1.50.1 1.50.0 1.49.0 1.48.0 1.48.0 "
       "1.47.0",
       {{"1.47.0", "1.53.1", 11, "2024-10-01", "2026-07-20"},
        {"1.48.0", "1.51.2", 6, "2024-11-15", "2025-02-01"},
        {"1.49.0", "1.51.3", 6, "2024-12-02", "2025-08-05"},
        {"1.52.0", "1.53.0", 1, "2025-03-09", "2025-12-06"}}},
      {"setext.md",
       "4.19.2 4.19.1 4.19.0 4.18.3 4.18.2 4.18.1",
       {{"4.18.1", "4.19.2", 5, "2022-04-29", "2024-03-25"}}},
      // A pub package: build numbers make releases of their own, which
      // precedence cannot order; their place in the file does.
      {"pub_build_numbers.md",
       "3.1.1 3.1.0+3 3.1.0+2 3.1.0+1 3.1.0 2.0.0+1 2.0.0 1.0.0",
       {{"3.0.0", "3.1.0+3", 4, std::nullopt, std::nullopt},
        {"1.0.0", "3.1.1", 7, std::nullopt, std::nullopt},
        {"2.0.0", "3.1.0", 2, std::nullopt, std::nullopt},  // 2.0.0+1, 3.1.0
        {"3.1.0", "3.1.0+3", 3, std::nullopt, std::nullopt},
        {"3.1.0+1", "3.1.1", 3, std::nullopt, std::nullopt},
        {"3.0.0", "3.1.1", 5, std::nullopt, std::nullopt}}},
      // One product's changelog: its name before every version.
      {"product_name.md",
       "7.1.6 7.1.5.2 7.1.5.1 7.1.5",
       {{"7.1.5", "7.1.6", 3, "2024-10-30", "2025-10-28"},
        {"7.1.5.1", "7.1.5.2", 1, "2024-12-10", "2025-08-13"}}},
      // An emoji before the version, pre-release tags after a blank, the date
      // on the line below the heading.
      {"hand_written.md",
       "6.0.5 6.0 RC4 6.0 Preview 1 5.9 beta1 5.8.0",
       {{"5.8.0", "6.0.5", 4, "2023-09-01", "2024-01-09"},
        {"5.9.0-beta.1", "6.0.0-rc.4", 2, "2023-10-01", "2023-12-20"},
        {"6.0.0-rc.1", "6.0.0", 1, "2023-11-02", std::nullopt}}},
      // Previews and release candidates of .NET, and a servicing release
      // of the old line among them.
      {"dotnet_previews.md",
       "8.1.0 8.0.4 8.1.0-rc2 8.1.0-rc1 8.1.0-preview2 8.1.0-preview1 8.0.3",
       {{"8.0.3", "8.1.0", 6, "2024-07-09", "2024-11-12"},
        {"8.1.0-preview.2", "8.1.0", 3, "2024-08-27", "2024-11-12"},
        {"8.0.3", "8.0.4", 1, "2024-07-09", "2024-10-29"},
        {"8.1.0-rc.1", "8.1.0-rc.2", 1, "2024-09-24", "2024-10-15"}}},
      // The product's name with a lead-in, a link or parentheses, on some
      // headings only, and a section that is no release.
      {"vscode_extension.md",
       "3.9 3.8.1 3.8.0 3.7.2 3.7",
       {{"3.7.0", "3.9.0", 4, "2024-11-14", "2025-03-04"},
        {"3.8.0", "3.8.1", 1, "2025-01-20", "2025-02-11"}}},
      // Backslash escapes, and a heading inside a list item.
      {"escaped_versions.md",
       "5.2.2 5.2.1 5.2.0 5.1.0",
       {{"5.1.0", "5.2.2", 3, "2024-02-02", "2024-05-01"},
        {"5.2.0", "5.2.1", 1, "2024-03-30", "2024-04-12"}}},
      // The date before the version, in ATX and setext headings.
      {"calver_date_first.md",
       "4.2.0 4.1.1 4.1.0 4.0.0 3.6.0",
       {{"3.6.0", "4.2.0", 4, "2024-08-02", "2025-03-18"},
        {"4.0.0", "4.1.0", 1, "2024-11-30", "2025-01-09"}}},
      // Series headings ("2.10.x") that group the releases below them.
      {"series_headings.md",
       "2.10.1 2.10.0 2.9.4 2.9.3",
       {{"2.9.3", "2.10.1", 3, "2024-05-30", "2024-09-12"},
        {"2.9.4", "2.10.0", 1, "2024-07-15", "2024-08-01"}}},
      // Numeric dates day first, which the file's own dates settle.
      {"godot_day_first.md",
       "1.4.0 1.3.2 1.3.1 1.3.0",
       {{"1.3.0", "1.4.0", 3, "2023-02-28", "2023-05-03"},
        {"1.3.1", "1.3.2", 1, "2023-04-02", "2023-04-19"}}},
      // Dates below the heading after a lead: bold, a quote, a bullet.
      {"github_release_export.md",
       "2.3.0 2.2.1 2.2.0 2.1.0",
       {{"2.1.0", "2.3.0", 3, "2024-01-05", "2024-03-02"},
        {"2.2.0", "2.2.1", 1, "2024-01-25", "2024-02-14"}}},
      // A maintenance release among newer ones; dates in the links' URLs
      // that are not the releases'.
      {"maintenance_among_newer.md",
       "6.0.2 5.5.1 6.0.1 6.0.0 5.5.0",
       {{"6.0.1", "6.0.2", 1, "2024-08-12", "2024-09-03"},
        {"5.5.0", "5.5.1", 1, "2024-05-10", "2024-08-20"},
        {"5.5.0", "6.0.2", 4, "2024-05-10", "2024-09-03"}}},
      {"tool_manager.md",
       "0.16.0 0.15.2 0.15.1 0.15.0",
       {{"0.15.0", "0.16.0", 3, "2024-11-29", "2025-02-11"},
        {"0.15.1", "0.15.2", 1, "2024-12-20", "2025-01-04"}}},
      // Dates below the heading that go on after the date: a new sentence,
      // a reference link whose text is the date, an ordinal written "21th",
      // prose after a worded lead.
      {"milestone_notes.md",
       "3.5.0 3.4.0 3.3.1 3.3.0",
       {{"3.3.0", "3.5.0", 3, "2015-08-03", "2016-09-02"},
        {"3.3.1", "3.4.0", 1, "2015-09-21", "2016-07-14"}}},
      // A date line with a link or a parenthesis after the date, a link whose
      // text is the date, and one whose prose runs on from a bare date.
      {"dated_below_with_links.md",
       "2.1.0 2.0.1 2.0.0 1.9.0",
       {{"1.9.0", "2.1.0", 3, std::nullopt, "2023-10-10"},
        {"2.0.0", "2.0.1", 1, "2011-09-30", "2017-05-30"}}},
      // The date inside the heading's link text, after other words.
      {"linked_heading_text.md",
       "5.0.1 5.0.0 4.4.6",
       {{"4.4.6", "5.0.0", 1, "2019-02-26", "2019-04-02"},
        {"5.0.0", "5.0.1", 1, "2019-04-02", "2019-04-12"}}},
      // "v.0.14" among headings that write "v0.15.0".
      {"misspelled_marker.md",
       "0.16.0 0.15.0 0.14 0.13.0",
       {{"0.13.0", "0.15.0", 2, "2019-09-14", "2020-01-20"},
        {"0.14.0", "0.16.0", 2, "2019-11-02", "2020-03-01"}}},
      // A dependency's name on one sub-heading of a release is no product's.
      {"lone_sub_heading_name.md",
       "5.0.0 4.0.0 3.0.0 2.0.0 1.0.0",
       {{"1.0.0", "5.0.0", 4, "2023-09-01", "2024-05-01"},
        {"3.0.0", "4.0.0", 1, "2024-01-15", "2024-03-01"}}},
      {"pep440.md",
       "1.1.0 1.1.0rc1 1.1.0b1 1.1.0a2 1.1.0.dev2 1.0.1.post1 1.0.1 1.0.0",
       {{"1.0.1", "1.1.0", 6, "2023-12-01", "2024-02-01"},
        {"1.0.0", "1.1.0-rc.1", 6, "2023-11-01", "2024-01-20"},
        {"1.1.0-rc.1", "1.1.0", 1, "2024-01-20", "2024-02-01"}}},
  };
  for (const Style& style : styles) {
    const std::string text = fixture(style.file);
    std::string listed;
    for (const ChangelogEntry& e : parse_changelog(text)) {
      listed += (listed.empty() ? "" : " ") + e.version;
    }
    EXPECT_EQ(listed, style.versions) << style.file;
    for (const Upgrade& u : style.upgrades) {
      const std::string what = fmt::format("{} {} to {}", style.file, u.old_version, u.new_version);
      const ChangelogSummary s = summarize_changelog(text, u.old_version, u.new_version);
      EXPECT_EQ(s.step_count(), u.steps) << what;
      EXPECT_EQ(s.old_date, u.old_date) << what;
      EXPECT_EQ(s.new_date, u.new_date) << what;
      // However the hook cuts the file, and with CRLF line ends.
      for (const size_t piece : {1u, 2u, 3u, 7u, 64u, 4096u}) {
        expect_same(summarize_in_pieces(text, piece, u.old_version, u.new_version), s,
                    fmt::format("{}, pieces of {}", what, piece));
        expect_same(summarize_in_pieces(with_crlf(text), piece, u.old_version, u.new_version), s,
                    fmt::format("{}, CRLF, pieces of {}", what, piece));
      }
    }
  }
}

// Each build is a release of its own. Precedence leaves build metadata out,
// so the file's order places builds of one version: "3.1.0+2" above
// "3.1.0" is newer than it. The date of the very version text comes before
// one equal to it only by precedence.
TEST(changelog, build_numbers_count_apart_and_date_their_own_text) {
  const std::string text =
      "## 3.1.0+2 (2024-03-03)\n## 3.1.0+1 (2024-02-02)\n## 3.1.0+1\n## 3.1.0 (2024-01-01)\n"
      "## 3.1.0\n## 3.0.0 (2023-12-01)\n";
  struct Row {
    const char* old_version;
    const char* new_version;
    uint64_t steps;
    std::optional<std::string> old_date;
    std::optional<std::string> new_date;
  };
  const Row rows[] = {
      {"3.0.0", "3.1.0", 1, "2023-12-01", "2024-01-01"},    // the builds above are newer
      {"3.0.0", "3.1.0+1", 2, "2023-12-01", "2024-02-02"},  // 3.1.0+1, 3.1.0
      {"3.0.0", "3.1.0+9", 3, "2023-12-01", "2024-03-03"},  // not listed: the first equal
      {"3.1.0", "3.1.0+2", 2, "2024-01-01", "2024-03-03"},  // 3.1.0+2, 3.1.0+1
  };
  for (const Row& r : rows) {
    const std::string what = fmt::format("{} to {}", r.old_version, r.new_version);
    const ChangelogSummary s = summarize_changelog(text, r.old_version, r.new_version);
    EXPECT_EQ(s.step_count(), r.steps) << what;
    EXPECT_EQ(s.old_date, r.old_date) << what;
    EXPECT_EQ(s.new_date, r.new_date) << what;
  }
}

// The headings without a name and those with the name most named headings
// carry are the file's own.
TEST(changelog, product_names_count_when_the_file_is_one_products) {
  struct Row {
    const char* name;
    const char* text;
    uint64_t steps;
    std::optional<std::string> new_date;
  };
  const Row rows[] = {
      {"one product", "## Rails 1.0.2 (2024-01-03)\n## Rails 1.0.1\n## Rails 1.0.0\n", 2,
       "2024-01-03"},
      {"two products: the one with more headings",
       "## Rails 1.0.2 (2024-01-03)\n## Django 1.0.1\n## Rails 1.0.0\n", 1, "2024-01-03"},
      {"a plain release heading among them: the first date",
       "## Rails 1.0.2 (2024-01-03)\n## 1.0.2 (2024-01-04)\n## Rails 1.0.1\n", 2, "2024-01-03"},
      {"a stray heading that is no release",
       "## Rails 1.0.2 (2024-01-03)\n## Python 3.12 support\n## Rails 1.0.1 (2024-01-02)\n"
       "## Rails 1.0.0\n",
       2, "2024-01-03"},
      {"a stray heading with another name",
       "## Rails 1.0.2 (2024-01-03)\n## Python 3.12\n## Rails 1.0.1\n## Rails 1.0.0\n", 2,
       "2024-01-03"},
      {"a product heading below a plain one", "## 1.0.2\n## Rails 1.0.1\n## 1.0.1\n", 2,
       std::nullopt},
      {"a name on fewer headings than the unnamed releases",
       "## 1.0.2 (2024-01-03)\n## lodash 1.0.1\n## 1.0.0\n", 1, "2024-01-03"},
      {"a name only below the unnamed releases' level",
       "## 1.0.2 (2024-01-03)\n#### lodash 1.0.1\n#### lodash 1.0.1\n## 1.0.0\n", 1, "2024-01-03"},
      {"a name on as many headings at their level",
       "## 1.0.2 (2024-01-03)\n## Rails 1.0.1\n## Rails 1.0.0\n## 0.9.0\n", 2, "2024-01-03"},
      {"the name's date when the unnamed one has none",
       "## 1.0.2\n## Rails 1.0.2 (2024-01-05)\n## 1.0.0\n## Rails 1.0.1\n", 2, "2024-01-05"},
      {"a name that does not count gives no date",
       "## 1.0.2\n#### lodash 1.0.2 (2024-01-05)\n## 1.0.0\n", 1, std::nullopt},
  };
  for (const Row& r : rows) {
    const ChangelogSummary s = summarize_changelog(r.text, "1.0.0", "1.0.2");
    EXPECT_EQ(s.step_count(), r.steps) << r.name;
    EXPECT_EQ(s.new_date, r.new_date) << r.name;
  }
}

struct UpgradeRow {
  const char* old_version;
  const char* new_version;
  uint64_t steps;
  std::optional<std::string> old_date;
  std::optional<std::string> new_date;
};

void expect_upgrades(const std::string& text, const std::vector<UpgradeRow>& rows,
                     const std::string& what) {
  for (const UpgradeRow& r : rows) {
    const std::string name = fmt::format("{}: {} to {}", what, r.old_version, r.new_version);
    const ChangelogSummary s = summarize_changelog(text, r.old_version, r.new_version);
    EXPECT_EQ(s.step_count(), r.steps) << name;
    EXPECT_EQ(s.old_date, r.old_date) << name;
    EXPECT_EQ(s.new_date, r.new_date) << name;
    expect_same(summarize_in_pieces(text, 3, r.old_version, r.new_version), s, name + ", pieces");
  }
}

// Versions order the releases, not their place: a maintenance release
// listed among newer ones counts where its version puts it. Only builds of
// one version, which precedence cannot order, go by place, so both rules
// hold in one file.
TEST(changelog, order_by_version_and_builds_by_place) {
  struct File {
    const char* what;
    const char* text;
    std::vector<UpgradeRow> rows;
  };
  const File files[] = {
      {"a maintenance release among newer ones",
       "## 6.0.2 (2024-06-02)\n## 5.5.1 (2024-05-20)\n## 6.0.1 (2024-05-10)\n"
       "## 6.0.0 (2024-04-01)\n## 5.5.0 (2024-03-01)\n",
       {{"6.0.1", "6.0.2", 1, "2024-05-10", "2024-06-02"},
        {"6.0.0", "6.0.2", 2, "2024-04-01", "2024-06-02"},
        {"5.5.0", "5.5.1", 1, "2024-03-01", "2024-05-20"},
        {"5.5.0", "6.0.2", 4, "2024-03-01", "2024-06-02"},
        {"5.5.1", "6.0.1", 2, "2024-05-20", "2024-05-10"}}},
      {"builds above the old version's own entry",
       "## 3.2.0\n## 3.1.0+3\n## 3.1.0+2\n## 3.1.0+1\n## 3.0.0\n",
       {{"3.1.0+1", "3.2.0", 3, std::nullopt, std::nullopt},  // 3.2.0, 3.1.0+3, 3.1.0+2
        {"3.0.0", "3.2.0", 4, std::nullopt, std::nullopt},
        {"3.0.0", "3.1.0+2", 2, std::nullopt, std::nullopt},  // 3.1.0+2, 3.1.0+1
        {"3.0.0", "3.1.0", 3, std::nullopt, std::nullopt},    // no entry of its own: by version
        {"3.1.0+9", "3.2.0", 1, std::nullopt, std::nullopt},  // the same
        {"3.1.0+3", "3.2.0", 1, std::nullopt, std::nullopt}}},
      {"both at once",
       "## 6.0.2\n## 5.5.1+2\n## 6.0.1\n## 5.5.1+1\n## 5.5.1\n## 5.5.0\n",
       {{"5.5.1+1", "6.0.2", 3, std::nullopt, std::nullopt},  // 6.0.2, 5.5.1+2, 6.0.1
        {"5.5.0", "6.0.1", 4, std::nullopt, std::nullopt},
        {"5.5.1", "5.5.1+2", 2, std::nullopt, std::nullopt}}},
  };
  for (const File& f : files) expect_upgrades(f.text, f.rows, f.what);
}

// A spelling rule of one ecosystem applies only to a file spelled its way:
// elsewhere "-preview1" and "-rc1" are two releases.
TEST(changelog, spelling_rules_follow_the_files_own_versions) {
  struct File {
    const char* what;
    const char* text;
    std::vector<UpgradeRow> rows;
  };
  const File files[] = {
      {"previews and release candidates",
       "## 2.0.0 (2024-05-01)\n## 2.0.0-rc2 (2024-04-20)\n## 2.0.0-rc1 (2024-04-10)\n"
       "## 2.0.0-preview2 (2024-03-20)\n## 2.0.0-preview1 (2024-03-10)\n## 1.9.0 (2024-02-01)\n",
       {{"1.9.0", "2.0.0", 5, "2024-02-01", "2024-05-01"},
        {"2.0.0-preview.2", "2.0.0", 3, "2024-03-20", "2024-05-01"},
        {"2.0.0-preview.1", "2.0.0-rc.1", 2, "2024-03-10", "2024-04-10"},
        {"2.0.0-rc.2", "2.0.0", 1, "2024-04-20", "2024-05-01"}}},
      {"dev and post words of a semver file are words like any",
       "## 1.1.0\n## 1.1.0-post.1\n## 1.1.0-dev.1\n## 1.0.0\n",
       {{"1.0.0", "1.1.0", 3, std::nullopt, std::nullopt},
        {"1.1.0-dev.1", "1.1.0", 2, std::nullopt, std::nullopt}}},
      {"a Python file: its spellings are one",
       "1.1.0 (2024-02-01)\n------------------\n1.1.0rc1 (2024-01-20)\n---------------------\n"
       "1.1.0c1 (2024-01-15)\n---------------------\n1.1.0b1 (2024-01-10)\n"
       "--------------------\n1.0.0.post1 (2023-12-01)\n------------------------\n"
       "1.0.0 (2023-11-01)\n------------------\n",
       {{"1.0.0", "1.1.0", 4, "2023-11-01", "2024-02-01"},  // 1.1.0c1 is 1.1.0rc1
        {"1.1.0-preview.1", "1.1.0", 1, "2024-01-20", "2024-02-01"},
        {"1.1.0-beta.1", "1.1.0-rc.1", 1, "2024-01-10", "2024-01-20"}}},
  };
  for (const File& f : files) expect_upgrades(f.text, f.rows, f.what);
}

// A numeric date with the year last is read day first only where the
// file's own dates settle it: some first number above 12, and no second one.
TEST(changelog, the_files_dates_settle_the_day_and_month_order) {
  struct File {
    const char* what;
    const char* text;
    std::vector<UpgradeRow> rows;
  };
  const File files[] = {
      {"settled day first by an older entry",
       "## 1.2.0 (04/05/2022)\n## 1.1.0 (19/04/2022)\n## 1.0.0 (02/03/2022)\n",
       {{"1.0.0", "1.2.0", 2, "2022-03-02", "2022-05-04"}}},
      {"settled month first",
       "## 1.2.0 (04/05/2022)\n## 1.1.0 (04/19/2022)\n",
       {{"1.1.0", "1.2.0", 1, "2022-04-19", "2022-04-05"}}},
      {"never settled: month first",
       "## 1.2.0 (04/05/2022)\n## 1.1.0 (01/02/2022)\n",
       {{"1.1.0", "1.2.0", 1, "2022-01-02", "2022-04-05"}}},
      {"both orders seen: month first",
       "## 1.3.0 (04/05/2022)\n## 1.2.0 (19/04/2022)\n## 1.1.0 (03/19/2022)\n",
       {{"1.2.0", "1.3.0", 1, "2022-04-19", "2022-04-05"}}},
      {"settled on a line below a heading",
       "## 1.2.0\nReleased 04/05/2022\n## 1.1.0\nReleased 19/04/2022\n",
       {{"1.1.0", "1.2.0", 1, "2022-04-19", "2022-05-04"}}},
      {"a named month settles nothing",
       "## 1.2.0 (04/05/2022)\n## 1.1.0 (19 Apr 2022)\n## 1.0.0 (28/Dec/2021)\n",
       {{"1.1.0", "1.2.0", 1, "2022-04-19", "2022-04-05"}}},
  };
  for (const File& f : files) expect_upgrades(f.text, f.rows, f.what);
}

TEST(changelog, each_version_counts_once) {
  // 1.0.1 appears five times, in bracketed, "v", setext and shared headings, and 1.0.2rc1 is the
  // same version as 1.0.2-rc.1. 1.0.0 is the old version and stays out of the range.
  const std::string text =
      "## 1.0.2 (2020-01-03)\n## 1.0.1\n## [1.0.1] - 2020-01-02\n## v1.0.1\n"
      "1.0.1 / 2020-01-02\n===\n## 1.0.2rc1\n## 1.0.2-rc.1\n## 1.0.0/1.0.1\n";
  const ChangelogSummary s = summarize_changelog(text, "1.0.0", "1.0.2");
  EXPECT_EQ(s.step_count(), 3u);  // 1.0.1, 1.0.2-rc.1, 1.0.2
  EXPECT_EQ(s.new_date, "2020-01-03");
  // The first heading of the old version that has a date gives its date.
  EXPECT_EQ(summarize_changelog(text, "1.0.1", "1.0.2").old_date, "2020-01-02");
}

// Every kind of line the reader treats apart, cut at every place.
TEST(changelog, pieces_of_any_size_read_the_same) {
  // The text mixes headings that count with look-alikes that do not, such as indented code,
  // fences, a comment and a bullet above "---". It also ends in an unfinished "## [", so the end
  // of input falls inside a heading.
  const std::string text =
      "\xEF\xBB\xBF"
      "1.5.0 / 2001-01-01\n=====\n"
      "## [10.0.0] - 2030-01-01\n## [0.9.0] - 2000-01-01\n## v2.0.0 - 2025-02-02\n"
      "## [ 2.1.0 ] - 2025-03-03\n## [01.0.0]\n##\t[9.9.9] - 2029-09-09\n"
      "```\n## [2.5.0] - 2026-01-01\n```\n   ## [2.2.0] - 2025-04-04\n"
      "    ## [2.3.0] - 2025-05-05\n~~~\n## [3.0.0]\n~~~\n- a bullet long enough to fill a vector "
      "register or two before the next heading\n## [2.4.0-rc.1] - 2025-06-06\r\n"
      "<!-- a comment\n## [2.6.0]\n-->\n2.7.0 (2026-03-03)\n---\n- 2.8.0\n---\n"
      "## 2.9.0/3.0.0 (Jan 2nd, 2026)\n"
      "## [3.0.0] - 2026-02-02\n## [1.9.9] - 2024-12-12\n#\n## [";
  struct Versions {
    const char* old_version;
    const char* new_version;
  };
  // The four ranges make different headings count, including the setext one on the first line
  // after the byte order mark and 10.0.0, which must rank above 9.9.9.
  for (const Versions v : {Versions{"1.9.9", "3.0.0"}, Versions{"2.0.0", "2.7.0"},
                           Versions{"9.0.0", "10.0.0"}, Versions{"0.1.0", "1.5.0"}}) {
    const ChangelogSummary whole = summarize_changelog(text, v.old_version, v.new_version);
    // Sizes run from single bytes up to the whole text, so every offset is the end of a piece at
    // least once.
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      expect_same(summarize_in_pieces(text, piece, v.old_version, v.new_version), whole,
                  fmt::format("{} to {}, pieces of {}", v.old_version, v.new_version, piece));
    }
  }
  const ChangelogSummary s = summarize_changelog(text, "1.9.9", "3.0.0");
  // 2.0.0 2.1.0 2.2.0 2.4.0-rc.1 2.7.0 2.9.0 3.0.0
  EXPECT_EQ(s.step_count(), 7u);
  EXPECT_EQ(s.old_date, "2024-12-12");
  // 3.0.0 has two dated headings. The first, shared with 2.9.0, decides; the later 2026-02-02 is
  // ignored.
  EXPECT_EQ(s.new_date, "2026-01-02");
}

TEST(changelog, endless_line_does_not_hide_the_next_heading) {
  // One line of 200 KiB without a break. Whatever becomes of its content, the scanner must still
  // notice where it ends.
  const std::string text = std::string(200 * 1024, 'x') + "\n## [1.0.1] - 2020-01-02\n";
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.1").new_date, "2020-01-02");
  // Nor does a final heading without a line end go missing.
  EXPECT_EQ(summarize_changelog("## [1.0.1] - 2020-01-02", "1.0.0", "1.0.1").entries_in_range, 1u);
}

TEST(changelog, hundred_thousand_entries) {
  std::string text = "# Changelog\n\n";
  // Newest first, as changelogs are usually written. The entries run down to 1.0.0, which is the
  // old version below, so 99999 of the 100000 count.
  for (int i = 99999; i >= 0; --i) {
    text += fmt::format("## [1.0.{}] - 2020-01-01\n\n- Entry for 1.0.{}.\n\n", i, i);
  }
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.99999").step_count(), 99999u);

  testing::TempHome home;
  home.write("CHANGELOG.md", text);
  // The same text read from disk. Starting halfway, at 1.0.49999, leaves 50000 entries above it.
  const ChangelogSummary s =
      summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.49999", "1.0.99999");
  EXPECT_EQ(s.step_count(), 50000u);
  EXPECT_EQ(s.old_date, "2020-01-01");
}

// Shapes that would cost a search to the line's end for every byte, or
// memory for every heading: each must cost one pass and bounded memory.
TEST(changelog, hostile_headings) {
  std::string tags = "## 1.0.1 ";
  for (int i = 0; i < 2000; ++i) tags += "<a";
  std::string text;
  for (int i = 0; i < 1000; ++i) text += tags + "\n";
  ChangelogSummary s = summarize_changelog(text, "1.0.0", "1.0.1");
  EXPECT_EQ(s.step_count(), 1u);
  EXPECT_FALSE(s.new_date.has_value());

  std::string parens = "## [1.0.1](";
  for (int i = 0; i < 2000; ++i) parens += "(/";
  text.clear();
  for (int i = 0; i < 1000; ++i) text += parens + "\n1.0.1" + parens.substr(2) + "\n---\n";
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.1").step_count(), 1u);

  // More distinct versions in range than the scanner remembers: each still
  // counts once, and nothing grows past the cap.
  text.clear();
  const int many = static_cast<int>(ChangelogScanner::kMaxDistinct) + 1000;
  for (int i = many; i > 0; --i) text += fmt::format("## 1.0.{}\n", i);
  EXPECT_EQ(summarize_changelog(text, "1.0.0", fmt::format("1.0.{}", many)).step_count(),
            static_cast<uint64_t>(many));

  // More headings than that, of a few versions repeated: they still count
  // once each, however often the log had to be told apart on the way.
  text.clear();
  for (int round = 0; round < 2 * static_cast<int>(ChangelogScanner::kMaxDistinct) / 1000;
       ++round) {
    for (int i = 1000; i > 0; --i) text += fmt::format("## 1.0.{}\n", i);
  }
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.1000").step_count(), 1000u);
}

TEST(changelog, missing_or_unreadable_file_counts_one_step) {
  testing::TempHome home;
  // Nothing has been written to the new home yet, so the file does not exist.
  EXPECT_EQ(summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.0", "2.0.0").step_count(), 1u);
  // A directory with the file's name exists but cannot be read as a file. The result must match
  // that of a missing one: one step, no date, and no exception.
  home.mkdir("CHANGELOG.md");
  const ChangelogSummary s = summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.0", "2.0.0");
  EXPECT_EQ(s.step_count(), 1u);
  EXPECT_FALSE(s.new_date.has_value());
}

}  // namespace
}  // namespace vesk
