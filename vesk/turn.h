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

// What hook-idle reports, and status predicts, without a product home.
inline constexpr std::string_view kNoHomeProblem = "no product home: set KVR_HOME or HOME";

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
  // When a write is due: why the sidecar lock file cannot be opened for
  // writing (kNotAFile, or kUnreadable for its permissions); nothing when it
  // is a file this user may write or will be created.
  std::optional<ReadFailure> lock_failure = {};
  // When a write is due: the directory whose entries this user may not
  // change, though the write needs to: the home itself, or for a home still
  // to be made the nearest directory above it. Empty when there is none.
  std::string unwritable_dir = {};
  // An upgrade with the self perch: what stops the queuing. The perch
  // directory must take new entries (the spool, its journal); the spool, when
  // there, must be a file this user may write (kNotAFile, kUnreadable).
  bool perch_writable = true;
  std::optional<ReadFailure> spool_failure = {};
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
// The line hook-idle reports for a sentinel that is there but cannot be read,
// with what to do about it.
std::string unreadable_sentinel_problem(const std::string& home, const SentinelState& sentinel);

TurnPlan plan_turn(const std::string& home, const TurnFacts& facts, const Semver& package);

// What the block of an upgrade says, from the changelog under `plugin_root`
// (empty: none).
BlockFacts announcement_facts(const std::string& plugin_root, const std::string& old_version,
                              const std::string& new_version);

}  // namespace vesk
