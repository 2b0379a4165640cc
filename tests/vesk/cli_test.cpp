// The built vesk run as a separate process, as the host and the suite run it.

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/vesk/process.h"
#include "tests/vesk/test_support.h"

#ifndef VESK_BINARY
#error "VESK_BINARY must name the built vesk executable"
#endif

namespace vesk {
namespace {

using testing::clean_environment;
using testing::run_process;
using testing::TempHome;

constexpr std::string_view kPayload = R"({"session_id":"test-session"})";

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::vector<std::string> home_env(const TempHome& home, std::vector<std::string> extra = {}) {
  extra.push_back("KVR_HOME=" + home.path());
  extra.push_back("HOME=" + home.path());
  extra.push_back("CLAUDE_PLUGIN_ROOT=" + home.path());
  extra.push_back("KVR_OVERRIDE_PKG_VERSION=1.10.10");
  return clean_environment(extra);
}

TEST(vesk_cli, version_remind_exit_codes) {
  TempHome home;
  const auto missing = run_process({VESK_BINARY, "version-remind"}, home_env(home));
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("VERSION"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("Usage"), std::string::npos) << missing.err;

  const auto bad = run_process({VESK_BINARY, "version-remind", "not-a-version"}, home_env(home));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("semver"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("not-a-version"), std::string::npos) << bad.err;
  EXPECT_FALSE(home.exists("last-seen-version.json"));

  home.write("last-seen-version.json", R"({"version":"1.10.10"})");
  const auto rollback = run_process({VESK_BINARY, "version-remind", "1.10.9"}, home_env(home));
  EXPECT_EQ(rollback.exit_code, 0) << rollback.err;
  EXPECT_NE(home.read("last-seen-version.json")->find(R"("version":"1.10.9")"), std::string::npos);

  home.write("a-file", "");
  const auto unwritable = run_process({VESK_BINARY, "version-remind", "1.0.0"},
                                      clean_environment({"KVR_HOME=" + home.at("a-file/x")}));
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_FALSE(unwritable.err.empty());
}

// The version wherever the flag stands before "--", and nothing run: a hook
// named beside it would wait for a payload and write a first-install sentinel.
TEST(vesk_cli, version) {
  const std::vector<std::vector<std::string>> lines = {
      {"--version"},       {"-V"},
      {"-V", "hook-idle"}, {"hook-idle", "--version"},
      {"status", "-V"},    {"version-remind", "1.0.0", "--version"},
      {"bogus", "-V"},
  };
  for (const auto& args : lines) {
    TempHome home;
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // A payload that would be an upgrade's, were the hook to run.
    const auto version = run_process(argv, home_env(home), R"({"session_id":"test-session"})");
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(version.exit_code, 0) << shown;
    EXPECT_EQ(version.out, "vesk 1.10.10\n") << shown;
    EXPECT_EQ(version.err, "") << shown;
    EXPECT_FALSE(home.exists("last-seen-version.json")) << shown;
    EXPECT_FALSE(home.exists("vesk.log")) << shown;
  }
  // After "--" the flag is an argument: here the hook's, which it ignores.
  TempHome home;
  const auto hook = run_process({VESK_BINARY, "hook-idle", "--", "-V"}, home_env(home), "{}");
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.out, "");
  EXPECT_TRUE(home.exists("last-seen-version.json"));
}

// Asking for help runs nothing: not the hook, whose first run in a real home
// would create it, write a first-install sentinel and log. Help goes to
// standard output with status 0, wherever -h or --help stands.
TEST(vesk_cli, help_anywhere_prints_usage_and_writes_nothing) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // the line the usage starts with or holds
  };
  const Case cases[] = {
      {{"--help"}, "vesk [OPTIONS] [SUBCOMMAND]"},
      {{"-h"}, "vesk [OPTIONS] [SUBCOMMAND]"},
      {{"help"}, "vesk [OPTIONS] [SUBCOMMAND]"},
      {{"bogus", "--help"}, "vesk [OPTIONS] [SUBCOMMAND]"},
      {{"--help", "hook-idle"}, "vesk hook-idle"},
      {{"hook-idle", "--help"}, "vesk hook-idle"},
      {{"hook-idle", "-h"}, "vesk hook-idle"},
      {{"help", "hook-idle"}, "vesk hook-idle"},
      {{"help", "status"}, "vesk status [OPTIONS]"},
      {{"status", "--session", "--help"}, "vesk status [OPTIONS]"},
      {{"-h", "version-remind"}, "vesk version-remind"},
      {{"version-remind", "--help"}, "vesk version-remind"},
  };
  for (const Case& c : cases) {
    TempHome root;
    const std::string home = root.at("home");
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    // The way a host would start the hook, payload and all.
    const auto r = run_process(argv,
                               clean_environment({"HOME=" + home, "CLAUDE_PLUGIN_ROOT=" + home,
                                                  "KVR_OVERRIDE_PKG_VERSION=1.10.10"}),
                               kPayload);
    EXPECT_EQ(r.exit_code, 0) << shown << ": " << r.err;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_NE(r.out.find(c.usage), std::string::npos) << shown << ":\n" << r.out;
    EXPECT_FALSE(root.exists("home")) << shown << " wrote into the home";
  }
}

