// Crash safety: SIGKILL at any moment of a run leaves the sentinel as valid
// JSON holding the old or the new version, a new sentinel always has its row,
// and the next run neither loses the announcement nor repeats it, whether the
// sentinel had a token or not.

#include <cstdlib>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "tests/reliability/checks.h"
#include "tests/reliability/home.h"

namespace vesk_rel {
namespace {

struct Shape {
  const char* name;
  // The sentinel as vesk writes it (version-remind), with a token; or as an
  // older release or a person writes it, without one, which the upgrade turn
  // must give one before it queues.
  bool written_by_vesk;
};

// A failed case names its parameter, not a dump of the struct's bytes.
void PrintTo(const Shape& shape, std::ostream* os) {
  *os << shape.name;
}

void lay(const Home& home, const Shape& shape) {
  home.changelog();
  home.perch("self", "s");
  if (!shape.written_by_vesk) {
    home.sentinel(kOld);
    return;
  }
  Job remind = home.hook_idle("");
  remind.argv = {vesk_binary(), "version-remind", std::string(kOld)};
  const Outcome o = run_one(remind);
  if (!o.exited || o.code != 0 || home.sentinel_version() != std::string(kOld)) {
    throw std::runtime_error("version-remind failed: " + o.describe() + " " + o.err);
  }
}

// Temporary files a killed run left behind (their names start with a dot).
int stray_files(const Home& home) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(home.path(), ec)) {
    n += e.path().filename().string().starts_with(".") ? 1 : 0;
  }
  return n;
}

class CrashSafety : public ::testing::TestWithParam<Shape> {};

TEST_P(CrashSafety, SigkillAtRandomMomentsNeverTearsOrLoses) {
  const Shape shape = GetParam();
  const int kills = trial_count("VESK_STRESS_KILLS", 120, 300);

  // Kill points spread over the whole length of a typical run and a little past it.
  std::chrono::microseconds typical{0};
  for (int i = 0; i < 3; ++i) {
    Home home;
    lay(home, shape);
    const Outcome o = run_one(home.hook_idle(payload_for("s")));
    ASSERT_TRUE(quiet(o));
    typical = std::max(typical, o.elapsed);
  }
  const auto span = std::max<std::int64_t>(typical.count() * 3 / 2, 2000);

  const char* seed_text = std::getenv("VESK_STRESS_SEED");
  const auto seed = seed_text ? std::strtoul(seed_text, nullptr, 10) : std::random_device{}();
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  std::uniform_int_distribution<std::int64_t> delay(0, span);

  int killed = 0, finished = 0, before_commit = 0, in_window = 0, after_rename = 0;
  int duplicated = 0, lost = 0, stray = 0;
  for (int k = 0; k < kills && !HasFailure(); ++k) {
    Home home;
    lay(home, shape);
    Job job = home.hook_idle(payload_for("s"));
    const auto at = std::chrono::microseconds(delay(rng));
    job.kill_after = at;
    const Outcome o = run_one(job);
    SCOPED_TRACE(fmt::format("kill {} at {} us (seed {}): {}", k, at.count(), seed, o.describe()));
    if (o.killed) {
      ++killed;
    } else {
      ++finished;
      EXPECT_TRUE(quiet(o));
    }

    const auto version = home.sentinel_version();
    ASSERT_TRUE(version == std::string(kOld) || version == std::string(kNew))
        << "sentinel: " << home.sentinel_bytes().value_or("<unreadable>");
    const auto rows = home.rows("self");
    EXPECT_EQ(home.spools_integrity(), "ok");
    if (version == std::string(kNew)) {
      EXPECT_EQ(rows, 1) << "a new sentinel must have its row";
      ++after_rename;
    } else {
      EXPECT_LE(rows, 1);
      ++(rows == 0 ? before_commit : in_window);
    }

    // Recovery: the next run announces what is still pending, or recognises
    // the row the killed run queued as its own.
    const Outcome next = run_one(home.hook_idle(payload_for("s")));
    EXPECT_TRUE(quiet(next));
    EXPECT_EQ(home.sentinel_version(), std::string(kNew));
    const auto after = home.rows("self");
    EXPECT_GE(after, 1) << "the announcement was lost";
    EXPECT_LE(after, 1) << "the announcement was repeated";
    lost += after < 1 ? 1 : 0;
    duplicated += after > 1 ? 1 : 0;
    // The next run holds the lock every writer takes, so it clears what a
    // killed writer left behind.
    const int left = stray_files(home);
    EXPECT_EQ(left, 0) << "temporary files left after the next run";
    stray += left;
  }
  figures(
      "crash-safety {}: kill_points_tried={} span_us={} seed={} killed_mid_run={} "
      "finished_before_kill={} state_before_commit={} state_between_commit_and_rename={} "
      "state_after_rename={} duplicated={} lost={} stray_temp_files={}",
      shape.name, kills, span, seed, killed, finished, before_commit, in_window, after_rename,
      duplicated, lost, stray);
}

INSTANTIATE_TEST_SUITE_P(Sentinels, CrashSafety,
                         ::testing::Values(Shape{"sentinel_by_vesk", true},
                                           Shape{"sentinel_by_hand", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vesk_rel
