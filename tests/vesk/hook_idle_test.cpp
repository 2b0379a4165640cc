#include "vesk/hook_idle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/vesk/test_support.h"
#include "vesk/context.h"
#include "vesk/payload.h"
#include "vesk/sentinel.h"
#include "vesk/spool.h"
#include "vesk/version_remind.h"

#ifndef VESK_BINARY
#error "VESK_BINARY must name the built vesk executable"
#endif

namespace vesk {
namespace {

using testing::TempHome;

constexpr std::string_view kPayload = R"({"session_id":"test-session"})";
constexpr std::string_view kOld = R"({"version":"1.10.9"})";

// A home laid the way an announcement would happen: perch "test-vesk" for
// "test-session", the six-entry changelog, sentinel 1.10.9, package 1.10.10.
struct HookSandbox {
  HookSandbox() {
    home_.lay_perch("test-vesk", "test-session");
    home_.write("CHANGELOG.md", testing::kSixEntryChangelog);
    home_.write(kSentinelFileName, kOld);
    env_ = {"KVR_HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
    for (const std::string& e : env_) envp_.push_back(e.c_str());
    envp_.push_back(nullptr);
  }
  HookSandbox(const HookSandbox&) = delete;
  HookSandbox& operator=(const HookSandbox&) = delete;

  HookContext context() const {
    HookContext c;
    c.home = home_.path();
    c.plugin_root = home_.path();
    c.package_version = "1.10.10";
    // The echo commune is this project's vesk, not the test executable.
    c.self_exe = VESK_BINARY;
    c.envp = envp_.data();
    return c;
  }
  HookResult run(std::string_view payload = kPayload) const {
    return run_hook_idle(context(), payload);
  }
  std::string sentinel() const { return home_.read(kSentinelFileName).value_or("<missing>"); }
  std::string spool(std::string_view id = "test-vesk") const {
    return home_.at("veskery/" + std::string(id) + "/spool.db");
  }
  long long rows(std::string_view id = "test-vesk") const {
    return testing::count_version_change_rows(spool(id));
  }

  TempHome home_;
  std::vector<std::string> env_;
  std::vector<const char*> envp_;
};

class HookIdleTest : public ::testing::Test, public HookSandbox {};

TEST_F(HookIdleTest, emission_queues_the_block_and_moves_the_sentinel) {
  const HookResult r = run();
  EXPECT_EQ(r.outcome, HookOutcome::kEmitted);
  EXPECT_EQ(r.problem, "");
  const auto spooled = testing::read_spool(spool());
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0].from_id, "version-change");
  EXPECT_NE(spooled[0].body.find("<old>1.10.9</old>"), std::string::npos);
  EXPECT_NE(spooled[0].body.find("<new>1.10.10</new>"), std::string::npos);
  EXPECT_NE(spooled[0].body.find("<step_count>1</step_count>"), std::string::npos);
  EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")")) << sentinel();

  // The next turn has nothing more to say.
  EXPECT_EQ(run().outcome, HookOutcome::kUpToDate);
  EXPECT_EQ(rows(), 1);
}

TEST_F(HookIdleTest, step_count_spans_the_changelog_and_floors_to_one) {
  home_.write(kSentinelFileName, R"({"version":"1.10.5"})");
  ASSERT_EQ(run().outcome, HookOutcome::kEmitted);
  EXPECT_NE(testing::read_spool(spool()).at(0).body.find("<step_count>5</step_count>"),
            std::string::npos);

  TempHome bare;
  bare.lay_perch("test-vesk", "test-session");
  bare.write(kSentinelFileName, kOld);
  bare.write("CHANGELOG.md", testing::kOneEntryChangelog);
  HookContext c = context();
  c.home = bare.path();
  c.plugin_root = bare.path();
  ASSERT_EQ(run_hook_idle(c, kPayload).outcome, HookOutcome::kEmitted);
  const std::string body = testing::read_spool(bare.at("veskery/test-vesk/spool.db")).at(0).body;
  EXPECT_NE(body.find("<step_count>1</step_count>"), std::string::npos);
  EXPECT_NE(body.find("<new_date>date unknown</new_date>"), std::string::npos);

  // Without a plugin root there is no changelog at all: still one step.
  TempHome none;
  none.lay_perch("test-vesk", "test-session");
  none.write(kSentinelFileName, kOld);
  c.home = none.path();
  c.plugin_root.clear();
  ASSERT_EQ(run_hook_idle(c, kPayload).outcome, HookOutcome::kEmitted);
  EXPECT_NE(testing::read_spool(none.at("veskery/test-vesk/spool.db"))
                .at(0)
                .body.find("<step_count>1</step_count>"),
            std::string::npos);
}

struct SilentCase {
  const char* name;
  std::function<void(HookSandbox&, HookContext&)> arrange;
  std::string payload;
  HookOutcome outcome;
  std::string problem = {};  // the start of the expected problem line
};