// What a person gets wrong about help and --session: one line, status 1.
TEST(vesk_cli, help_and_session_mistakes_exit_1_with_one_line) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"help", "bogus"}, "vesk: unknown command 'bogus'; see `vesk --help`\n"},
      {{"status", "--session"},
       "vesk status: --session needs a value: the session ID (the name of the host's transcript "
       "file); see `vesk status --help`\n"},
      {{"status", "--session", "--bogus"},
       "vesk status: --session needs a value: the session ID (the name of the host's transcript "
       "file); see `vesk status --help`\n"},
  };
  for (const Case& c : cases) {
    TempHome home;
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(argv, home_env(home));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

// A host may run any of these as a Stop hook (an older one drops the
// arguments): none may exit 2, which would block the user's turn, and each
// says what is wrong in one line that points at the help.
TEST(vesk_cli, command_line_mistakes_exit_1_with_one_line) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string line;
  };
  const Case cases[] = {
      {{"bogus"}, "", "vesk: unknown command 'bogus'; see `vesk --help`\n"},
      {{"bogus", "hook-idle"}, "", "vesk: unknown command 'bogus'; see `vesk --help`\n"},
      {{"--bogus"},
       "",
       "vesk: The following argument was not expected: --bogus; see `vesk --help`\n"},
      {{"status", "extra"},
       "",
       "vesk status: The following argument was not expected: extra; see `vesk status --help`\n"},
  };
  for (const Case& c : cases) {
    TempHome home;
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(argv, home_env(home), c.input);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_FALSE(home.exists("last-seen-version.json"));
  }
}

