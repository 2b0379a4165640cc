#include "vesk/turn.h"

#include "vesk/changelog.h"
#include "vesk/problems.h"
#include "vesk/spool.h"

namespace vesk {
namespace {

HomeKind home_kind(const std::string& home) {
  if (is_directory(home)) return HomeKind::kDirectory;
  return nothing_at(home) ? HomeKind::kMissing : HomeKind::kBlocked;
}

// The first of the home's writes that would be refused, in hook-idle's order.
std::optional<HomeRefusal> home_refusal(const std::string& home, HomeKind kind) {
  if (kind == HomeKind::kMissing) {
    // A home this run makes is its own: the lock file and the sentinel go in.
    if (auto made = probe_make_directories(home); !made) {
      return HomeRefusal{HomeWrite::kMakeHome, std::move(made.error())};
    }
    return std::nullopt;
  }
  if (auto lock = probe_open_or_create(join_path(home, kSentinelLockFileName)); !lock) {
    return HomeRefusal{HomeWrite::kLock, std::move(lock.error())};
  }
  if (auto replaced = probe_replace_file(home, std::string(kSentinelFileName)); !replaced) {
    return HomeRefusal{HomeWrite::kRecord, std::move(replaced.error())};
  }
  return std::nullopt;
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
  facts.home_refusal = home_refusal(home, facts.home);
  if (facts.self) {
    if (auto spool = probe_spool(facts.self->dir); !spool) facts.spool_refusal = spool.error();
  }
  return facts;
}

namespace {

using Reason = WriteRefusal::Reason;

// What stops the home's writes, with what to do about it; empty when nothing
// does.
std::string home_problem(const std::string& home, const TurnFacts& facts) {
  if (facts.home == HomeKind::kBlocked) return problems::home_blocked(home);
  if (!facts.home_refusal) return {};
  const WriteRefusal& refused = facts.home_refusal->refusal;
  const std::string lock = join_path(home, kSentinelLockFileName);
  switch (facts.home_refusal->write) {
    case HomeWrite::kMakeHome:
      if (refused.reason == Reason::kDenied) {
        return problems::home_cannot_be_created(home, join_path(refused.at, ""));
      }
      return problems::home_not_made(refused.message);
    case HomeWrite::kLock:
      if (refused.at == lock) {
        if (refused.reason == Reason::kInTheWay) return problems::lock_not_a_file(lock);
        if (refused.reason == Reason::kDenied) return problems::lock_denied(lock);
      } else if (refused.reason == Reason::kDenied) {
        return problems::home_not_writable(home);
      }
      return problems::lock_not_taken(refused.message);
    case HomeWrite::kRecord:
      if (refused.reason == Reason::kDenied) return problems::home_not_writable(home);
      return problems::version_not_recorded(refused.message, home);
  }
  return {};
}

// What stops the queuing into the self perch; empty when nothing does.
std::string spool_problem(const TurnFacts& facts, const Semver& package) {
  if (!facts.spool_refusal) return {};
  const WriteRefusal& refused = *facts.spool_refusal;
  const std::string& dir = facts.self->dir;
  const std::string spool = join_path(dir, kSpoolFileName);
  if (refused.at == spool && refused.reason == Reason::kInTheWay) {
    return problems::spool_not_a_file(spool);
  }
  if (refused.at == spool && refused.reason == Reason::kDenied) {
    return problems::spool_denied(spool);
  }
  if (refused.at == dir && refused.reason == Reason::kDenied) {
    return problems::perch_not_writable(dir);
  }
  return problems::change_not_queued(facts.sentinel.version, std::string(package.text),
                                     refused.message, spool);
}

}  // namespace

TurnPlan plan_turn(const std::string& home, const TurnFacts& facts, const Semver& package) {
  const VersionDecision decision = decide_version(facts.sentinel, package);
  switch (decision) {
    case VersionDecision::kCannotTell:
      return {TurnAction::kReport, problems::unreadable_sentinel(home, facts.sentinel), false};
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
    if (std::string problem = spool_problem(facts, package); !problem.empty()) {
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
