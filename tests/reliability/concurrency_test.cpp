// Exactly once: hook runs started together for one pending upgrade queue one
// version-change row in total and move the sentinel once.

#include <ostream>

#include <gtest/gtest.h>

#include "tests/reliability/checks.h"
#include "tests/reliability/home.h"

namespace vesk_rel {
namespace {

constexpr int kRunsTogether = 32;

struct Shape {
  const char* name;
  bool one_session;  // all runs carry the same session, or each its own with its own perch
};

// A failed case names its parameter, not a dump of the struct's bytes.
void PrintTo(const Shape& shape, std::ostream* os) {
  *os << shape.name;
}

class ExactlyOnce : public ::testing::TestWithParam<Shape> {};

TEST_P(ExactlyOnce, RunsStartedTogetherQueueOneRow) {
  const Shape shape = GetParam();
  const int rounds = trial_count("VESK_STRESS_ROUNDS", 3, 30);
  int runs = 0, quiet_runs = 0;
  std::int64_t rows = 0;
  for (int round = 0; round < rounds; ++round) {
    Home home;
    home.changelog();
    home.sentinel(kOld);
    std::vector<Job> jobs;
    for (int i = 0; i < kRunsTogether; ++i) {
      const std::string session = shape.one_session ? "s" : fmt::format("s{}", i);
      if (shape.one_session ? i == 0 : true) home.perch(fmt::format("p{}", i), session);
      jobs.push_back(home.hook_idle(payload_for(session)));
    }
    const auto outcomes = run_together(jobs);
    for (const auto& o : outcomes) {
      ++runs;
      EXPECT_TRUE(quiet(o));
      quiet_runs += quiet(o) ? 1 : 0;
    }
    const auto found = home.total_rows();
    rows += found;
    EXPECT_EQ(found, 1) << "round " << round;
    EXPECT_EQ(home.sentinel_version(), std::string(kNew)) << "round " << round;
    EXPECT_EQ(home.spools_integrity(), "ok");
    if (HasFailure()) break;
  }
  figures("exactly-once {}: rounds={} runs={} started_together={} quiet_runs={} rows={} (want {})",
          shape.name, rounds, runs, kRunsTogether, quiet_runs, rows, rounds);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExactlyOnce,
                         ::testing::Values(Shape{"one_session", true},
                                           Shape{"one_perch_per_session", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vesk_rel