// Paths on which nothing is queued and the sentinel keeps its exact text.
TEST(hook_idle, silent_paths_leave_sentinel_and_spool_alone) {
  const SilentCase cases[] = {
      {"guard", [](HookSandbox&, HookContext& c) { c.echo_commune_guard = true; },
       std::string(kPayload), HookOutcome::kGuarded},
      {"stop hook active", [](HookSandbox&, HookContext&) {},
       R"({"session_id":"test-session","stop_hook_active":true})", HookOutcome::kStopHookActive},
      {"equal",
       [](HookSandbox& t, HookContext&) {
         t.home_.write(kSentinelFileName, R"({"version":"1.10.10"})");
       },
       std::string(kPayload), HookOutcome::kUpToDate},
      {"equal apart from build metadata",
       [](HookSandbox& t, HookContext&) {
         t.home_.write(kSentinelFileName, R"({"version":"1.10.10+build.7"})");
       },
       std::string(kPayload), HookOutcome::kUpToDate},
      {"downgrade",
       [](HookSandbox& t, HookContext&) {
         t.home_.write(kSentinelFileName, R"({"version":"1.10.11"})");
       },
       std::string(kPayload), HookOutcome::kDowngrade},
      {"no session", [](HookSandbox&, HookContext&) {}, "{}", HookOutcome::kNoSelfPerch},
      {"payload not JSON", [](HookSandbox&, HookContext&) {}, "not json", HookOutcome::kNoSelfPerch,
       "the payload on standard input is not a JSON object"},
      {"payload broken off", [](HookSandbox&, HookContext&) {}, R"({"session_id":"test-session")",
       HookOutcome::kNoSelfPerch, "the payload on standard input is not valid JSON"},
      {"no payload", [](HookSandbox&, HookContext&) {}, "", HookOutcome::kNoSelfPerch,
       "no payload on standard input"},
      {"payload session of the wrong type", [](HookSandbox&, HookContext&) {},
       R"({"session_id":["test-session"]})", HookOutcome::kNoSelfPerch},
      {"stop_hook_active as a string still runs, but without a perch for the session",
       [](HookSandbox&, HookContext&) {}, R"({"session_id":"other","stop_hook_active":"true"})",
       HookOutcome::kNoSelfPerch},
      {"perch not ready",
       [](HookSandbox& t, HookContext&) {
         std::filesystem::remove(t.home_.at("veskery/test-vesk/ready"));
       },
       std::string(kPayload), HookOutcome::kNoSelfPerch},
  };
  for (const SilentCase& c : cases) {
    HookSandbox box;
    HookContext ctx = box.context();
    c.arrange(box, ctx);
    const std::string before = box.sentinel();
    const HookResult r = run_hook_idle(ctx, c.payload);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_TRUE(r.problem.starts_with(c.problem) && r.problem.empty() == c.problem.empty())
        << c.name << ": " << r.problem;
    if (!r.problem.empty()) {
      EXPECT_TRUE(testing::names_a_remedy(r.problem)) << r.problem;
    }
    EXPECT_EQ(box.sentinel(), before) << c.name;
    EXPECT_FALSE(box.home_.exists("veskery/test-vesk/spool.db")) << c.name;
  }
}

TEST_F(HookIdleTest, missing_or_damaged_sentinel_is_a_first_install) {
  const char* damaged[] = {
      "",   "not-json-at-all-just-garbage", R"x({"version":"$(echo pwned)"})x", R"({"version":5})",
      "{}", R"({"version":"v1.10.9"})"};
  for (const char* text : damaged) {
    home_.write(kSentinelFileName, text);
    EXPECT_EQ(run().outcome, HookOutcome::kFirstInstall) << text;
    EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")")) << text;
    EXPECT_FALSE(home_.exists("veskery/test-vesk/spool.db")) << text;
  }
  // Larger than any sentinel vesk writes: damage too, or no announcement
  // would ever come again.
  home_.write(kSentinelFileName, std::string(70000, '#'));
  EXPECT_EQ(run().outcome, HookOutcome::kFirstInstall);
  EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")"));

  std::filesystem::remove(home_.at(kSentinelFileName));
  EXPECT_EQ(run().outcome, HookOutcome::kFirstInstall);
  EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")"));

  // A first install without any session records the version too.
  std::filesystem::remove(home_.at(kSentinelFileName));
  EXPECT_EQ(run("{}").outcome, HookOutcome::kFirstInstall);
}

TEST_F(HookIdleTest, first_install_creates_a_missing_home) {
  HookContext c = context();
  c.home = home_.at("new/home");
  EXPECT_EQ(run_hook_idle(c, kPayload).outcome, HookOutcome::kFirstInstall);
  EXPECT_TRUE(home_.exists("new/home/last-seen-version.json"));
}

TEST_F(HookIdleTest, unusable_home_is_reported_not_thrown) {
  home_.write("a-file", "");
  HookContext c = context();
  c.home = home_.at("a-file/home");
  const HookResult r = run_hook_idle(c, kPayload);
  EXPECT_EQ(r.outcome, HookOutcome::kFailed);
  EXPECT_NE(r.problem.find("a-file"), std::string::npos);
  EXPECT_TRUE(testing::names_a_remedy(r.problem)) << r.problem;

  c.home.clear();
  EXPECT_EQ(run_hook_idle(c, kPayload).outcome, HookOutcome::kNoHome);
}

