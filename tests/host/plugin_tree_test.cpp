// The marketplace tree that `make plugin` writes: everything the host, its
// validator and its public catalog ask of a plugin, and one version throughout.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/driver/subprocess.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"
#include "suite/fixtures/sentinel.h"
#include "tests/host/plugin_tree.h"
#include "vesk/changelog.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersion = VESK_PROJECT_VERSION;

std::string read(const fs::path& path) {
  const auto text = suite::read_file(path);
  EXPECT_TRUE(text) << "cannot read " << path;
  return text.value_or("");
}

size_t word_count(const std::string& text) {
  std::istringstream in(text);
  size_t words = 0;
  for (std::string w; in >> w;) ++words;
  return words;
}

// The names of the binaries that SHA256SUMS lists.
std::vector<std::string> listed_binaries(const fs::path& plugin_dir) {
  std::vector<std::string> names;
  std::istringstream sums(read(plugin_dir / "libexec" / "SHA256SUMS"));
  for (std::string line; std::getline(sums, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex("[0-9a-f]{64}  (vesk[-.]\\S+)"))) << line;
    if (m.size() > 1) names.push_back(m[1].str());
  }
  return names;
}

TEST(plugin_tree, holds_what_the_host_its_validator_and_the_catalog_ask) {
  const fs::path kvr = host::plugin();
  const auto manifest = host::read_json(kvr / ".claude-plugin" / "plugin.json");
  EXPECT_EQ(manifest.value("name", ""), "kvr");
  EXPECT_FALSE(manifest.value("description", "").empty());
  ASSERT_TRUE(manifest.contains("author")) << manifest.dump();
  EXPECT_FALSE(manifest["author"].value("name", "").empty());
  // No address is published rather than a made-up one.
  EXPECT_FALSE(manifest["author"].contains("email")) << manifest.dump();
  EXPECT_EQ(manifest.value("license", ""), "MIT");
  EXPECT_FALSE(manifest.value("keywords", nlohmann::json::array()).empty());
  // A 2.0 host refuses to install a plugin whose manifest holds a key it does
  // not know (it refused "network"): only these.
  for (const auto& [key, value] : manifest.items()) {
    EXPECT_TRUE(key == "name" || key == "version" || key == "description" || key == "author" ||
                key == "license" || key == "keywords")
        << "manifest key " << key << " is unknown to older hosts";
  }

  const auto market = host::read_json(host::market() / ".claude-plugin" / "marketplace.json");
  EXPECT_FALSE(market.value("name", "").empty());
  EXPECT_FALSE(market.value("owner", nlohmann::json::object()).value("name", "").empty());
  EXPECT_FALSE(market.value("description", "").empty());
  ASSERT_EQ(market.value("plugins", nlohmann::json::array()).size(), 1u) << market.dump();
  const auto& entry = market["plugins"][0];
  EXPECT_EQ(entry.value("name", ""), "kvr");
  EXPECT_EQ(entry.value("source", ""), "./plugins/kvr");
  EXPECT_EQ(entry.value("description", ""), manifest.value("description", "-"));

  const std::string readme = read(kvr / "README.md");
  EXPECT_GE(word_count(readme), 40u);
  EXPECT_NE(readme.find("vesk status"), std::string::npos);
  EXPECT_NE(read(kvr / "LICENSE").find("MIT License"), std::string::npos);
  EXPECT_NE(read(kvr / ".gitattributes").find("eol=lf"), std::string::npos);
  EXPECT_FALSE(read(kvr / "CHANGELOG.md").empty());
  EXPECT_FALSE(host::stop_hooks_of(kvr).empty());
  // The catalog refuses executables under bin/.
  EXPECT_FALSE(fs::exists(kvr / "bin"));

  const auto names = listed_binaries(kvr);
  EXPECT_FALSE(names.empty());
  for (const auto& name : names) {
    const auto mode = fs::status(kvr / "libexec" / name).permissions();
    EXPECT_EQ(mode & fs::perms::owner_exec, fs::perms::owner_exec) << name;
  }
  EXPECT_EQ(fs::status(kvr / "libexec" / "vesk").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Fixed names without the version, one per platform of the table.
  std::vector<std::string> fixed_names;
  for (const host::Platform& p : host::platforms()) fixed_names.push_back(p.shipped);
  for (const auto& name : names) {
    EXPECT_NE(std::ranges::find(fixed_names, name), fixed_names.end()) << name;
  }
  if (host::is_release_tree()) {
    for (const std::string& name : fixed_names) {
      EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
    }
  }
  // The host's catalog wants a square PNG of 512 to 2048 pixels under 2 MB.
  const std::string icon = read(kvr / ".claude-plugin" / "icon.png");
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(icon[at])) << 24) | (uint32_t(uint8_t(icon[at + 1])) << 16) |
           (uint32_t(uint8_t(icon[at + 2])) << 8) | uint32_t(uint8_t(icon[at + 3]));
  };
  EXPECT_EQ(be32(16), be32(20)) << "not square";
  EXPECT_GE(be32(16), 512u);
  EXPECT_LE(be32(16), 2048u);
  EXPECT_LT(icon.size(), 2u * 1024 * 1024);
  EXPECT_NE(readme.find("/plugin install kvr --marketplace "), std::string::npos);
  // Nothing beyond what the plugin lists.
  for (const auto& e : fs::recursive_directory_iterator(kvr)) {
    const std::string rel = fs::relative(e.path(), kvr).generic_string();
    const bool known = rel == ".claude-plugin" || rel == ".claude-plugin/plugin.json" ||
                       rel == "hooks" || rel == "hooks/hooks.json" || rel == "CHANGELOG.md" ||
                       rel == "README.md" || rel == "LICENSE" || rel == ".gitattributes" ||
                       rel == ".claude-plugin/icon.png" || rel == "libexec" ||
                       rel == "libexec/vesk" || rel == "libexec/SHA256SUMS" ||
                       std::ranges::find(names, fs::path(rel).filename().string()) != names.end();
    EXPECT_TRUE(known) << "unexpected file in the plugin: " << rel;
  }
}

