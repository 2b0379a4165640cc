// `vesk status` as a person runs it: the built executable in a home laid for
// each situation. It must explain the decision and leave the home untouched.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/vesk/process.h"
#include "tests/vesk/test_support.h"
#include "vesk/text.h"

#ifndef VESK_BINARY
#error "VESK_BINARY must name the built vesk executable"
#endif

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The vesk under test: the build's, or the copy that VESK_TEST_BINARY names,
// which an unprivileged user can reach where the build tree stands below a
// directory only root may search (scripts/unprivileged-tests.sh).
const std::string kVesk = [] {
  const char* copy = std::getenv("VESK_TEST_BINARY");
  return std::string(copy != nullptr && *copy != '\0' ? copy : VESK_BINARY);
}();

using testing::clean_environment;
using testing::run_process;
using testing::TempHome;

// Every entry under `root` with its size and modification time: any write,
// creation or removal shows.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Links, FIFOs and loops of links too, which have no size or time of their own.
    const fs::file_status type = e.symlink_status();
    std::string what = fs::is_directory(type)      ? "dir"
                       : fs::is_regular_file(type) ? std::to_string(e.file_size())
                                                   : "other";
    std::error_code ec;
    const auto time = e.last_write_time(ec);
    // libc++ counts file times in __int128, which std::to_string does not take.
    if (!ec) what += " " + std::to_string(static_cast<long long>(time.time_since_epoch().count()));
    entries[e.path().lexically_relative(root).string()] = what;
  }
  return entries;
}

