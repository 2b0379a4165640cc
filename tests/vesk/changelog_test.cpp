#include "vesk/changelog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "tests/vesk/test_support.h"
#include "vesk/semver.h"

namespace vesk {
namespace {

using testing::kOneEntryChangelog;
using testing::kSixEntryChangelog;

TEST(changelog, heading_table) {
  struct Case {
    const char* line;
    const char* version;  // nullptr: no entry
    const char* date;
    bool yanked;
  };
  const Case cases[] = {
      {"## [1.10.10] - 2026-05-16", "1.10.10", "2026-05-16", false},
      {"## [Unreleased]", nullptr, "", false},
      {"## [Unreleased] - 2026-01-01", nullptr, "", false},
      {"## 1.2.3 - 2020-01-01 [YANKED]", "1.2.3", "2020-01-01", true},
      {"## [1.2.3] - 2020-01-01 [yanked]", "1.2.3", "2020-01-01", true},
      {"## [1.0.0-rc.1] - 2020-01-01", "1.0.0-rc.1", "2020-01-01", false},
      {"## [1.2.3](https://example.com/compare/v1.2.2...v1.2.3) (2024-01-31)", "1.2.3",
       "2024-01-31", false},
      {"## v1.2.3", "1.2.3", "", false},
      {"## [1.2.3]", "1.2.3", "", false},
      {"##\t[1.2.3] - 2020-01-01", "1.2.3", "2020-01-01", false},
      {"   ## [1.2.3] - 2020-01-01", "1.2.3", "2020-01-01", false},
      {"    ## [1.2.3] - 2020-01-01", nullptr, "", false},  // indented code
      {"## [1.2.3] - 2020-13-01", "1.2.3", "", false},      // no such month
      {"## [1.2.3] - 12020-01-01", "1.2.3", "", false},
      {"### [1.2.3] - 2020-01-01", nullptr, "", false},
      {"### Added", nullptr, "", false},
      {"# [1.2.3]", nullptr, "", false},
      {"##[1.2.3]", nullptr, "", false},
      {"## [01.2.3]", nullptr, "", false},
      {"## [1.2.3", nullptr, "", false},
      {"- ## [1.2.3]", nullptr, "", false},
      {"[1.2.3]: https://github.com/o/r/compare/v1.2.2...v1.2.3", nullptr, "", false},
      {"", nullptr, "", false},
  };
  for (const Case& c : cases) {
    const auto h = parse_changelog_heading(c.line);
    if (c.version == nullptr) {
      EXPECT_FALSE(h.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(h.has_value()) << c.line;
    EXPECT_EQ(h->version, c.version) << c.line;
    EXPECT_EQ(h->date, c.date) << c.line;
    EXPECT_EQ(h->yanked, c.yanked) << c.line;
  }
}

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
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].version, "2.0.0");
  EXPECT_EQ(entries[3].version, "1.9.1");
  EXPECT_TRUE(entries[3].yanked);
  EXPECT_EQ(entries[4].date, "2024-01-01");
}

// The hook reads in fixed-size pieces; a line cut anywhere must read the same.
TEST(changelog, scanner_result_does_not_depend_on_chunk_size) {
  const std::string text = with_crlf(kRealistic);
  const ChangelogSummary whole = summarize_changelog(text, "1.9.0", "2.0.0");
  for (const size_t chunk : {1u, 2u, 7u, 64u}) {
    ChangelogScanner scanner("1.9.0", "2.0.0");
    for (size_t i = 0; i < text.size(); i += chunk)
      scanner.feed(std::string_view(text).substr(i, chunk));
    const ChangelogSummary s = scanner.finish();
    EXPECT_EQ(s.entries_in_range, whole.entries_in_range) << chunk;
    EXPECT_EQ(s.old_date, whole.old_date) << chunk;
    EXPECT_EQ(s.new_date, whole.new_date) << chunk;
  }
}

// The scanner passes over headings whose major number is outside the upgrade
// without parsing them, and over most lines without reading them; it must
// agree with the plain parser however the text is cut.
TEST(changelog, shortcuts_agree_with_the_plain_parser) {
  const std::string text =
      "\xEF\xBB\xBF## [1.5.0] - 2001-01-01\n"
      "## [10.0.0] - 2030-01-01\n## [0.9.0] - 2000-01-01\n## v2.0.0 - 2025-02-02\n"
      "## [ 2.1.0 ] - 2025-03-03\n## [01.0.0]\n##\t[9.9.9] - 2029-09-09\n"
      "```\n## [2.5.0] - 2026-01-01\n```\n   ## [2.2.0] - 2025-04-04\n"
      "    ## [2.3.0] - 2025-05-05\n~~~\n## [3.0.0]\n~~~\n- a bullet long enough to fill a vector "
      "register or two before the next heading\n## [2.4.0-rc.1] - 2025-06-06\r\n"
      "## [3.0.0] - 2026-02-02\n## [1.9.9] - 2024-12-12\n#\n## [";
  struct Versions {
    const char* old_version;
    const char* new_version;
  };
  for (const Versions v : {Versions{"1.9.9", "3.0.0"}, Versions{"2.0.0", "2.4.0"},
                           Versions{"9.0.0", "10.0.0"}, Versions{"0.1.0", "1.5.0"}}) {
    const auto old_v = parse_semver(v.old_version);
    const auto new_v = parse_semver(v.new_version);
    ASSERT_TRUE(old_v && new_v);
    uint64_t expected = 0;
    std::optional<std::string> old_date, new_date;
    for (const ChangelogEntry& e : parse_changelog(text)) {
      const auto ev = parse_semver(e.version);
      ASSERT_TRUE(ev) << e.version;
      if (compare_precedence(*ev, *old_v) > 0 && compare_precedence(*ev, *new_v) <= 0) ++expected;
      if (compare_precedence(*ev, *old_v) == 0 && !old_date && !e.date.empty()) old_date = e.date;
      if (compare_precedence(*ev, *new_v) == 0 && !new_date && !e.date.empty()) new_date = e.date;
    }
    for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
      ChangelogScanner scanner(v.old_version, v.new_version);
      for (size_t i = 0; i < text.size(); i += chunk)
        scanner.feed(std::string_view(text).substr(i, chunk));
      const ChangelogSummary s = scanner.finish();
      ASSERT_EQ(s.entries_in_range, expected) << v.old_version << " " << chunk;
      ASSERT_EQ(s.old_date, old_date) << v.old_version << " " << chunk;
      ASSERT_EQ(s.new_date, new_date) << v.old_version << " " << chunk;
    }
  }
}

