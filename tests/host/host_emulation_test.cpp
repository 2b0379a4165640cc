// The shipped hook declaration, run the way the host runs a Stop hook:
// ${CLAUDE_PLUGIN_ROOT} substituted as text and also exported; an entry with
// `args` started directly (exec form, from host 2.1.139); one without under
// /bin/sh -c; and an older host, which drops `args` without a word and runs
// `command` alone under /bin/sh -c. The plugin is the assembled tree, installed
// under a plugin root of its own; the payload has the host's shape, once small
// and once with a 5 MiB last reply.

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

#ifndef VESK_PLATFORM
#error "VESK_PLATFORM must name the platform of this build"
#endif

namespace {

namespace fs = std::filesystem;
using host::CommandHook;
using host::kPlaceholder;
using host::kSession;

enum class Host {
  kCurrent,  // exec form where an entry has args, /bin/sh -c where it has none
  kOlder,    // args dropped: /bin/sh -c on `command` alone
};

const char* name_of(Host host) {
  return host == Host::kCurrent ? "current host" : "older host";
}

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

  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "KVR_HOME=" + home.string(),
            "CLAUDE_PLUGIN_ROOT=" + root.string(), "KVR_OVERRIDE_PKG_VERSION=1.10.10"};
  }

  suite::ProcessResult run(const CommandHook& hook, Host host, std::string payload) const {
    suite::ProcessRequest request;
    const std::string r = root.string();
    if (host == Host::kCurrent && hook.args) {
      request.program = host::substituted(hook.command, r);
      for (const auto& a : *hook.args) request.arguments.push_back(host::substituted(a, r));
    } else {
      request.program = "/bin/sh";
      request.arguments = {"-c", host::substituted(hook.command, r)};
    }
    request.environment = environment();
    request.input = std::move(payload);
    auto result = suite::run_process(request);
    EXPECT_TRUE(result) << result.error();
    return std::move(*result);
  }

  suite::SandboxHome sandbox;
  fs::path root;
  fs::path home;
};

std::vector<CommandHook> shipped_hooks() {
  return host::stop_hooks_of(host::plugin());
}

struct Scenario {
  Host host;
  const char* root_name;
  size_t reply_bytes;
};

// The shipped declaration announces the upgrade on every host: exit 0,
// nothing on standard output, exactly one row, the sentinel moved on.
TEST(host_emulation, the_shipped_stop_hook_announces_on_every_host) {
  const Scenario scenarios[] = {
      {Host::kCurrent, "KVR plugin's root", 200},
      {Host::kCurrent, "KVR plugin's root", 5 << 20},
      {Host::kOlder, "kvr-plugin-root", 200},
      {Host::kOlder, "kvr-plugin-root", 5 << 20},
      // Quoted in the command, a root with a blank and a quote works on an
      // older host too.
      {Host::kOlder, "KVR plugin's root", 5 << 20},
  };
  for (const CommandHook& hook : shipped_hooks()) {
    for (const Scenario& s : scenarios) {
      SCOPED_TRACE(::testing::Message()
                   << name_of(s.host) << ", root \"" << s.root_name << "\", " << s.reply_bytes
                   << "-byte reply, command " << hook.command);
      const Installation inst(s.root_name);
      const auto r = inst.run(hook, s.host, host::host_payload(s.reply_bytes));
      EXPECT_EQ(r.status.code(), 0) << r.status.describe() << "\nstderr: " << r.error_output;
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.error_output, "");
      EXPECT_EQ(suite::count_version_change_rows(inst.home, "self"), 1);
      const auto sentinel = suite::read_file(inst.home / "last-seen-version.json");
      EXPECT_NE(sentinel.value_or("").find(R"("version":"1.10.10")"), std::string::npos)
          << sentinel.value_or("<none>");
    }
  }
}

// Exec form, as the README once showed it, seen through the same emulation:
// the current host announces, while an older host starts a bare vesk, which
// must neither block the turn (exit 2) nor wait for input, and queues nothing.
// This is why the shipped file uses the shell form.
TEST(host_emulation, exec_form_needs_a_current_host) {
  const std::string binary = host::binary_of(host::plugin(), VESK_PLATFORM).filename().string();
  ASSERT_FALSE(binary.empty()) << "no " << VESK_PLATFORM << " binary in " << host::plugin();
  const CommandHook exec_form{std::string(kPlaceholder) + "/libexec/" + binary,
                              std::vector<std::string>{"hook-idle"}};
  {
    const Installation inst("KVR plugin's root");
    const auto r = inst.run(exec_form, Host::kCurrent, host::host_payload(200));
    EXPECT_EQ(r.status.code(), 0) << r.error_output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(suite::count_version_change_rows(inst.home, "self"), 1);
  }
  {
    const Installation inst("kvr-plugin-root");
    const auto r = inst.run(exec_form, Host::kOlder, host::host_payload(200));
    EXPECT_EQ(r.status.code(), 1) << r.status.describe();
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(
        r.error_output,
        "vesk: no command given; a Stop hook must run `vesk hook-idle` (see `vesk --help`)\n");
    EXPECT_EQ(suite::count_version_change_rows(inst.home, "self"), 0);
  }
}

}  // namespace