// One version: the build's, in vesk --version, in what hook-idle records, in
// the manifest and the marketplace entry, and as
// the changelog's newest entry, as vesk reads it.
TEST(plugin_tree, every_version_agrees) {
  const fs::path kvr = host::plugin();
  EXPECT_EQ(host::read_json(kvr / ".claude-plugin" / "plugin.json").value("version", ""), kVersion);
  const auto market = host::read_json(host::market() / ".claude-plugin" / "marketplace.json");
  EXPECT_EQ(market.value("plugins", nlohmann::json::array()).at(0).value("version", ""), kVersion);

  const auto entries = vesk::parse_changelog(read(kvr / "CHANGELOG.md"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().version, kVersion);
  EXPECT_FALSE(entries.front().date.empty());

  const auto sandbox = *suite::SandboxHome::create();
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "KVR_HOME=" + sandbox.path().string()};
  const auto said =
      host::run_shell_hook("sh \"${CLAUDE_PLUGIN_ROOT}/libexec/vesk\" --version", kvr, env, "");
  // The host starts the launcher itself: it keeps its exec bit and its LF.
  EXPECT_EQ(read(kvr / "libexec" / "vesk").find('\r'), std::string::npos);
  EXPECT_TRUE(read(kvr / "libexec" / "vesk").starts_with("#!/bin/sh\n"));
  EXPECT_EQ(said.output, "vesk " + std::string(kVersion) + "\n") << said.error_output;
  // The package version hook-idle compares is the one a first install records.
  for (const auto& hook : host::stop_hooks_of(kvr)) {
    const auto r = host::run_hook(hook, host::Route::kExecForm, kvr, env, host::host_payload());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.code(), 0) << r->error_output;
  }
  const auto sentinel = suite::read_sentinel(sandbox.path()).value_or("{}");
  EXPECT_EQ(nlohmann::json::parse(sentinel, nullptr, false).value("version", ""), kVersion)
      << sentinel;
}

}  // namespace
