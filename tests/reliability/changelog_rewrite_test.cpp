// A writer that shortens a long changelog in place while a hook reads it (an
// editor saving over it, a script that truncates and rewrites) must neither
// kill the run nor make it fail: every run exits 0, prints nothing, and
// queues its announcement. At worst the torn text gives one odd step count.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/checks.h"
#include "tests/reliability/home.h"

namespace vesk_rel {
namespace {

// About 4 MiB, the upgrade's own entries on top.
std::string long_changelog() {
  std::string text =
      "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- New.\n\n## [1.10.9] - 2026-05-15\n";
  for (int k = 60000; k > 0; --k) {
    text += fmt::format("\n## [0.{}.{}] - 2020-01-01\n\n- An entry of an old release.\n", k / 100,
                        k % 100);
  }
  return text;
}

TEST(ChangelogRewritten, ShortenedWhileScannedNeverFailsTheRun) {
  const int runs = trial_count("VESK_STRESS_REWRITES", 40, 400);
  Home home;
  home.perch("self", "s");
  const std::string text = long_changelog();
  home.write("CHANGELOG.md", text);
  const std::string path = (home.path() / "CHANGELOG.md").string();

  // Cuts the file to a few bytes and writes it back whole, in place, over and
  // over: the scan is cut short at some point of most runs.
  std::atomic<bool> stop{false};
  std::atomic<long> rewrites{0};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (!stop.load()) {
      if (::ftruncate(fd, 64) != 0) break;
      for (size_t at = 0; at < text.size() && !stop.load(); at += 256 * 1024) {
        const size_t n = std::min<size_t>(256 * 1024, text.size() - at);
        if (::pwrite(fd, text.data() + at, n, static_cast<off_t>(at)) < 0) break;
      }
      rewrites.fetch_add(1);
    }
    ::close(fd);
  });

  int queued = 0;
  for (int i = 0; i < runs && !HasFailure(); ++i) {
    home.sentinel(kOld);
    const Outcome o = run_one(home.hook_idle(payload_for("s")));
    EXPECT_TRUE(quiet(o)) << "run " << i;
    EXPECT_EQ(o.err, "") << "run " << i;
    queued += home.sentinel_version() == std::string(kNew) ? 1 : 0;
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(queued, runs);
  EXPECT_EQ(home.spools_integrity(), "ok");
  EXPECT_GT(rewrites.load(), 0);
  figures("changelog rewritten {} times during {} runs", rewrites.load(), runs);
}

}  // namespace
}  // namespace vesk_rel
