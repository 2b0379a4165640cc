#include "vesk/turn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/vesk/test_support.h"

namespace vesk {
namespace {

using testing::TempHome;

const Semver kPackage = *parse_semver("1.10.10");

SentinelState sentinel(SentinelState::Kind kind, std::string version = {},
                       ReadFailure failure = ReadFailure::kNotFound) {
  SentinelState s;
  s.kind = kind;
  s.version = std::move(version);
  s.failure = failure;
  return s;
}

// The decision from facts alone: what each reading of the home calls for.
// Every report names what to do; "will look again next turn" only where
// looking again can help.
TEST(turn, plan_from_facts) {
  using Kind = SentinelState::Kind;
  const Perch perch{"p", join_path("/h/veskery", "p"), "listen"};
  // With the platform's separator, as vesk joins them.
  const std::string kSentinel = join_path("/h", kSentinelFileName);
  const std::string kLock = join_path("/h", kSentinelLockFileName);
  const std::string kSpool = join_path(perch.dir, "spool.db");
  const SentinelState old = sentinel(Kind::kValid, "1.10.9");
  using Reason = WriteRefusal::Reason;
  const auto refused = [](HomeWrite write, Reason reason, std::string at,
                          std::string message = "the probe's text") {
    return HomeRefusal{write, {reason, std::move(at), std::move(message)}};
  };
  const auto spool_refused = [](Reason reason, std::string at) {
    return WriteRefusal{reason, std::move(at), "disk I/O error"};
  };
  struct Case {
    const char* name;
    TurnFacts facts;
    TurnAction action;
    std::string problem;
    bool creates_home = false;
  };
  const Case cases[] = {
      {"up to date", {sentinel(Kind::kValid, "1.10.10")}, TurnAction::kUpToDate, {}},
      {"downgrade", {sentinel(Kind::kValid, "2.0.0")}, TurnAction::kDowngrade, {}},
      {"prerelease of the package is older",
       {sentinel(Kind::kValid, "1.10.10-rc.1"), true, perch},
       TurnAction::kAnnounce,
       {}},
      {"upgrade with the session's perch", {old, true, perch}, TurnAction::kAnnounce, {}},
      {"upgrade, the session has no perch",
       {old, true, std::nullopt},
       TurnAction::kNoSelfPerch,
       {}},
      {"upgrade, no session named", {old, false, std::nullopt}, TurnAction::kNoSessionYet, {}},
      {"first install", {sentinel(Kind::kMissing)}, TurnAction::kRecord, {}},
      {"malformed", {sentinel(Kind::kMalformed)}, TurnAction::kRecord, {}},
      {"too large is damage",
       {sentinel(Kind::kMalformed, {}, ReadFailure::kTooLarge)},
       TurnAction::kRecord,
       {}},
      {"first install in a home still to be made",
       {sentinel(Kind::kMissing), true, std::nullopt, HomeKind::kMissing},
       TurnAction::kRecord,
       {},
       true},
      {"unreadable: a directory",
       {sentinel(Kind::kUnreadable, {}, ReadFailure::kNotAFile)},
       TurnAction::kReport,
       "cannot read " + kSentinel +
           " (not a regular file); nothing written; remove it, and the next turn records the "
           "package version"},
      {"unreadable: permission denied",
       {sentinel(Kind::kUnreadable, {}, ReadFailure::kUnreadable)},
       TurnAction::kReport,
       "cannot read " + kSentinel +
           " (permission denied or another lasting error); nothing written; chmod u+rw " +
           kSentinel},
      {"unreadable: an I/O error",
       {sentinel(Kind::kUnreadable, {}, ReadFailure::kTransient)},
       TurnAction::kReport,
       "cannot read " + kSentinel +
           " (out of descriptors or memory, or an I/O error); nothing written, will look again "
           "next turn"},
      {"the home is no directory",
       {sentinel(Kind::kMissing), true, std::nullopt, HomeKind::kBlocked},
       TurnAction::kReport,
       "product home /h is not a directory and cannot be created; nothing written; remove what "
       "stands there or set KVR_HOME to a writable directory"},
      {"the home is not writable",
       {.sentinel = old,
        .self = perch,
        .home_refusal = refused(HomeWrite::kRecord, Reason::kDenied, "/h")},
       TurnAction::kReport,
       "product home /h is not writable; nothing written; chmod u+rwx /h or set KVR_HOME to a "
       "writable directory"},
      {"the home is missing and its parent is not writable",
       {.sentinel = sentinel(Kind::kMissing),
        .home = HomeKind::kMissing,
        .home_refusal = refused(HomeWrite::kMakeHome, Reason::kDenied, "/")},
       TurnAction::kReport,
       "cannot create product home /h: / is not writable; nothing written; create /h or set "
       "KVR_HOME to a writable directory"},
      {"the lock file is no file",
       {old, true, perch, HomeKind::kDirectory,
        refused(HomeWrite::kLock, Reason::kInTheWay, kLock)},
       TurnAction::kReport,
       "cannot open lock file " + kLock + " (not a regular file); nothing written; remove it"},
      {"the lock file is read-only",
       {.sentinel = sentinel(Kind::kMissing),
        .home_refusal = refused(HomeWrite::kLock, Reason::kDenied, kLock)},
       TurnAction::kReport,
       "cannot open lock file " + kLock + " (permission denied); nothing written; chmod u+rw " +
           kLock},
      {"the spool is no file",
       {.sentinel = old, .self = perch, .spool_refusal = spool_refused(Reason::kInTheWay, kSpool)},
       TurnAction::kReport,
       "spool " + kSpool + " is not a regular file; nothing written; remove it"},
      {"the spool is read-only",
       {.sentinel = old, .self = perch, .spool_refusal = spool_refused(Reason::kDenied, kSpool)},
       TurnAction::kReport,
       "spool " + kSpool + " is not writable; nothing written; chmod u+rw " + kSpool},
      {"the perch directory is read-only",
       {.sentinel = old, .self = perch, .spool_refusal = spool_refused(Reason::kDenied, perch.dir)},
       TurnAction::kReport,
       "perch directory " + perch.dir + " is not writable; nothing written; chmod u+rwx " +
           perch.dir},
      {"the home cannot be made for another reason: the write's own text",
       {.sentinel = sentinel(Kind::kMissing),
        .home = HomeKind::kMissing,
        .home_refusal = refused(HomeWrite::kMakeHome, Reason::kInTheWay, "/h",
                                "cannot create directory /h: File exists")},
       TurnAction::kReport,
       "cannot create directory /h: File exists; nothing written; set KVR_HOME to a writable "
       "directory"},
      {"the lock directory refuses the lock file",
       {.sentinel = sentinel(Kind::kMissing),
        .home_refusal = refused(HomeWrite::kLock, Reason::kDenied, "/h")},
       TurnAction::kReport,
       "product home /h is not writable; nothing written; chmod u+rwx /h or set KVR_HOME to a "
       "writable directory"},
      {"the spool's log cannot be opened",
       {.sentinel = old,
        .self = perch,
        .spool_refusal = spool_refused(Reason::kOther, kSpool + "-wal")},
       TurnAction::kReport,
       "version change 1.10.9 -> 1.10.10 not queued, will retry: disk I/O error; if this "
       "repeats, check that " +
           kSpool + " is an SQLite database this user may write"},
      {"a first install needs no spool",
       {.sentinel = sentinel(Kind::kMissing),
        .self = perch,
        .spool_refusal = spool_refused(Reason::kDenied, perch.dir)},
       TurnAction::kRecord,
       {}},
  };
  for (const Case& c : cases) {
    const TurnPlan plan = plan_turn("/h", c.facts, kPackage);
    EXPECT_EQ(plan.action, c.action) << c.name;
    EXPECT_EQ(plan.problem, c.problem) << c.name;
    EXPECT_EQ(plan.creates_home, c.creates_home) << c.name;
  }
}

// The common turn reads the sentinel and nothing else: neither the home nor
// the lock file is looked at, nor the perches.
TEST(turn, reads_only_what_the_sentinel_makes_necessary) {
  TempHome home;
  home.write(std::string(kSentinelFileName), R"({"version":"1.10.10"})");
  home.mkdir(std::string(kSentinelLockFileName));
  bool looked_up = false;
  const auto lookup = [&looked_up] {
    looked_up = true;
    return std::optional<Perch>();
  };
  TurnFacts facts = read_turn_facts(home.path(), kPackage, lookup);
  EXPECT_FALSE(facts.home_refusal);
  EXPECT_FALSE(looked_up);
  EXPECT_EQ(plan_turn(home.path(), facts, kPackage).action, TurnAction::kUpToDate);

  // A write is due: now the lock file counts, and stops it.
  home.write(std::string(kSentinelFileName), "{}");
  facts = read_turn_facts(home.path(), kPackage, lookup);
  ASSERT_TRUE(facts.home_refusal);
  EXPECT_EQ(facts.home_refusal->write, HomeWrite::kLock);
  EXPECT_EQ(facts.home_refusal->refusal.reason, WriteRefusal::Reason::kInTheWay);
  EXPECT_FALSE(looked_up) << "a first install needs no perch";
  EXPECT_EQ(plan_turn(home.path(), facts, kPackage).action, TurnAction::kReport);

  // An upgrade without the session's perch neither reads the lock file.
  home.write(std::string(kSentinelFileName), R"({"version":"1.10.9"})");
  facts = read_turn_facts(home.path(), kPackage, lookup);
  EXPECT_TRUE(looked_up);
  EXPECT_FALSE(facts.home_refusal);
  EXPECT_EQ(plan_turn(home.path(), facts, kPackage).action, TurnAction::kNoSelfPerch);
}

}  // namespace
}  // namespace vesk