// A bare vesk: what a host before 2.1.139 starts for the exec form, the
// hook's arguments dropped. With the Stop payload on standard input it is the
// Stop hook, announcing as hook-idle does; with anything else it says in one
// line what it got, exits 1 and writes nothing. A payload that never ends is
// given up as the hook gives it up (3 s), so nothing here waits for long.
TEST(vesk_cli, a_bare_vesk_runs_the_stop_hook_for_a_stop_payload_only) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string error;  // what standard error holds; empty: nothing
  };
  const std::string advice = "vesk runs as the Stop hook (`vesk hook-idle`); see `vesk --help`";
  const Case cases[] = {
      {"the host's Stop payload",
       R"({"session_id":"test-session","cwd":"/w","hook_event_name":"Stop","stop_hook_active":false})",
       0, ""},
      {"the event before the session",
       R"({"hook_event_name":"Stop","last_assistant_message":")" + std::string(100000, 'x') +
           R"(","session_id":"test-session"})",
       0, ""},
      {"nothing", "", 1, "vesk: no command given, and nothing on standard input; " + advice},
      {"another hook's payload",
       R"({"session_id":"test-session","hook_event_name":"SubagentStop"})", 1,
       "vesk: no command given, and the payload on standard input is the host's \"SubagentStop\" "
       "hook, not its Stop hook; " +
           advice},
      {"an event of another case", R"({"session_id":"test-session","hook_event_name":"stop"})", 1,
       "the host's \"stop\" hook"},
      {"an event nested, not the payload's own",
       R"({"session_id":"test-session","x":{"hook_event_name":"Stop"}})", 1,
       "names no hook_event_name"},
      {"an event that is no string", R"({"session_id":"test-session","hook_event_name":1})", 1,
       "names no hook_event_name"},
      {"not JSON", "hello", 1,
       "no Stop-hook payload on standard input (the payload on standard input is not a JSON "
       "object"},
      {"a payload cut short", R"({"session_id":"test-session","hook_event_name":"Stop")", 1,
       "no Stop-hook payload on standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.lay_perch("test-vesk", "test-session");
    home.write("CHANGELOG.md", testing::kSixEntryChangelog);
    home.write("last-seen-version.json", R"({"version":"1.10.9"})");
    const auto r = run_process({VESK_BINARY}, home_env(home), c.input);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    const long long rows =
        testing::count_version_change_rows(home.at("veskery/test-vesk/spool.db"));
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(rows, 1);
      EXPECT_NE(home.read("last-seen-version.json")->find(R"("version":"1.10.10")"),
                std::string::npos);
    } else {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(home.read("last-seen-version.json"), R"({"version":"1.10.9"})");
      EXPECT_FALSE(home.exists("vesk.log"));
    }
  }
}

// Only version-remind, which no host runs as a hook, keeps 2 for a missing
// argument, with its usage and without the parser's class names.
TEST(vesk_cli, version_remind_usage_errors_exit_2) {
  TempHome home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version-remind"}, {"version-remind", "1.0.0", "extra"}}) {
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run_process(argv, home_env(home));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("vesk version-remind: ")) << r.err;
    EXPECT_NE(r.err.find("Usage: vesk version-remind VERSION"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(home.exists("last-seen-version.json"));
}

// Whatever reaches it, the Stop hook exits 0 and prints nothing.
TEST(vesk_cli, hook_idle_never_fails_the_host) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {"emission", {"hook-idle"}, std::string(kPayload)},
      {"empty input", {"hook-idle"}, ""},
      {"binary input", {"hook-idle"}, std::string("\x00\xff\x01\x02", 4)},
      {"not JSON", {"hook-idle"}, "not json"},
      {"deep nesting", {"hook-idle"}, std::string(100000, '[')},
      {"several MiB", {"hook-idle"}, std::string(3 * 1024 * 1024, '{')},
      {"extra arguments", {"hook-idle", "--bogus", "extra", "-x"}, std::string(kPayload)},
      {"after a separator", {"hook-idle", "--", "--help"}, std::string(kPayload)},
  };
  for (const Case& c : cases) {
    TempHome home;
    home.lay_perch("test-vesk", "test-session");
    home.write("CHANGELOG.md", testing::kSixEntryChangelog);
    home.write("last-seen-version.json", R"({"version":"1.10.9"})");
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_process(argv, home_env(home), c.input);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
  }
}

