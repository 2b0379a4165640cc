// The shipped hook declaration, run the way each host runs a Stop hook: from
// 2.1.139 the exec form, an entry's `command` spawned with its `args`, no
// shell; before, `args` dropped without a word and `command` alone under
// /bin/sh -c, the root replaced as text, unquoted. On Linux the kernel runs
// the launcher either way. The plugin is the assembled tree, installed under a
// plugin root of its own; the payload has the host's shape, once small and
// once with a 5 MiB last reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/driver/spool.h"
#include "suite/driver/subprocess.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"
#include "suite/fixtures/sentinel.h"
#include "tests/host/plugin_tree.h"

namespace {

namespace fs = std::filesystem;
using host::CommandHook;
using host::kPlaceholder;
using host::kSession;

using host::Route;

// The assembled plugin installed under a root of the given name, and a
// product home where an upgrade from 1.10.9 to 1.10.10 waits for the session's
// perch.
struct Installation {
  explicit Installation(std::string_view root_name) : sandbox(*suite::SandboxHome::create()) {
    root = sandbox.path() / std::string(root_name);
    home = sandbox.path() / "kvr home";
    host::copy_tree(host::plugin(), root);
    EXPECT_TRUE(suite::write_changelog(root));
    const fs::path perch = home / "veskery" / "self";
    fs::create_directories(perch);
    EXPECT_TRUE(suite::write_file(perch / "ready", ""));
    EXPECT_TRUE(suite::write_file(
        perch / "info.json", nlohmann::json{{"session_id", kSession}, {"mode", "listen"}}.dump()));
    EXPECT_TRUE(suite::write_sentinel(home, "1.10.9"));
  }

  std::expected<suite::ProcessResult, std::string> run(const CommandHook& hook, Route route,
                                                       std::string payload) const {
    return host::run_hook(hook, route, root,
                          {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                           "KVR_HOME=" + home.string(), "KVR_OVERRIDE_PKG_VERSION=1.10.10"},
                          std::move(payload));
  }

  int64_t rows() const { return suite::count_version_change_rows(home, "self"); }
  std::string sentinel() const {
    return suite::read_file(home / "last-seen-version.json").value_or("<none>");
  }

  suite::SandboxHome sandbox;
  fs::path root;
  fs::path home;
};

std::vector<CommandHook> shipped_hooks() {
  return host::stop_hooks_of(host::plugin());
}

enum class Outcome {
  kAnnounces,   // exit 0, nothing on either stream, one row, the sentinel moved on
  kShellFails,  // the host's shell cannot parse or find the command: nothing of
                // the plugin ran, nothing queued, the sentinel untouched, so
                // the next turn that runs announces
};

struct Scenario {
  Route route;
  const char* root_name;
  size_t reply_bytes;
  Outcome outcome;
  std::optional<int> status;  // the shell's, for kShellFails
};

// The shipped declaration on every host: from 2.1.139 the kernel runs the
// launcher with `hook-idle`; before, it runs the launcher bare, and vesk takes
// the Stop payload on standard input for the hook's. An older host's unquoted
// text breaks on a root with a blank (the shell finds no program: 127) and on
// one with a lone quote (a syntax error: the shell's 2, which blocks the turn
// before anything of the plugin runs); `vesk status` warns of such a root.
TEST(host_emulation, the_shipped_stop_hook_on_every_host) {
  const Scenario scenarios[] = {
      {Route::kExecForm, "KVR plugin's root", 200, Outcome::kAnnounces, 0},
      {Route::kExecForm, "KVR plugin's root", 5 << 20, Outcome::kAnnounces, 0},
      {Route::kExecForm, "kvr \"$HOME\" `x`", 200, Outcome::kAnnounces, 0},
      {Route::kDropsArgs, "kvr-plugin-root", 200, Outcome::kAnnounces, 0},
      {Route::kDropsArgs, "kvr-plugin-root", 5 << 20, Outcome::kAnnounces, 0},
      {Route::kDropsArgs, "KVR plugin root", 200, Outcome::kShellFails, 127},
      {Route::kDropsArgs, "KVR plugin's root", 200, Outcome::kShellFails, 2},
  };
  for (const CommandHook& hook : shipped_hooks()) {
    for (const Scenario& s : scenarios) {
      SCOPED_TRACE(::testing::Message()
                   << host::name_of(s.route) << ", root \"" << s.root_name << "\", "
                   << s.reply_bytes << "-byte reply, command " << hook.command);
      const Installation inst(s.root_name);
      const auto r = inst.run(hook, s.route, host::host_payload(s.reply_bytes));
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status.code(), s.status)
          << r->status.describe() << "\nstderr: " << r->error_output;
      EXPECT_EQ(r->output, "");
      if (s.outcome == Outcome::kAnnounces) {
        EXPECT_EQ(r->error_output, "");
        EXPECT_EQ(inst.rows(), 1);
        EXPECT_NE(inst.sentinel().find(R"("version":"1.10.10")"), std::string::npos)
            << inst.sentinel();
      } else {
        EXPECT_EQ(host::line_count(r->error_output), 1u) << r->error_output;
        EXPECT_EQ(inst.rows(), 0);
        EXPECT_NE(inst.sentinel().find(R"("version":"1.10.9")"), std::string::npos)
            << inst.sentinel();
      }
    }
  }
}

// The declaration needs no shell where the host can do without one: one exec
// form entry whose program is the launcher, with no extension, so that on
// Windows the host's lookup of a path with a slash finds libexec/vesk.exe
// beside it.
TEST(host_emulation, the_stop_entry_is_the_exec_form_of_the_launcher) {
  const auto hooks = shipped_hooks();
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].command, std::string(kPlaceholder) + "/libexec/vesk");
  ASSERT_TRUE(hooks[0].args);
  EXPECT_EQ(*hooks[0].args, std::vector<std::string>{"hook-idle"});
  EXPECT_EQ(host::shipped_name("windows-x86_64"), "vesk.exe");
}

}  // namespace
