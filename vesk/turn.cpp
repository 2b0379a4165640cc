#include "vesk/turn.h"

#include <fmt/format.h>

#include "vesk/changelog.h"

namespace vesk {
namespace {

HomeKind home_kind(const std::string& home) {
  if (is_directory(home)) return HomeKind::kDirectory;
  return nothing_at(home) ? HomeKind::kMissing : HomeKind::kBlocked;
}

// Read, not opened for writing: status must not create the file. A directory
// or a file this user may not open stops the hook's lock just as surely.
std::optional<ReadFailure> lock_failure(const std::string& home) {
  const auto read = read_small_file(join_path(home, kSentinelLockFileName),
                                    {.limit = 1, .stop_on_short_read = true});
  if (read) return std::nullopt;
  switch (read.error()) {
    case ReadFailure::kNotAFile:
    case ReadFailure::kUnreadable:
      return read.error();
    default:
      return std::nullopt;
  }
}

}  // namespace

VersionDecision decide_version(const SentinelState& sentinel, const Semver& package) {
  // Recording the package version over a sentinel we merely failed to read
  // could swallow a pending announcement.
  if (sentinel.kind == SentinelState::Kind::kUnreadable) return VersionDecision::kCannotTell;
  if (!sentinel.valid()) return VersionDecision::kRecord;
  const auto stored = parse_semver(sentinel.version);
  if (!stored) return VersionDecision::kRecord;
  const auto order = compare_precedence(*stored, package);
  if (order == 0) return VersionDecision::kEqual;
  return order > 0 ? VersionDecision::kNewerStored : VersionDecision::kAnnounce;
}

TurnFacts read_turn_facts(const std::string& home, const Semver& package,
                          const SelfPerchLookup& self) {
  TurnFacts facts;
  facts.sentinel = read_sentinel(home);
  const VersionDecision decision = decide_version(facts.sentinel, package);
  if (decision == VersionDecision::kAnnounce) {
    facts.session_named = static_cast<bool>(self);
    if (facts.session_named) facts.self = self();
    if (!facts.self) return facts;
  } else if (decision != VersionDecision::kRecord) {
    return facts;
  }
  facts.home = home_kind(home);
  if (facts.home == HomeKind::kDirectory) facts.lock_failure = lock_failure(home);
  return facts;
}

std::string unreadable_sentinel_problem(const std::string& home, const SentinelState& sentinel) {
  return fmt::format("cannot read {} ({}); nothing written, will look again next turn",
                     join_path(home, kSentinelFileName), unreadable_reason(sentinel.failure));
}

TurnPlan plan_turn(const std::string& home, const TurnFacts& facts, const Semver& package) {
  const VersionDecision decision = decide_version(facts.sentinel, package);
  switch (decision) {
    case VersionDecision::kCannotTell:
      return {TurnAction::kReport, unreadable_sentinel_problem(home, facts.sentinel), false};
    case VersionDecision::kEqual:
      return {TurnAction::kUpToDate, {}, false};
    case VersionDecision::kNewerStored:
      return {TurnAction::kDowngrade, {}, false};
    case VersionDecision::kAnnounce:
      if (!facts.session_named) return {TurnAction::kNoSessionYet, {}, false};
      if (!facts.self) return {TurnAction::kNoSelfPerch, {}, false};
      break;
    case VersionDecision::kRecord:
      break;
  }
  if (facts.home == HomeKind::kBlocked) {
    return {TurnAction::kReport,
            fmt::format("product home {} is not a directory and cannot be created; nothing written",
                        home),
            false};
  }
  if (facts.lock_failure) {
    return {
        TurnAction::kReport,
        fmt::format("cannot open lock file {} ({}); nothing written",
                    join_path(home, kSentinelLockFileName), unreadable_reason(*facts.lock_failure)),
        false};
  }
  return {decision == VersionDecision::kAnnounce ? TurnAction::kAnnounce : TurnAction::kRecord,
          {},
          facts.home == HomeKind::kMissing};
}

BlockFacts announcement_facts(const std::string& plugin_root, const std::string& old_version,
                              const std::string& new_version) {
  const ChangelogSummary summary =
      plugin_root.empty() ? ChangelogSummary{}
                          : summarize_changelog_file(join_path(plugin_root, "CHANGELOG.md"),
                                                     old_version, new_version);
  return block_facts(old_version, new_version, summary);
}

}  // namespace vesk
