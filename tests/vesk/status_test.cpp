// `vesk status` as a person runs it: the built executable in a home laid for
// each situation. It must explain the decision and leave the home untouched.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/vesk/process.h"
#include "tests/vesk/test_support.h"

#ifndef VESK_BINARY
#error "VESK_BINARY must name the built vesk executable"
#endif

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::clean_environment;
using testing::run_process;
using testing::TempHome;

// Every entry under `root` with its size and modification time: any write,
// creation or removal shows.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string what = e.is_directory() ? "dir" : std::to_string(e.file_size());
    what += " " + std::to_string(e.last_write_time().time_since_epoch().count());
    entries[fs::relative(e.path(), root).string()] = what;
  }
  return entries;
}

struct StatusCase {
  const char* name;
  const char* sentinel;  // nullptr: none
  std::vector<std::string> args;
  std::vector<std::string> expected_lines;
};

TEST(vesk_status, explains_the_decision_and_writes_nothing) {
  const StatusCase cases[] = {
      {"pending, with the session's perch",
       R"({"version":"1.10.9"})",
       {"--session", "test-session"},
       {"package version: 1.10.10 (from KVR_OVERRIDE_PKG_VERSION",
        "sentinel: {home}/last-seen-version.json records 1.10.9",
        "  * test-vesk: session \"test-session\", mode listen  <- the perch of this session",
        "pending announcement: 1.10.9 -> 1.10.10 (1 step by {home}/CHANGELOG.md)",
        // One expected line in two pieces, not a missing comma.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "hook-idle now: queues the announcement into {home}/veskery/test-vesk/spool.db for session "
        "\"test-session\", then records 1.10.10"}},
      {"pending, five steps, no session named",
       R"({"version":"1.10.5"})",
       {},
       {"pending announcement: 1.10.5 -> 1.10.10 (5 steps by {home}/CHANGELOG.md)",
        "hook-idle now: announces on the next turn of a session with a perch"}},
      {"pending, but the session has no perch",
       R"({"version":"1.10.9"})",
       {"--session", "other-session"},
       {"  - test-vesk: session \"test-session\", mode listen",
        "pending announcement: 1.10.9 -> 1.10.10",
        "hook-idle now: announces nothing for session \"other-session\": no perch under veskery/ "
        "has a ready marker and an info.json naming it"}},
      {"up to date",
       R"({"version":"1.10.10"})",
       {"--session", "test-session"},
       {"sentinel: {home}/last-seen-version.json records 1.10.10", "pending announcement: none",
        "hook-idle now: nothing to do: the sentinel already records 1.10.10"}},
      {"first install",
       nullptr,
       {},
       {"is missing (a first install)",
        "hook-idle now: records 1.10.10 in the sentinel (a first install) and announces nothing"}},
      {"damaged sentinel",
       "not-json-at-all-just-garbage",
       {},
       {"holds no valid version: \"not-json-at-all-just-garbage\"",
        "hook-idle now: records 1.10.10 in the sentinel"}},
      {"downgrade",
       R"({"version":"2.0.0"})",
       {},
       {"hook-idle now: leaves the sentinel alone: it "
        "records 2.0.0, newer than the package"}},
  };
  for (const StatusCase& c : cases) {
    TempHome home;
    home.lay_perch("test-vesk", "test-session");
    home.write("CHANGELOG.md", testing::kSixEntryChangelog);
    if (c.sentinel != nullptr) home.write("last-seen-version.json", c.sentinel);
    const auto before = snapshot(home.path());
    std::vector<std::string> argv = {VESK_BINARY, "status"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(
        argv, clean_environment({"KVR_HOME=" + home.path(), "CLAUDE_PLUGIN_ROOT=" + home.path(),
                                 "KVR_OVERRIDE_PKG_VERSION=1.10.10"}));
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    for (std::string line : c.expected_lines) {
      // "{home}/a/b" is the home's a/b, with the platform's separators.
      for (size_t at; (at = line.find("{home}")) != std::string::npos;) {
        size_t end = line.find_first_of(" )", at);
        if (end == std::string::npos) end = line.size();
        const bool below = at + 6 < end && line[at + 6] == '/';
        line.replace(at, end - at,
                     below ? home.at(line.substr(at + 7, end - at - 7)) : home.path());
      }
      EXPECT_NE(r.out.find(line), std::string::npos) << c.name << "\nwanted: " << line << "\nin:\n"
                                                     << r.out;
    }
    EXPECT_EQ(snapshot(home.path()), before) << c.name << ": status wrote to the home";
  }
}

TEST(vesk_status, shows_the_last_problems_from_the_log) {
  TempHome home;
  std::string log;
  for (int i = 1; i <= 8; ++i) {
    log += "2026-05-17T09:30:0" + std::to_string(i) + "Z pid 1 hook-idle: problem " +
           std::to_string(i) + "\n";
  }
  home.write("vesk.log", log);
  const auto r =
      run_process({VESK_BINARY, "status"}, clean_environment({"KVR_HOME=" + home.path()}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("problem 3\n"), std::string::npos) << r.out;
  const size_t fourth = r.out.find("hook-idle: problem 4\n");
  const size_t eighth = r.out.find("hook-idle: problem 8\n");
  EXPECT_NE(fourth, std::string::npos) << r.out;
  EXPECT_NE(eighth, std::string::npos) << r.out;
  EXPECT_LT(fourth, eighth) << "oldest first";
}

// A home that does not exist stays so; no variable for one at all is
// explained too. Neither is an error.
TEST(vesk_status, creates_no_missing_home) {
  TempHome home;
  const std::string missing = home.at("not-yet");
  const auto r = run_process({VESK_BINARY, "status"}, clean_environment({"KVR_HOME=" + missing}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("does not exist yet"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(missing));

  const auto none = run_process({VESK_BINARY, "status"}, clean_environment({}));
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("product home: none"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace vesk