TEST(vesk_cli, hook_idle_emission_lands_in_the_spool_only) {
  TempHome home;
  home.lay_perch("test-vesk", "test-session");
  home.write("CHANGELOG.md", testing::kSixEntryChangelog);
  home.write("last-seen-version.json", R"({"version":"1.10.9"})");
  const auto r = run_process({VESK_BINARY, "hook-idle"}, home_env(home), kPayload);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(blank(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::count_version_change_rows(home.at("veskery/test-vesk/spool.db")), 1);
  EXPECT_NE(home.read("last-seen-version.json")->find("1.10.10"), std::string::npos);
}

// The home's name reaches vesk through the environment and every file call:
// on Windows UTF-16 at both, UTF-8 inside.
TEST(vesk_cli, a_home_named_outside_ascii) {
  TempHome root;
  const std::string rel = "h\xC3\xB6me-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";
  root.write(rel + "/veskery/test-vesk/ready", "");
  root.write(rel + "/veskery/test-vesk/info.json", R"({"session_id":"test-session"})");
  root.write(rel + "/CHANGELOG.md", testing::kSixEntryChangelog);
  root.write(rel + "/last-seen-version.json", R"({"version":"1.10.9"})");
  const std::string home = root.at(rel);
  const auto env = clean_environment(
      {"KVR_HOME=" + home, "CLAUDE_PLUGIN_ROOT=" + home, "KVR_OVERRIDE_PKG_VERSION=1.10.10"});
  const auto r = run_process({VESK_BINARY, "hook-idle"}, env, kPayload);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::count_version_change_rows(root.at(rel + "/veskery/test-vesk/spool.db")), 1);
  EXPECT_NE(root.read(rel + "/last-seen-version.json")->find(R"("version":"1.10.10")"),
            std::string::npos);

  const auto remind = run_process({VESK_BINARY, "version-remind", "1.10.9"}, env);
  EXPECT_EQ(remind.exit_code, 0) << remind.err;
  EXPECT_NE(root.read(rel + "/last-seen-version.json")->find(R"("version":"1.10.9")"),
            std::string::npos);
}

TEST(vesk_cli, hook_idle_reports_a_spool_fault_on_stderr_only) {
  TempHome home;
  home.lay_perch("test-vesk", "test-session");
  home.mkdir("veskery/test-vesk/spool.db");
  home.write("last-seen-version.json", R"({"version":"1.10.9"})");
  const auto r = run_process({VESK_BINARY, "hook-idle"}, home_env(home), kPayload);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(home.read("last-seen-version.json"), R"({"version":"1.10.9"})");
  // The same line goes to the log in the home, where a person can find it.
  const auto log = home.read("vesk.log");
  ASSERT_TRUE(log);
  EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 1) << *log;
  EXPECT_TRUE(log->ends_with(r.err.substr(std::string_view("vesk ").size()))) << *log;
}

// A payload of several MiB is an ordinary turn: the host's last reply.
TEST(vesk_cli, hook_idle_announces_on_a_turn_with_a_long_reply) {
  TempHome home;
  home.lay_perch("test-vesk", "test-session");
  home.write("CHANGELOG.md", testing::kSixEntryChangelog);
  home.write("last-seen-version.json", R"({"version":"1.10.9"})");
  const std::string payload = R"({"cwd":"/w","last_assistant_message":")" +
                              std::string(5 << 20, 'a') +
                              R"(","hook_event_name":"Stop","session_id":"test-session"})";
  const auto r = run_process({VESK_BINARY, "hook-idle"}, home_env(home), payload);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::count_version_change_rows(home.at("veskery/test-vesk/spool.db")), 1);
}

#if !defined(_WIN32)

// Run by hand from a terminal, a bare vesk prints its usage at once and reads
// nothing: the terminal here never sends a byte nor an end, so a vesk that
// read it would give up on the payload and say so instead.
TEST(vesk_cli, a_bare_vesk_at_a_terminal_prints_its_usage) {
  TempHome home;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string pts = ::ptsname(terminal);
  const auto r =
      run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", VESK_BINARY, pts}, home_env(home));
  ::close(terminal);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("vesk [OPTIONS] [SUBCOMMAND]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a Stop-hook payload on standard input"), std::string::npos) << r.out;
  EXPECT_FALSE(home.exists("last-seen-version.json"));
}

#endif

