#include "tests/host/plugin_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <utility>

#include "suite/fixtures/files.h"

#ifndef VESK_TEST_MARKET
#error "VESK_TEST_MARKET must name the marketplace tree the build assembled"
#endif
#ifndef VESK_PLATFORM_TABLE
#error "VESK_PLATFORM_TABLE must name scripts/platforms.txt"
#endif

namespace host {

namespace fs = std::filesystem;

fs::path market() {
  const char* tree = std::getenv("VESK_PLUGIN_TREE");
  return (tree != nullptr && *tree != '\0') ? fs::path(tree) : fs::path(VESK_TEST_MARKET);
}

fs::path plugin() {
  return market() / "plugins" / "kvr";
}

bool is_release_tree() {
  const char* tree = std::getenv("VESK_PLUGIN_TREE");
  return tree != nullptr && *tree != '\0';
}

const std::vector<Platform>& platforms() {
  static const std::vector<Platform> table = [] {
    std::vector<Platform> rows;
    const auto text = suite::read_file(VESK_PLATFORM_TABLE);
    EXPECT_TRUE(text) << "cannot read " << VESK_PLATFORM_TABLE;
    std::istringstream lines(text.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      std::istringstream words(line);
      Platform p;
      std::string toolchain;
      words >> p.name >> toolchain >> p.shipped;
      EXPECT_FALSE(p.shipped.empty()) << line;
      rows.push_back(std::move(p));
    }
    EXPECT_FALSE(rows.empty()) << VESK_PLATFORM_TABLE;
    return rows;
  }();
  return table;
}

fs::path binary_of(const fs::path& plugin_dir, std::string_view platform) {
  const fs::path binary = plugin_dir / "libexec" / shipped_name(platform);
  std::error_code error;
  return fs::exists(binary, error) ? binary : fs::path();
}

std::string shipped_name(std::string_view platform) {
  for (const Platform& p : platforms()) {
    if (p.name == platform) return p.shipped;
  }
  ADD_FAILURE() << "no platform " << platform << " in " << VESK_PLATFORM_TABLE;
  return "vesk-" + std::string(platform);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  // fs::copy_file gives the copy the permissions of the original.
  fs::copy(from, to, fs::copy_options::recursive);
}

nlohmann::json read_json(const fs::path& path) {
  const auto text = suite::read_file(path);
  EXPECT_TRUE(text) << path;
  return nlohmann::json::parse(text.value_or("{}"), nullptr, false);
}

std::vector<CommandHook> stop_hooks(const nlohmann::json& declaration) {
  std::vector<CommandHook> hooks;
  for (const auto& matcher : declaration.at("hooks").at("Stop")) {
    for (const auto& hook : matcher.at("hooks")) {
      if (hook.at("type") != "command") continue;
      CommandHook h{hook.at("command").get<std::string>(), std::nullopt};
      if (hook.contains("args")) h.args = hook.at("args").get<std::vector<std::string>>();
      hooks.push_back(std::move(h));
    }
  }
  return hooks;
}

std::vector<CommandHook> stop_hooks_of(const fs::path& plugin_dir) {
  const auto hooks = stop_hooks(read_json(plugin_dir / "hooks" / "hooks.json"));
  EXPECT_FALSE(hooks.empty()) << "no Stop command hook in " << plugin_dir;
  return hooks;
}

std::string substituted(std::string text, const std::string& root) {
  for (size_t at = 0; (at = text.find(kPlaceholder, at)) != std::string::npos; at += root.size()) {
    text.replace(at, kPlaceholder.size(), root);
  }
  return text;
}

std::string host_payload(size_t reply_bytes, std::string_view session) {
  std::string reply = "Done. I changed \"src/main.cpp\" and ran the tests:\n\n```\nok\n```\n";
  while (reply.size() < reply_bytes)
    reply += "All 42 tests pass; caf\u00e9 \\ {braces} [brackets]\n";
  nlohmann::ordered_json p;
  p["session_id"] = session;
  p["transcript_path"] = "/home/u/.claude/projects/w/" + std::string(session) + ".jsonl";
  p["cwd"] = "/home/u/w";
  p["prompt_id"] = "61f4e35e-7a2b-4c1d-8e9f-0a1b2c3d4e5f";
  p["permission_mode"] = "default";
  p["effort"] = {{"level", "medium"}};
  p["model"] = "model-x";
  p["context_window"] = {{"context_window_size", 1000000}};
  p["hook_event_name"] = "Stop";
  p["stop_hook_active"] = false;
  p["last_assistant_message"] = reply;
  p["background_tasks"] = nlohmann::json::array();
  p["session_crons"] = nlohmann::json::array();
  // The session after the long reply too, where a reader that stops early
  // would miss it.
  nlohmann::ordered_json late;
  for (const auto& [key, value] : p.items()) {
    if (key != "session_id") late[key] = value;
  }
  late["session_id"] = session;
  return reply_bytes > 1000 ? late.dump() : p.dump();
}

const char* name_of(Route route) {
  return route == Route::kExecForm ? "host 2.1.139 or later" : "host before 2.1.139";
}

std::expected<suite::ProcessResult, std::string> run_hook(const CommandHook& hook, Route route,
                                                          const fs::path& root,
                                                          std::vector<std::string> environment,
                                                          std::string payload) {
  suite::ProcessRequest request;
  const std::string r = root.string();
  if (route == Route::kExecForm && hook.args) {
    request.program = substituted(hook.command, r);
    for (const auto& a : *hook.args) request.arguments.push_back(substituted(a, r));
  } else {
    request.program = "/bin/sh";
    request.arguments = {"-c",
                         route == Route::kExecForm ? hook.command : substituted(hook.command, r)};
  }
  environment.push_back("CLAUDE_PLUGIN_ROOT=" + r);
  request.environment = std::move(environment);
  request.input = std::move(payload);
  return suite::run_process(request);
}

suite::ProcessResult run_shell_hook(const std::string& command, const fs::path& root,
                                    std::vector<std::string> environment, std::string payload) {
  suite::ProcessRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", substituted(command, root.string())};
  environment.push_back("CLAUDE_PLUGIN_ROOT=" + root.string());
  request.environment = std::move(environment);
  request.input = std::move(payload);
  auto result = suite::run_process(request);
  EXPECT_TRUE(result) << result.error();
  if (result) return std::move(*result);
  return suite::ProcessResult{suite::ExitStatus::exited(-1), "", result.error(), 0};
}

size_t line_count(std::string_view text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace host
