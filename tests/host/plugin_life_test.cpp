// The plugin's whole life as the host lives it: installed into the host's
// cache, one directory per version, keeping modes; its Stop command run as the
// host runs it, with CLAUDE_PLUGIN_ROOT the versioned directory; an update
// installed beside the old version while a session still runs on the old root;
// the old version removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/driver/spool.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"
#include "suite/fixtures/sentinel.h"
#include "tests/host/plugin_tree.h"

#ifndef VESK_OLDER_BINARY
#error "VESK_OLDER_BINARY must name the vesk built with the older version"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOlder = VESK_OLDER_VERSION;
constexpr std::string_view kNewer = VESK_PROJECT_VERSION;

// Release A, the one before: the assembled plugin with the older vesk, its
// manifest's version and a changelog whose newest entry is A.
void make_release_a(const fs::path& staging) {
  host::copy_tree(host::plugin(), staging);
  const fs::path binary = host::binary_of(staging, VESK_PLATFORM);
  ASSERT_FALSE(binary.empty());
  fs::remove(binary);
  fs::copy_file(VESK_OLDER_BINARY, staging / "libexec" / host::shipped_name(VESK_PLATFORM));
  auto manifest = host::read_json(staging / ".claude-plugin" / "plugin.json");
  manifest["version"] = kOlder;
  ASSERT_TRUE(suite::write_file(staging / ".claude-plugin" / "plugin.json", manifest.dump(2)));
  ASSERT_TRUE(suite::write_file(
      staging / "CHANGELOG.md",
      "# Changelog\n\n## [" + std::string(kOlder) + "] - 2026-12-01\n\n- The release before.\n"));
}

struct Host {
  Host() : sandbox(*suite::SandboxHome::create()) {
    cache = sandbox.path() / ".claude" / "plugins" / "cache" / "vesk" / "kvr";
    home = sandbox.path() / ".kvr";
    const fs::path perch = home / "veskery" / "work";
    fs::create_directories(perch);
    EXPECT_TRUE(suite::write_file(perch / "ready", ""));
    EXPECT_TRUE(suite::write_file(
        perch / "info.json",
        nlohmann::json{{"session_id", host::kSession}, {"mode", "listen"}}.dump()));
  }

  // /plugin install or update: the version's own directory, modes kept.
  fs::path install(const fs::path& plugin_dir) {
    const std::string version =
        host::read_json(plugin_dir / ".claude-plugin" / "plugin.json").at("version");
    const fs::path root = cache / version;
    fs::create_directories(cache);
    host::copy_tree(plugin_dir, root);
    return root;
  }

  // One turn's end of a session running on the given root.
  void turn(const fs::path& root) const {
    for (const auto& hook : host::stop_hooks_of(root)) {
      const auto r =
          host::run_hook(hook, host::Route::kExecForm, root,
                         {"PATH=/usr/bin:/bin", "HOME=" + sandbox.path().string(), "USER=jane"},
                         host::host_payload(4096));
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status.code(), 0) << r->status.describe() << "\nstderr: " << r->error_output;
      EXPECT_EQ(r->output, "");
      EXPECT_EQ(r->error_output, "");
    }
  }

  int64_t rows() const { return suite::count_version_change_rows(home, "work"); }
  std::string sentinel_version() const {
    const auto text = suite::read_sentinel(home);
    if (!text) return "<none>";
    return nlohmann::json::parse(*text, nullptr, false).value("version", "<no version>");
  }

  suite::SandboxHome sandbox;
  fs::path cache;
  fs::path home;
};

// The first heading of a changelog, "## [VERSION] - DATE": its date.
std::string newest_date(const fs::path& changelog) {
  const std::string text = suite::read_file(changelog).value_or("");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(\n## \[[^\]]+\] - (\d{4}-\d{2}-\d{2}))")))
      << changelog;
  return m.size() > 1 ? m[1].str() : "";
}

TEST(plugin_life, install_update_and_removal_as_the_host_does_them) {
  Host h;
  const auto staging = *suite::SandboxHome::create();
  make_release_a(staging.path() / "a");

  // 1-2. First install of A: the sentinel records A, nothing is announced.
  const fs::path a = h.install(staging.path() / "a");
  EXPECT_EQ(a.filename(), kOlder);
  h.turn(a);
  EXPECT_EQ(h.sentinel_version(), kOlder);
  EXPECT_EQ(h.rows(), 0);
  h.turn(a);
  EXPECT_EQ(h.rows(), 0);

  // 3. Update to B beside A; a turn on B's root announces once, with the step
  // count and dates of B's changelog.
  const fs::path b = h.install(host::plugin());
  EXPECT_EQ(b.filename(), kNewer);
  ASSERT_TRUE(fs::exists(a));
  h.turn(b);
  EXPECT_EQ(h.rows(), 1);
  EXPECT_EQ(h.sentinel_version(), kNewer);
  const std::string body = suite::latest_version_change_body(h.home, "work").value_or("");
  EXPECT_NE(body.find("<old>" + std::string(kOlder) + "</old>"), std::string::npos) << body;
  EXPECT_NE(body.find("<new>" + std::string(kNewer) + "</new>"), std::string::npos) << body;
  EXPECT_NE(body.find("<step_count>1</step_count>"), std::string::npos) << body;
  // A's changelog dates A 2026-12-01; B's does not list A at all.
  EXPECT_NE(body.find("<old_date>date unknown</old_date>"), std::string::npos) << body;
  EXPECT_NE(body.find("<new_date>" + newest_date(b / "CHANGELOG.md") + "</new_date>"),
            std::string::npos)
      << body;

  // 4. A session still on A's root: its older vesk leaves the newer sentinel
  // alone and queues nothing.
  h.turn(a);
  h.turn(a);
  EXPECT_EQ(h.rows(), 1);
  EXPECT_EQ(h.sentinel_version(), kNewer);

  // 5. A removed: further turns on B add nothing.
  fs::remove_all(a);
  h.turn(b);
  h.turn(b);
  EXPECT_EQ(h.rows(), 1);
  EXPECT_EQ(h.sentinel_version(), kNewer);
}

}  // namespace