TEST(changelog, endless_line_does_not_hide_the_next_heading) {
  const std::string text = std::string(200 * 1024, 'x') + "\n## [1.0.1] - 2020-01-02\n";
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.1").new_date, "2020-01-02");
  // Nor does a final heading without a line end go missing.
  EXPECT_EQ(summarize_changelog("## [1.0.1] - 2020-01-02", "1.0.0", "1.0.1").entries_in_range, 1u);
}

TEST(changelog, hundred_thousand_entries) {
  std::string text = "# Changelog\n\n";
  for (int i = 99999; i >= 0; --i) {
    text += fmt::format("## [1.0.{}] - 2020-01-01\n\n- Entry for 1.0.{}.\n\n", i, i);
  }
  EXPECT_EQ(summarize_changelog(text, "1.0.0", "1.0.99999").step_count(), 99999u);

  testing::TempHome home;
  home.write("CHANGELOG.md", text);
  const ChangelogSummary s =
      summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.49999", "1.0.99999");
  EXPECT_EQ(s.step_count(), 50000u);
  EXPECT_EQ(s.old_date, "2020-01-01");
}

TEST(changelog, missing_or_unreadable_file_counts_one_step) {
  testing::TempHome home;
  EXPECT_EQ(summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.0", "2.0.0").step_count(), 1u);
  home.mkdir("CHANGELOG.md");
  const ChangelogSummary s = summarize_changelog_file(home.at("CHANGELOG.md"), "1.0.0", "2.0.0");
  EXPECT_EQ(s.step_count(), 1u);
  EXPECT_FALSE(s.new_date.has_value());
}

}  // namespace
}  // namespace vesk
