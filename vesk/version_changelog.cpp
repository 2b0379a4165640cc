#include "vesk/version_changelog.h"

#include <fmt/format.h>

namespace vesk {
namespace {

// Named fields, so the wording can move freely without breaking the values.
constexpr std::string_view kBlockTemplate =
    R"(<kvr-version-changelog>
<old>{old}</old>
<new>{new}</new>
<step_count>{step_count}</step_count>
<old_date>{old_date}</old_date>
<new_date>{new_date}</new_date>
<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>

The KVR plugin has been upgraded from {old} ({old_when}) to {new} ({new_when}), {steps_phrase}. Its changelog is $CLAUDE_PLUGIN_ROOT/CHANGELOG.md, where $CLAUDE_PLUGIN_ROOT is the directory the plugin is installed in.

Before you reply to anything else, ask the user whether they want to hear what changed. Do not show or summarise the changelog before they answer. Offer exactly these three choices:

- "Yes, full changelog": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and present every entry newer than {old} up to and including {new}, in full, including the "### BTS" sections.
- "Yes, highlights only": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and sum up the user-visible changes of those entries in a few short points, leaving out the "### BTS" sections.
- "Skip": say nothing more about the upgrade and carry on with the conversation.

Sections headed "### BTS" describe behind-the-scenes work (internal changes with no visible effect for the user); they belong to the full changelog only.
</kvr-version-changelog>)";

std::string date_words(const std::optional<std::string>& date) {
  return date ? *date : std::string("date unknown");
}

std::string release_words(const std::optional<std::string>& date) {
  return date ? fmt::format("released {}", *date) : std::string("release date unknown");
}

}  // namespace

BlockFacts block_facts(std::string_view old_version, std::string_view new_version,
                       const ChangelogSummary& summary) {
  return BlockFacts{std::string(old_version), std::string(new_version), summary.step_count(),
                    summary.old_date, summary.new_date};
}

std::string render_version_changelog_block(const BlockFacts& facts) {
  const std::string steps_phrase = facts.step_count == 1
                                       ? std::string("one release step")
                                       : fmt::format("{} release steps", facts.step_count);
  return fmt::format(
      kBlockTemplate, fmt::arg("old", facts.old_version), fmt::arg("new", facts.new_version),
      fmt::arg("step_count", facts.step_count), fmt::arg("old_date", date_words(facts.old_date)),
      fmt::arg("new_date", date_words(facts.new_date)),
      fmt::arg("old_when", release_words(facts.old_date)),
      fmt::arg("new_when", release_words(facts.new_date)), fmt::arg("steps_phrase", steps_phrase));
}

}  // namespace vesk
