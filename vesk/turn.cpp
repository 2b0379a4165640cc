#include "vesk/turn.h"

#include <fmt/format.h>

#include "vesk/changelog.h"
#include "vesk/spool.h"

namespace vesk {
namespace {

HomeKind home_kind(const std::string& home) {
  if (is_directory(home)) return HomeKind::kDirectory;
  return nothing_at(home) ? HomeKind::kMissing : HomeKind::kBlocked;
}

// Read, not opened for writing: status must not create the file. A directory
// or a file this user may not open for writing stops the hook's lock just as
// surely.
std::optional<ReadFailure> lock_failure(const std::string& home) {
  const std::string path = join_path(home, kSentinelLockFileName);
  const auto read = read_small_file(path, {.limit = 1, .stop_on_short_read = true});
  if (!read) {
    switch (read.error()) {
      case ReadFailure::kNotAFile:
      case ReadFailure::kUnreadable:
        return read.error();
      case ReadFailure::kLinkLoop:
        return ReadFailure::kNotAFile;
      case ReadFailure::kNotFound:
        return std::nullopt;
      case ReadFailure::kTooLarge:  // a file, content and all
      case ReadFailure::kTransient:
        break;
    }
  }
  if (!may_write_file(path)) return ReadFailure::kUnreadable;
  return std::nullopt;
}

// The parent of `path` with its trailing separator, so that "/" and "C:\"
// stay roots; nothing above a root or a single relative name.
std::optional<std::string> parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && is_path_separator(path[end - 1])) --end;
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  if (end == 0) return std::nullopt;
  return path.substr(0, end);
}

// The directory that must take a new entry for the home's write: the home,
// or for a missing home the nearest directory above it. Empty when it may.
std::string unwritable_dir(const std::string& home, HomeKind kind) {
  if (kind == HomeKind::kDirectory) return may_change_directory(home) ? "" : home;
  for (auto dir = parent_of(home); dir; dir = parent_of(*dir)) {
    if (nothing_at(*dir)) continue;
    return may_change_directory(*dir) ? "" : *dir;
  }
  return {};
}

void read_spool_facts(TurnFacts& facts) {
  const std::string spool = join_path(facts.self->dir, kSpoolFileName);
  facts.perch_writable = may_change_directory(facts.self->dir);
  if (nothing_at(spool)) return;
  if (is_directory(spool)) {
    facts.spool_failure = ReadFailure::kNotAFile;
  } else if (!may_write_file(spool)) {
    facts.spool_failure = ReadFailure::kUnreadable;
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
  if (facts.home == HomeKind::kBlocked) return facts;
  facts.unwritable_dir = unwritable_dir(home, facts.home);
  if (facts.home == HomeKind::kDirectory) facts.lock_failure = lock_failure(home);
  if (facts.self) read_spool_facts(facts);
  return facts;
}

std::string unreadable_sentinel_problem(const std::string& home, const SentinelState& sentinel) {
  const std::string path = join_path(home, kSentinelFileName);
  const std::string_view reason = unreadable_reason(sentinel.failure);
  switch (sentinel.failure) {
    case ReadFailure::kNotAFile:
      return fmt::format(
          "cannot read {} ({}); nothing written; remove it, and the next turn records the "
          "package version",
          path, reason);
    case ReadFailure::kUnreadable:
      return fmt::format("cannot read {} ({}); nothing written; chmod u+rw {}", path, reason, path);
    default:
      return fmt::format("cannot read {} ({}); nothing written, will look again next turn", path,
                         reason);
  }
}

namespace {

// What stops the home's write, with what to do about it; empty when nothing
// does.
std::string home_problem(const std::string& home, const TurnFacts& facts) {
  if (facts.home == HomeKind::kBlocked) {
    return fmt::format(
        "product home {} is not a directory and cannot be created; nothing written; remove what "
        "stands there or set KVR_HOME to a writable directory",
        home);
  }
  if (!facts.unwritable_dir.empty() && facts.home == HomeKind::kMissing) {
    return fmt::format(
        "cannot create product home {}: {} is not writable; nothing written; create {} or set "
        "KVR_HOME to a writable directory",
        home, facts.unwritable_dir, home);
  }
  if (!facts.unwritable_dir.empty()) {
    return fmt::format(
        "product home {} is not writable; nothing written; chmod u+rwx {} or set KVR_HOME to a "
        "writable directory",
        home, home);
  }
  if (facts.lock_failure) {
    const std::string lock = join_path(home, kSentinelLockFileName);
    return *facts.lock_failure == ReadFailure::kNotAFile
               ? fmt::format(
                     "cannot open lock file {} (not a regular file); nothing written; "
                     "remove it",
                     lock)
               : fmt::format(
                     "cannot open lock file {} (permission denied); nothing written; "
                     "chmod u+rw {}",
                     lock, lock);
  }
  return {};
}

// What stops the queuing into the self perch; empty when nothing does.
std::string spool_problem(const TurnFacts& facts) {
  const std::string& dir = facts.self->dir;
  const std::string spool = join_path(dir, kSpoolFileName);
  if (facts.spool_failure == ReadFailure::kNotAFile) {
    return fmt::format("spool {} is not a regular file; nothing written; remove it", spool);
  }
  if (facts.spool_failure) {
    return fmt::format("spool {} is not writable; nothing written; chmod u+rw {}", spool, spool);
  }
  if (!facts.perch_writable) {
    return fmt::format("perch directory {} is not writable; nothing written; chmod u+rwx {}", dir,
                       dir);
  }
  return {};
}

}  // namespace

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
  if (std::string problem = home_problem(home, facts); !problem.empty()) {
    return {TurnAction::kReport, std::move(problem), false};
  }
  if (decision == VersionDecision::kAnnounce) {
    if (std::string problem = spool_problem(facts); !problem.empty()) {
      return {TurnAction::kReport, std::move(problem), false};
    }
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