#if !defined(_WIN32)
// The writer that never closes is a FIFO behind a shell's redirection here;
// cli_win32_test.cpp holds the Windows form, an anonymous pipe.
// The writer keeps the pipe open: a closed object is acted on without
// waiting for the end of input, and an unfinished one is given up on after a
// bounded wait. Either way the run ends with 0 and prints nothing.
TEST(vesk_cli, hook_idle_does_not_wait_for_a_writer_that_never_closes) {
  struct Case {
    std::string payload;
    long long rows;
  };
  const Case cases[] = {{std::string(kPayload), 1}, {R"({"session_id":"test-session")", 0}};
  for (const Case& c : cases) {
    TempHome home;
    home.lay_perch("test-vesk", "test-session");
    home.write("last-seen-version.json", R"({"version":"1.10.9"})");
    const std::string fifo = home.at("stdin.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: the open does not wait for a reader, and the pipe never
    // sees its end while the test holds it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, c.payload.data(), c.payload.size()),
              static_cast<ssize_t>(c.payload.size()));
    const auto r = run_process(
        {"/bin/sh", "-c", "exec \"$0\" hook-idle < \"$1\"", VESK_BINARY, fifo}, home_env(home));
    ::close(writer);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::count_version_change_rows(home.at("veskery/test-vesk/spool.db")), c.rows)
        << c.payload;
    if (c.rows == 0) {
      EXPECT_NE(r.err.find("gave up"), std::string::npos) << r.err;
    }
  }
}

#endif

// The echo commune is a real detached child: it runs when the turn announced
// nothing, and never on the run that emitted the block.
TEST(vesk_cli, echo_commune_follows_a_quiet_turn_but_never_an_emission) {
  TempHome home;
  home.lay_perch("test-live", "test-session-live", "live");
  home.lay_perch("test-live-psyche", "test-session-psyche", "psyche");
  home.write("CHANGELOG.md", testing::kSixEntryChangelog);
  home.write("last-seen-version.json", R"({"version":"1.10.9"})");
  const std::string marker = home.at("veskery/test-live-psyche/.more-done");
  constexpr std::string_view live = R"({"session_id":"test-session-live"})";

  const auto emitted = run_process({VESK_BINARY, "hook-idle"}, home_env(home), live);
  EXPECT_EQ(emitted.exit_code, 0);
  EXPECT_EQ(testing::count_version_change_rows(home.at("veskery/test-live/spool.db")), 1);
  // Had the emitting run started a commune, it would have left its mark by
  // now; the run below shows the same set-up does produce one.
  EXPECT_FALSE(testing::wait_for_path(marker, 500)) << "echo commune ran after an emission";

  const auto guarded =
      run_process({VESK_BINARY, "hook-idle"}, home_env(home, {"VESK_ECHO_COMMUNE=1"}), live);
  EXPECT_EQ(guarded.exit_code, 0);
  EXPECT_FALSE(testing::wait_for_path(marker, 300)) << "the guard must keep the hook quiet";

  const auto quiet = run_process({VESK_BINARY, "hook-idle"}, home_env(home), live);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_TRUE(quiet.out.empty());
  EXPECT_TRUE(testing::wait_for_path(marker, 10000)) << "no echo commune after a quiet turn";
}

// A live perch named like an option is still the perch: the commune gets it
// after "--", where neither help nor an option parser can take it.
TEST(vesk_cli, echo_commune_of_a_perch_named_like_an_option) {
  for (const std::string id : {"--help", "-rf"}) {
    TempHome home;
    home.lay_perch(id, "test-session-live", "live");
    home.mkdir("veskery/" + id + "-psyche");
    home.write("last-seen-version.json", R"({"version":"1.10.10"})");
    const auto quiet = run_process({VESK_BINARY, "hook-idle"}, home_env(home),
                                   R"({"session_id":"test-session-live"})");
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(testing::wait_for_path(home.at("veskery/" + id + "-psyche/.more-done"), 10000))
        << id;
  }
}

TEST(vesk_cli, echo_commune_marks_only_an_existing_psyche_sibling) {
  TempHome home;
  home.mkdir("veskery/p-psyche");
  EXPECT_EQ(run_process({VESK_BINARY, "echo-commune", "p"}, home_env(home)).exit_code, 0);
  EXPECT_TRUE(home.exists("veskery/p-psyche/.more-done"));
  EXPECT_EQ(run_process({VESK_BINARY, "echo-commune", "q"}, home_env(home)).exit_code, 0);
  EXPECT_FALSE(home.exists("veskery/q-psyche"));
  EXPECT_EQ(run_process({VESK_BINARY, "echo-commune", "../x"}, home_env(home)).exit_code, 1);
}

}  // namespace
}  // namespace vesk