// A path as status shows it inside its quotes: on Windows with each
// backslash doubled.
std::string escaped(const std::string& path) {
  const std::string text = vesk::quoted(path);
  return text.substr(1, text.size() - 2);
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
        "sentinel: \"{home}/last-seen-version.json\" records 1.10.9",
        "  * \"test-vesk\": session \"test-session\", mode \"listen\"  <- the perch of this "
        "session",
        "pending announcement: 1.10.9 -> 1.10.10 (1 step, 1.10.9 of 2026-05-15, 1.10.10 of "
        "2026-05-16; by \"{home}/CHANGELOG.md\")",
        // One expected line in two pieces, not a missing comma.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "hook-idle now: queues the announcement (1 step, 1.10.9 of 2026-05-15, 1.10.10 of "
        "2026-05-16) into \"{home}/veskery/test-vesk/spool.db\" for session \"test-session\", "
        "then records 1.10.10"}},
      {"pending, five steps, no session named",
       R"({"version":"1.10.5"})",
       {},
       {"pending announcement: 1.10.5 -> 1.10.10 (5 steps, 1.10.5 of 2026-05-11, 1.10.10 of "
        "2026-05-16; by \"{home}/CHANGELOG.md\")",
        "hook-idle now: announces on the next turn of a session with a perch"}},
      {"pending, but the session has no perch",
       R"({"version":"1.10.9"})",
       {"--session", "other-session"},
       {"  - \"test-vesk\": session \"test-session\", mode \"listen\"",
        "pending announcement: 1.10.9 -> 1.10.10",
        "hook-idle now: announces nothing for session \"other-session\": no perch under veskery/ "
        "has a ready marker and an info.json naming it"}},
      {"up to date",
       R"({"version":"1.10.10"})",
       {"--session", "test-session"},
       {"sentinel: \"{home}/last-seen-version.json\" records 1.10.10", "pending announcement: none",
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
    std::vector<std::string> argv = {kVesk, "status"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(
        argv, clean_environment({"KVR_HOME=" + home.path(), "CLAUDE_PLUGIN_ROOT=" + home.path(),
                                 "KVR_OVERRIDE_PKG_VERSION=1.10.10"}));
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    for (std::string line : c.expected_lines) {
      // "{home}/a/b" is the home's a/b, with the platform's separators.
      for (size_t at; (at = line.find("{home}")) != std::string::npos;) {
        size_t end = line.find_first_of(" )\"", at);
        if (end == std::string::npos) end = line.size();
        const bool below = at + 6 < end && line[at + 6] == '/';
        line.replace(at, end - at,
                     escaped(below ? home.at(line.substr(at + 7, end - at - 7)) : home.path()));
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
  const auto r = run_process({kVesk, "status"}, clean_environment({"KVR_HOME=" + home.path()}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("problem 3\""), std::string::npos) << r.out;
  const size_t fourth = r.out.find("  \"2026-05-17T09:30:04Z pid 1 hook-idle: problem 4\"\n");
  const size_t eighth = r.out.find("  \"2026-05-17T09:30:08Z pid 1 hook-idle: problem 8\"\n");
  EXPECT_NE(fourth, std::string::npos) << r.out;
  EXPECT_NE(eighth, std::string::npos) << r.out;
  EXPECT_LT(fourth, eighth) << "oldest first";
}

// A home that does not exist stays so; no variable for one at all is
// explained too. Neither is an error.
TEST(vesk_status, creates_no_missing_home) {
  TempHome home;
  const std::string missing = home.at("not-yet");
  const auto r = run_process({kVesk, "status"}, clean_environment({"KVR_HOME=" + missing}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("does not exist yet"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(missing));

  const auto none = run_process({kVesk, "status"}, clean_environment({}));
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("product home: none"), std::string::npos) << none.out;
}

// Nothing a file holds reaches the terminal raw: names, modes, session ids,
// paths and log lines are escaped, so that none can forge a line or send an
// escape sequence.
TEST(vesk_status, escapes_every_text_it_did_not_write) {
  TempHome home;
  home.lay_perch_raw("test-vesk", R"({"session_id":"s\u001b[2J","mode":"listen\nhook-idle now: )"
                                  R"(nothing to do\u001b[31m"})");
  home.write("vesk.log", "2026-05-17T09:30:00Z pid 1 hook-idle: x\x1b]0;title\x07\n");
#if !defined(_WIN32)
  // Windows allows no control character in a file name.
  home.lay_perch("perch\nhook-idle now: nothing to do\x1b[0m", "other");
#endif
  const auto r = run_process({kVesk, "status"},
                             clean_environment({"KVR_HOME=" + home.path(),
                                                "CLAUDE_PLUGIN_ROOT=" + home.at("plugin\x1b[1m"),
                                                "KVR_OVERRIDE_PKG_VERSION=1.10.10"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  size_t now_lines = 0;
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    now_lines += r.out.compare(at, 15, "hook-idle now: ") == 0 ? 1 : 0;
  }
  EXPECT_EQ(now_lines, 1u) << r.out;
  EXPECT_NE(r.out.find("mode \"listen\\x0ahook-idle now: nothing to do\\x1b[31m\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("session \"s\\x1b[2J\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \"2026-05-17T09:30:00Z pid 1 hook-idle: x\\x1b]0;title\\x07\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("plugin\\x1b[1m\" (CLAUDE_PLUGIN_ROOT)"), std::string::npos) << r.out;
#if !defined(_WIN32)
  EXPECT_NE(r.out.find("  - \"perch\\x0ahook-idle now: nothing to do\\x1b[0m\""), std::string::npos)
      << r.out;
#endif
}

// ---- one table of home states: status says, then hook-idle does ----

// What hook-idle did to the home, which the status line must have named.
enum class Effect {
  kNothing,    // no file written, nothing on standard error
  kReports,    // no file written but vesk.log; its one line is the one status quoted
  kRecords,    // the sentinel now records 1.10.10, nothing queued
  kAnnounces,  // one row queued into the self perch, then the sentinel records 1.10.10
};

struct HomeState {
  const char* name;
  // Lays the state; the product home is `kvr` in the root, the plugin root
  // `plugin`, and a perch of "test-session" is there unless the row says.
  std::function<void(const TempHome& root)> lay;
  std::string now;  // what status's "hook-idle now:" line says
  Effect effect;
  std::vector<std::string> body = {};    // kAnnounces: what the queued block says
  std::vector<std::string> also = {};    // more that status says
  std::string session = "test-session";  // status's --session and the payload's; "" for neither
  std::vector<std::string> env = {};     // on top of KVR_HOME, CLAUDE_PLUGIN_ROOT and the version
  // A path in the root given `mode` for the runs (and rwx for its owner
  // after them); mode bits must bite, so a root run gives up the
  // capabilities that pass over them.
  std::string mode_path = {};
  fs::perms mode = fs::perms::none;
  std::string home = "kvr";  // KVR_HOME, in the root
  // The runs' working directory in the root; with one, KVR_HOME is `home` as
  // it stands, relative to it.
  std::string cwd = {};
};

const std::string kOld = R"({"version":"1.10.9"})";

void lay_home(const TempHome& root, const std::optional<std::string>& sentinel,
              bool changelog = true) {
  root.mkdir("kvr");
  root.mkdir("plugin");
  root.write("kvr/veskery/test-vesk/ready", "");
  root.write("kvr/veskery/test-vesk/info.json", R"({"session_id":"test-session","mode":"listen"})");
  if (changelog) root.write("plugin/CHANGELOG.md", testing::kSixEntryChangelog);
  if (sentinel) root.write("kvr/last-seen-version.json", *sentinel);
}

// The sentinel's bytes; nothing when no regular file is there.
std::optional<std::string> sentinel_of(const TempHome& root) {
  std::error_code ec;
  if (!fs::is_regular_file(root.at("kvr/last-seen-version.json"), ec)) return std::nullopt;
  return root.read("kvr/last-seen-version.json");
}

std::string line_of(const std::string& text, std::string_view prefix) {
  const size_t at = text.find("\n" + std::string(prefix));
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
}

std::vector<std::string> with_owner_permissions(std::vector<std::string> argv, bool wanted) {
#if !defined(_WIN32)
  if (wanted && ::geteuid() == 0)
    argv.insert(argv.begin(), {VESK_FAULT_EXEC, "--owner-permissions", "--"});
#else
  (void)wanted;
#endif
  return argv;
}

// In `dir`: the shell changes into it and hands over to the program.
std::vector<std::string> in_directory(std::vector<std::string> argv, const std::string& dir) {
  if (dir.empty()) return argv;
  argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir});
  return argv;
}

std::vector<HomeState> home_states() {
  return {
    {"an upgrade, the session has a perch",
     [](const TempHome& r) { lay_home(r, kOld); },
     "queues the announcement (1 step, 1.10.9 of 2026-05-15, 1.10.10 of 2026-05-16) into "
     "\"{root}/kvr/veskery/test-vesk/spool.db\" for session \"test-session\", then records 1.10.10",
     Effect::kAnnounces,
     {"<step_count>1</step_count>", "<old_date>2026-05-15</old_date>",
      "<new_date>2026-05-16</new_date>"}},
        {"an upgrade, the plugin root has no CHANGELOG.md",
         [](const TempHome& r) { lay_home(r, kOld, false); },
         "queues the announcement (1 step, 1.10.9 of date unknown, 1.10.10 of date unknown) into",
         Effect::kAnnounces,
         {"<step_count>1</step_count>", "<old_date>date unknown</old_date>",
          "<new_date>date unknown</new_date>"},
         {"pending announcement: 1.10.9 -> 1.10.10 (1 step, 1.10.9 of date unknown, 1.10.10 of "
          "date unknown; \"{root}/plugin/CHANGELOG.md\" is missing)"}},
        {"an upgrade, the session has no perch",
         [](const TempHome& r) { lay_home(r, kOld); },
         "announces nothing for session \"other-session\"",
         Effect::kNothing,
         {},
         {},
         "other-session"},
        {"an upgrade, no session named",
         [](const TempHome& r) { lay_home(r, kOld); },
         "announces on the next turn of a session with a perch",
         Effect::kNothing,
         {},
         {},
         ""},
        {"up to date", [](const TempHome& r) { lay_home(r, R"({"version":"1.10.10"})"); },
         "nothing to do: the sentinel already records 1.10.10", Effect::kNothing},
        {"a downgrade", [](const TempHome& r) { lay_home(r, R"({"version":"2.0.0"})"); },
         "leaves the sentinel alone: it records 2.0.0", Effect::kNothing},
        {"a first install", [](const TempHome& r) { lay_home(r, std::nullopt); },
         "records 1.10.10 in the sentinel (a first install)", Effect::kRecords},
        {"a damaged sentinel", [](const TempHome& r) { lay_home(r, "not-json"); },
         "records 1.10.10 in the sentinel (a first install)", Effect::kRecords},
        {"the home does not exist yet",
         [](const TempHome& r) { r.mkdir("plugin"); },
         "creates the product home \"{root}/kvr\", then records 1.10.10",
         Effect::kRecords,
         {},
         {},
         ""},
        {"the home is a regular file",
         [](const TempHome& r) {
           r.write("kvr", "");
           r.mkdir("plugin");
         },
         "writes nothing and reports",
         Effect::kReports,
         {},
         {},
         ""},
        {"the sentinel is a directory",
         [](const TempHome& r) {
           lay_home(r, std::nullopt);
           r.mkdir("kvr/last-seen-version.json");
         },
         "writes nothing and reports", Effect::kReports},
        {"the lock file is a directory",
         [](const TempHome& r) {
           lay_home(r, std::nullopt);
           r.mkdir("kvr/last-seen-version.lock");
         },
         "writes nothing and reports", Effect::kReports},
        {"VESK_ECHO_COMMUNE=1",
         [](const TempHome& r) { lay_home(r, kOld); },
         "does nothing: VESK_ECHO_COMMUNE is 1",
         Effect::kNothing,
         {},
         {},
         "test-session",
         {"VESK_ECHO_COMMUNE=1"}},
        {"no product home at all",
         [](const TempHome& r) { r.mkdir("plugin"); },
         "writes nothing and reports \"no product home: set KVR_HOME or HOME\"",
         Effect::kReports,
         {},
         {},
         "",
         {"NO_KVR_HOME"}},
        {"a sentinel of 70,000 bytes of garbage is damage",
         [](const TempHome& r) { lay_home(r, std::string(70000, '#')); },
         "records 1.10.10 in the sentinel (a first install)", Effect::kRecords},
        {"spool.db is a directory",
         [](const TempHome& r) {
           lay_home(r, kOld);
           r.mkdir("kvr/veskery/test-vesk/spool.db");
         },
         "writes nothing and reports \"spool {root}/kvr/veskery/test-vesk/spool.db is not a "
         "regular "
         "file; nothing written; remove it\"",
         Effect::kReports},
#if !defined(_WIN32)
        {.name = "the sentinel has mode 000",
         .lay = [](const TempHome& r) { lay_home(r, kOld); },
         .now =
             "writes nothing and reports \"cannot read {root}/kvr/last-seen-version.json "
             "(permission denied or another lasting error); nothing written; chmod u+rw "
             "{root}/kvr/last-seen-version.json\"",
         .effect = Effect::kReports,
         .also = {"pending announcement: unknown: the sentinel cannot be read (permission denied"},
         .mode_path = "kvr/last-seen-version.json"},
        {.name = "the home has mode 000",
         .lay = [](const TempHome& r) { lay_home(r, kOld); },
         .now = "writes nothing and reports",
         .effect = Effect::kReports,
         .mode_path = "kvr"},
        {.name = "the home has mode 0555, no lock file yet",
         .lay = [](const TempHome& r) { lay_home(r, kOld); },
         .now =
             "writes nothing and reports \"product home {root}/kvr is not writable; nothing "
             "written; chmod u+rwx {root}/kvr or set KVR_HOME to a writable directory\"",
         .effect = Effect::kReports,
         .mode_path = "kvr",
         .mode = fs::perms(0555)},
        {.name = "the home has mode 0555 with the lock file, the sentinel without a token",
         .lay =
             [](const TempHome& r) {
               lay_home(r, kOld);
               r.write("kvr/last-seen-version.lock", "");
             },
         .now = "writes nothing and reports \"product home {root}/kvr is not writable",
         .effect = Effect::kReports,
         .mode_path = "kvr",
         .mode = fs::perms(0555)},
        {.name = "the home has mode 0555 with the lock file, the sentinel with a token",
         .lay =
             [](const TempHome& r) {
               lay_home(r, R"({"version":"1.10.9","token":"0123456789abcdef0123456789abcdef"})");
               r.write("kvr/last-seen-version.lock", "");
             },
         .now = "writes nothing and reports \"product home {root}/kvr is not writable",
         .effect = Effect::kReports,
         .mode_path = "kvr",
         .mode = fs::perms(0555)},
        {.name = "the lock file has mode 0444",
         .lay =
             [](const TempHome& r) {
               lay_home(r, kOld);
               r.write("kvr/last-seen-version.lock", "");
             },
         .now =
             "writes nothing and reports \"cannot open lock file "
             "{root}/kvr/last-seen-version.lock (permission denied); nothing written; chmod "
             "u+rw {root}/kvr/last-seen-version.lock\"",
         .effect = Effect::kReports,
         .mode_path = "kvr/last-seen-version.lock",
         .mode = fs::perms(0444)},
        {.name = "the home is missing and its parent is not writable",
         .lay =
             [](const TempHome& r) {
               r.mkdir("plugin");
               r.mkdir("closed");
             },
         .now =
             "writes nothing and reports \"cannot create product home {root}/closed/kvr: "
             "{root}/closed/ is not writable; nothing written; create {root}/closed/kvr or set "
             "KVR_HOME to a writable directory\"",
         .effect = Effect::kReports,
         .session = "",
         .mode_path = "closed",
         .mode = fs::perms(0555),
         .home = "closed/kvr"},
        {.name = "a relative home in a working directory that is not writable",
         .lay =
             [](const TempHome& r) {
               r.mkdir("plugin");
               r.mkdir("closed");
             },
         .now =
             "writes nothing and reports \"cannot create product home newhome: ./ is not "
             "writable; nothing written; create newhome or set KVR_HOME to a writable directory\"",
         .effect = Effect::kReports,
         .session = "",
         .mode_path = "closed",
         .mode = fs::perms(0555),
         .home = "newhome",
         .cwd = "closed"},
        {.name = "the spool has mode 0444",
         .lay =
             [](const TempHome& r) {
               lay_home(r, kOld);
               r.write("kvr/veskery/test-vesk/spool.db", "");
             },
         .now =
             "writes nothing and reports \"spool {root}/kvr/veskery/test-vesk/spool.db is not "
             "writable; nothing written; chmod u+rw {root}/kvr/veskery/test-vesk/spool.db\"",
         .effect = Effect::kReports,
         .mode_path = "kvr/veskery/test-vesk/spool.db",
         .mode = fs::perms(0444)},
        {.name = "the perch directory has mode 0555",
         .lay = [](const TempHome& r) { lay_home(r, kOld); },
         .now =
             "writes nothing and reports \"perch directory {root}/kvr/veskery/test-vesk is not "
             "writable; nothing written; chmod u+rwx {root}/kvr/veskery/test-vesk\"",
         .effect = Effect::kReports,
         .mode_path = "kvr/veskery/test-vesk",
         .mode = fs::perms(0555)},
        {.name = "a dangling symbolic link among the home's parents",
         .lay =
             [](const TempHome& r) {
               r.mkdir("plugin");
               fs::create_symlink(r.at("gone"), r.at("link"));
             },
         .now =
             "writes nothing and reports \"cannot create directory {root}/link: File exists; "
             "nothing written; set KVR_HOME to a writable directory\"",
         .effect = Effect::kReports,
         .session = "",
         .home = "link/kvr"},
        {.name = "the sentinel is a FIFO",
         .lay =
             [](const TempHome& r) {
               lay_home(r, std::nullopt);
               ASSERT_EQ(::mkfifo(r.at("kvr/last-seen-version.json").c_str(), 0600), 0);
             },
         .now =
             "writes nothing and reports \"cannot read {root}/kvr/last-seen-version.json (not a "
             "regular file); nothing written; remove it",
         .effect = Effect::kReports,
         .also =
             {"pending announcement: unknown: the sentinel cannot be read (not a regular file)"}},
        {.name = "the sentinel is a loop of symbolic links",
         .lay =
             [](const TempHome& r) {
               lay_home(r, std::nullopt);
               fs::create_symlink(r.at("kvr/loop"), r.at("kvr/last-seen-version.json"));
               fs::create_symlink(r.at("kvr/last-seen-version.json"), r.at("kvr/loop"));
             },
         .now = "records 1.10.10 in the sentinel (a first install)",
         .effect = Effect::kRecords,
         .also = {"is damaged (a loop of symbolic links"}},
#endif
  };
}

// Lays the state, runs status and then hook-idle in it, and holds what
// status said against what hook-idle did.
void check_home_state(const HomeState& state) {
  SCOPED_TRACE(state.name);
  TempHome root;
  state.lay(root);
  const auto expand = [&root](std::string text) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) {
      size_t end = text.find_first_of(" )\"", at);
      if (end == std::string::npos) end = text.size();
      const bool below = at + 6 < end && text[at + 6] == '/';
      text.replace(at, end - at,
                   escaped(below ? root.at(text.substr(at + 7, end - at - 7)) : root.path()));
    }
    return text;
  };
  std::vector<std::string> env = {"CLAUDE_PLUGIN_ROOT=" + root.at("plugin"),
                                  "KVR_OVERRIDE_PKG_VERSION=1.10.10"};
  bool no_home = false;
  for (const std::string& e : state.env) {
    if (e == "NO_KVR_HOME") {
      no_home = true;
    } else {
      env.push_back(e);
    }
  }
  if (!no_home) env.push_back("KVR_HOME=" + (state.cwd.empty() ? root.at(state.home) : state.home));
  env = clean_environment(env);
  const auto before = snapshot(root.path());
  const auto sentinel_before = sentinel_of(root);
  const bool owner_permissions = !state.mode_path.empty();
  if (owner_permissions) fs::permissions(root.at(state.mode_path), state.mode);
  std::vector<std::string> status_argv = {kVesk, "status"};
  if (!state.session.empty()) status_argv.insert(status_argv.end(), {"--session", state.session});
  const std::string cwd = state.cwd.empty() ? std::string() : root.at(state.cwd);
  const auto status =
      run_process(with_owner_permissions(in_directory(status_argv, cwd), owner_permissions), env);
  const std::string payload =
      state.session.empty() ? "{}" : R"({"session_id":")" + state.session + R"("})";
  const auto hook = run_process(
      with_owner_permissions(in_directory({kVesk, "hook-idle"}, cwd), owner_permissions), env,
      payload);
  if (owner_permissions) fs::permissions(root.at(state.mode_path), fs::perms::owner_all);

  const std::string now = line_of(status.out, "hook-idle now: ");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(now.find(expand(state.now)), std::string::npos)
      << "wanted: " << expand(state.now) << "\nstatus said:\n"
      << status.out;
  for (const std::string& more : state.also) {
    EXPECT_NE(status.out.find(expand(more)), std::string::npos)
        << "wanted: " << expand(more) << "\nstatus said:\n"
        << status.out;
  }
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.out, "");

  auto after = snapshot(root.path());
  const std::string spool = root.at("kvr/veskery/test-vesk/spool.db");
  switch (state.effect) {
    case Effect::kNothing:
      EXPECT_EQ(hook.err, "");
      EXPECT_EQ(after, before) << "hook-idle wrote to the home";
      break;
    case Effect::kReports: {
      ASSERT_TRUE(hook.err.starts_with("vesk hook-idle: ")) << hook.err;
      ASSERT_TRUE(hook.err.ends_with("\n")) << hook.err;
      const std::string problem = hook.err.substr(16, hook.err.size() - 17);
      EXPECT_TRUE(testing::names_a_remedy(problem)) << problem;
      EXPECT_NE(now.find("reports " + vesk::quoted(problem)), std::string::npos)
          << "hook-idle reported: " << problem << "\nstatus said:\n"
          << status.out;
      // The same line in vesk.log, where the home can hold one; nothing else.
      auto unchanged = before;
      const auto log = root.read("kvr/vesk.log");
      if (log) {
        EXPECT_TRUE(log->ends_with(problem + "\n")) << *log;
        EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 1) << *log;
        // A new entry in the home: the home's own time moves.
        for (auto* entries : {&after, &unchanged}) {
          std::erase_if(*entries, [](const auto& entry) {
            return entry.first == "kvr" || fs::path(entry.first) == fs::path("kvr") / "vesk.log";
          });
        }
      }
      EXPECT_EQ(after, unchanged) << "hook-idle wrote to the home";
      EXPECT_EQ(sentinel_of(root), sentinel_before);
      EXPECT_EQ(testing::count_version_change_rows(spool), 0);
      break;
    }
    case Effect::kRecords:
      EXPECT_EQ(hook.err, "");
      EXPECT_NE(sentinel_of(root).value_or("").find(R"("version":"1.10.10")"), std::string::npos);
      EXPECT_EQ(testing::count_version_change_rows(spool), 0);
      break;
    case Effect::kAnnounces: {
      EXPECT_EQ(hook.err, "");
      EXPECT_NE(sentinel_of(root).value_or("").find(R"("version":"1.10.10")"), std::string::npos);
      const auto rows = testing::read_spool(spool);
      ASSERT_EQ(rows.size(), 1u);
      for (const std::string& part : state.body) {
        EXPECT_NE(rows[0].body.find(part), std::string::npos) << part << "\n" << rows[0].body;
      }
      break;
    }
  }
}

TEST(vesk_status, names_what_hook_idle_then_does_in_each_home_state) {
  for (const HomeState& state : home_states()) {
    if (state.mode_path.empty()) check_home_state(state);
  }
}

#if !defined(_WIN32)
// The rows whose mode bits must stop a write (POSIX's; Windows has none).
// Root passes over mode bits, so a root run gives up the capabilities that
// do; where it cannot, the rows would test nothing, and the test says it was
// skipped.
TEST(vesk_status, names_what_hook_idle_then_does_where_mode_bits_stop_it) {
  if (::geteuid() == 0) {
    const auto probe =
        run_process(with_owner_permissions({"/bin/true"}, true), clean_environment({}));
    if (probe.exit_code != 0) {
      GTEST_SKIP() << "running as root, and root's permission overrides cannot be given up here: "
                   << probe.err;
    }
  }
  int rows = 0;
  for (const HomeState& state : home_states()) {
    if (state.mode_path.empty()) continue;
    check_home_state(state);
    ++rows;
  }
  EXPECT_GT(rows, 0);
}
#endif

}  // namespace
}  // namespace vesk
