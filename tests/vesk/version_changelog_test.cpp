/*
 * Checks the text block that tells of a version upgrade, from changelog summary through
 * block_facts to the rendered result. Most tests search the block for fragments, so they tolerate
 * changes elsewhere in the wording. One compares it byte for byte with a reference file, and a
 * disabled test rewrites that file from the same function. A deliberate change of wording
 * therefore needs the reference regenerated, and perhaps the fragment lists edited.
 */
#include "vesk/version_changelog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "tests/vesk/test_support.h"
#include "vesk/changelog.h"

#ifndef VESK_REFERENCE_BLOCK_PATH
#error "VESK_REFERENCE_BLOCK_PATH must name tests/fixtures/version_changelog_block_reference.txt"
#endif

namespace vesk {
namespace {

// The block for the upgrade 1.10.9 -> 1.10.10 over the six-entry changelog:
// the text the reference file holds.
std::string canonical_block() {
  const ChangelogSummary summary =
      summarize_changelog(testing::kSixEntryChangelog, "1.10.9", "1.10.10");
  return render_version_changelog_block(block_facts("1.10.9", "1.10.10", summary));
}

// The block ends at its closing tag, so the file holds one newline more. The comparison and the
// rewriting both use this function and so cannot disagree about it.
std::string reference_file_text() {
  return canonical_block() + "\n";
}

// These belong to the one-step upgrade: 2026-05-15 is the date of 1.10.9 and 2026-05-16 that of
// 1.10.10.
constexpr const char* kRequired[] = {
    "<kvr-version-changelog>",
    "</kvr-version-changelog>",
    "<old>1.10.9</old>",
    "<new>1.10.10</new>",
    "<step_count>1</step_count>",
    "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
    "\"Yes, full changelog\"",
    "\"Yes, highlights only\"",
    "\"Skip\"",
    "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md",
    "### BTS",
    "behind-the-scenes",
    "2026-05-15",
    "2026-05-16",
};

// The bare braces already catch any leftover placeholder; the named ones make the failure message
// say which was not filled in. The block may therefore contain no brace at all.
constexpr const char* kPlaceholders[] = {
    "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}", "{", "}"};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

TEST(version_changelog, block_holds_every_required_element_and_no_placeholder) {
  const std::string block = canonical_block();
  for (const char* s : kRequired) EXPECT_NE(block.find(s), std::string::npos) << s << "\n" << block;
  for (const char* s : kPlaceholders) EXPECT_EQ(block.find(s), std::string::npos) << s;
  // Lowering the block first makes this find the event tag in any mix of case.
  EXPECT_EQ(lowered(block).find("<event type=\"init_signoff\""), std::string::npos);
  EXPECT_TRUE(block.starts_with("<kvr-version-changelog>"));
  EXPECT_TRUE(block.ends_with("</kvr-version-changelog>"));
}

TEST(version_changelog, unknown_dates_are_said_in_words) {
  // An empty summary stands for a changelog that yielded nothing: both dates are put in words and
  // the step count still comes out as 1.
  const std::string block =
      render_version_changelog_block(block_facts("1.10.9", "1.10.10", ChangelogSummary{}));
  EXPECT_NE(block.find("<old_date>date unknown</old_date>"), std::string::npos);
  EXPECT_NE(block.find("<new_date>date unknown</new_date>"), std::string::npos);
  EXPECT_NE(block.find("release date unknown"), std::string::npos);
  EXPECT_EQ(block.find("{"), std::string::npos);
  EXPECT_NE(block.find("<step_count>1</step_count>"), std::string::npos);
}

TEST(version_changelog, step_count_and_wording_follow_the_facts) {
  const ChangelogSummary summary =
      summarize_changelog(testing::kSixEntryChangelog, "1.10.5", "1.10.10");
  const std::string block =
      render_version_changelog_block(block_facts("1.10.5", "1.10.10", summary));
  // Going from 1.10.5 to 1.10.10 passes 1.10.6, 1.10.7, 1.10.8, 1.10.9 and 1.10.10: five steps,
  // with the starting version not counted.
  EXPECT_NE(block.find("<step_count>5</step_count>"), std::string::npos);
  EXPECT_NE(block.find("5 release steps"), std::string::npos);
  EXPECT_NE(block.find("<old>1.10.5</old>"), std::string::npos);
  EXPECT_NE(block.find("(released 2026-05-11)"), std::string::npos);
  // The one-step block must avoid the plural, so the wording has to follow the count.
  EXPECT_EQ(canonical_block().find("release steps"), std::string::npos);
}

TEST(version_changelog, committed_reference_file_equals_the_live_block) {
  // Binary mode keeps line endings as they are, so a checkout that turned them into CRLF would
  // fail the comparison.
  std::ifstream in(VESK_REFERENCE_BLOCK_PATH, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << VESK_REFERENCE_BLOCK_PATH;
  const std::string committed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(committed, reference_file_text())
      << "regenerate with: build/bin/vesk_tests --gtest_also_run_disabled_tests "
         "--gtest_filter=version_changelog.DISABLED_print_canonical_block_reason_for_reference";
}

// Skipped by default. Run by name to print the canonical block and rewrite
// the reference file in the source tree.
TEST(version_changelog, DISABLED_print_canonical_block_reason_for_reference) {
  const std::string text = reference_file_text();
  // Printing comes before the file is opened, so the text is still shown when the file cannot be
  // written.
  fmt::print(stdout, "{}", text);
  std::fflush(stdout);
  std::ofstream out(VESK_REFERENCE_BLOCK_PATH, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // check below.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << VESK_REFERENCE_BLOCK_PATH;
}

}  // namespace
}  // namespace vesk
