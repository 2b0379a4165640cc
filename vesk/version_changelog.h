#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/changelog.h"

namespace vesk {

// Everything the version changelog block says.
struct BlockFacts {
  std::string old_version;
  std::string new_version;
  uint64_t step_count = 1;
  std::optional<std::string> old_date;  // YYYY-MM-DD from the changelog
  std::optional<std::string> new_date;
};

BlockFacts block_facts(std::string_view old_version, std::string_view new_version,
                       const ChangelogSummary& summary);

// The block queued into the self perch's spool when the plugin was upgraded:
// machine-readable tags for the old and new versions, the step count and the
// changelog's path, then an instruction to the assistant to ask the user
// before showing the changelog. The changelog path is written with
// $CLAUDE_PLUGIN_ROOT unexpanded: the assistant's environment resolves it.
std::string render_version_changelog_block(const BlockFacts& facts);

}  // namespace vesk
