#pragma once

// What a turn of `hook-idle` is to do with the home, decided in one place:
// the hook acts on the plan and `vesk status` describes the same plan, both
// from the same reads, so that the two cannot drift apart.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/perch.h"
#include "vesk/platform.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/version_changelog.h"

namespace vesk {

// What the sentinel and the package version call for, before the home is
// looked at.
enum class VersionDecision {
  kRecord,       // no valid version recorded: record the package version
  kEqual,        // nothing to do
  kNewerStored,  // a downgrade: the sentinel is left alone
  kAnnounce,     // an upgrade: queue the block for the session, then record
  kCannotTell,   // the sentinel is there but could not be read
};
VersionDecision decide_version(const SentinelState& sentinel, const Semver& package);

enum class HomeKind {
  kDirectory,
  kMissing,  // created on the first write
  kBlocked,  // something that is no directory stands at its path or above it
};

// The home's writes, in the order hook-idle makes them.
enum class HomeWrite { kMakeHome, kLock, kRecord };
struct HomeRefusal {
  HomeWrite write;
  WriteRefusal refusal;
};

// The self perch of the turn's session; an empty function when no session is
// named (status without --session), which is not the same as a session
// without a perch.
using SelfPerchLookup = std::function<std::optional<Perch>()>;

// What the decision rests on. Only what the sentinel makes necessary is read:
// the common turn, with the version already recorded, reads the sentinel alone.
struct TurnFacts {
  SentinelState sentinel;
  bool session_named = true;
  std::optional<Perch> self = {};        // for an upgrade only
  HomeKind home = HomeKind::kDirectory;  // when a write is due
  // When a write is due: the first of the home's writes that would be
  // refused, as the writers' own probes (platform.h) answer: the home's
  // creation with its parents, the lock file's open, the sentinel's
  // replacement. Nothing when none would be.
  std::optional<HomeRefusal> home_refusal = {};
  // An upgrade with the self perch: what would refuse the queuing into its
  // spool (spool.h's probe).
  std::optional<WriteRefusal> spool_refusal = {};
};
TurnFacts read_turn_facts(const std::string& home, const Semver& package,
                          const SelfPerchLookup& self);

enum class TurnAction {
  kReport,        // nothing is written; `problem` says why
  kUpToDate,      // the sentinel records the package version
  kDowngrade,     // the sentinel records a newer version and is left alone
  kNoSelfPerch,   // an upgrade waits for a turn of a session with a perch
  kNoSessionYet,  // (status only) an upgrade, and no session was named
  kRecord,        // a first install: record the package version
  kAnnounce,      // queue the block into the self perch, then record
};

struct TurnPlan {
  TurnAction action = TurnAction::kReport;
  std::string problem;  // kReport: the one line hook-idle reports
  bool creates_home = false;
};
TurnPlan plan_turn(const std::string& home, const TurnFacts& facts, const Semver& package);

// What the block of an upgrade says, from the changelog under `plugin_root`
// (empty: none).
BlockFacts announcement_facts(const std::string& plugin_root, const std::string& old_version,
                              const std::string& new_version);

}  // namespace vesk