// Nothing lost: a spool that cannot be written keeps the old sentinel, and the
// first run after the fault queues exactly one row.
TEST_F(HookIdleTest, spool_fault_keeps_the_old_sentinel_then_emits_once) {
  home_.mkdir("veskery/test-vesk/spool.db");
  const HookResult failed = run();
  EXPECT_EQ(failed.outcome, HookOutcome::kFailed);
  EXPECT_NE(failed.problem.find("spool.db"), std::string::npos);
  EXPECT_EQ(failed.problem.find('\n'), std::string::npos);
  EXPECT_TRUE(testing::names_a_remedy(failed.problem)) << failed.problem;
  EXPECT_EQ(sentinel(), kOld);

  std::filesystem::remove(spool());
  EXPECT_EQ(run().outcome, HookOutcome::kEmitted);
  EXPECT_EQ(run().outcome, HookOutcome::kUpToDate);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")"));
}

// A run that committed its row but died before the sentinel's rename: the next
// run finds the row queued against this very sentinel and only moves it on.
TEST_F(HookIdleTest, interrupted_emission_is_completed_not_repeated) {
  ASSERT_TRUE(write_sentinel(home_.path(), "1.10.9"));
  const SentinelState interrupted = read_sentinel(home_.path());
  ASSERT_TRUE(enqueue_version_change(home_.at("veskery/test-vesk"),
                                     {"block", "1.10.9", "1.10.10", interrupted.token}));
  EXPECT_EQ(run().outcome, HookOutcome::kEmissionCompleted);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(sentinel().starts_with(R"({"version":"1.10.10")"));
}

// A run stopped right after the spool's commit, before the sentinel's
// replacement, as a kill in that window leaves it: the next run finds the row
// queued against this very sentinel and only moves the sentinel on. The
// sentinel without a token must be given one before the queuing, or the row's
// mark could not name it.
TEST_F(HookIdleTest, run_stopped_between_commit_and_rename_is_completed_not_repeated) {
  const struct {
    const char* name;
    std::string sentinel;
  } cases[] = {
      {"with a token", R"({"version":"1.10.9","token":"0123456789abcdef0123456789abcdef"})"},
      {"without a token", std::string(kOld)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookSandbox box;
    box.home_.write(kSentinelFileName, c.sentinel);
    HookContext stopped = box.context();
    stopped.stop_after_queuing = true;
    ASSERT_EQ(run_hook_idle(stopped, kPayload).outcome, HookOutcome::kEmitted);
    ASSERT_EQ(box.rows(), 1);
    // The window: the row committed, the sentinel still on the old version.
    ASSERT_EQ(read_sentinel(box.home_.path()).version, "1.10.9");

    const HookResult next = box.run();
    EXPECT_EQ(next.outcome, HookOutcome::kEmissionCompleted);
    EXPECT_EQ(next.problem, "");
    EXPECT_EQ(box.rows(), 1);
    EXPECT_EQ(read_sentinel(box.home_.path()).version, "1.10.10");
    EXPECT_EQ(box.run().outcome, HookOutcome::kUpToDate);
    EXPECT_EQ(box.rows(), 1);
  }
}

// A rollback through version-remind is a deliberate request to announce again.
TEST_F(HookIdleTest, rollback_announces_again) {
  ASSERT_EQ(run().outcome, HookOutcome::kEmitted);
  ASSERT_TRUE(version_remind(home_.path(), "1.10.9"));
  EXPECT_EQ(run().outcome, HookOutcome::kEmitted);
  EXPECT_EQ(rows(), 2);
}

TEST_F(HookIdleTest, concurrent_runs_announce_once) {
  std::vector<std::thread> threads;
  std::vector<HookResult> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = run(); });
  }
  for (std::thread& t : threads) t.join();
  int emitted = 0;
  for (const HookResult& r : results) {
    emitted += r.outcome == HookOutcome::kEmitted ? 1 : 0;
    EXPECT_EQ(r.problem, "");
  }
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(rows(), 1);
}

TEST_F(HookIdleTest, echo_commune_runs_for_a_live_perch_only_when_nothing_was_emitted) {
  home_.lay_perch("test-live", "test-session-live", "live");
  home_.lay_perch("test-live-psyche", "test-session-psyche", "psyche");
  const std::string marker = home_.at("veskery/test-live-psyche/.more-done");
  constexpr std::string_view live = R"({"session_id":"test-session-live"})";

  const HookResult emitted = run(live);
  EXPECT_EQ(emitted.outcome, HookOutcome::kEmitted);
  EXPECT_FALSE(emitted.echo_commune_started);
  EXPECT_EQ(rows("test-live"), 1);

  const HookResult quiet = run(live);
  EXPECT_EQ(quiet.outcome, HookOutcome::kUpToDate);
  EXPECT_TRUE(quiet.echo_commune_started);
  EXPECT_TRUE(testing::wait_for_path(marker, 10000));

  // A listening perch never starts one.
  EXPECT_FALSE(run().echo_commune_started);
}

}  // namespace
}  // namespace vesk
