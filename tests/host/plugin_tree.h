#pragma once

// What the host-emulation tests share: the marketplace tree under test, an
// installation of its plugin as the host lays it out, and the Stop hook run the
// way the host runs it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/driver/subprocess.h"

namespace host {

inline constexpr std::string_view kSession = "4a84538e-1f0c-4d3e-9a7b-2c5d6e7f8091";
inline constexpr std::string_view kPlaceholder = "${CLAUDE_PLUGIN_ROOT}";

// The marketplace tree: $VESK_PLUGIN_TREE when set (`make plugin` points it at
// the release tree), else the one this build assembled from its own vesk.
std::filesystem::path market();
// The plugin inside it.
std::filesystem::path plugin();
// Whether the tree is the release one, which must hold every platform.
bool is_release_tree();

// One line of scripts/platforms.txt: a platform and its binary's fixed name
// inside libexec/.
struct Platform {
  std::string name;     // "linux-x86_64"
  std::string shipped;  // "vesk-linux-x86_64", "vesk.exe"
};
// Every platform of the table, in its order.
const std::vector<Platform>& platforms();

// The binary of one platform in a plugin directory, by its fixed name;
// empty when there is none.
std::filesystem::path binary_of(const std::filesystem::path& plugin_dir, std::string_view platform);
// That fixed name, from the table; the release files in dist/ carry the
// version as well.
std::string shipped_name(std::string_view platform);

// Copies a directory tree, keeping each file's mode, as the host's install does.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

nlohmann::json read_json(const std::filesystem::path& path);

struct CommandHook {
  std::string command;
  std::optional<std::vector<std::string>> args;
};
// Every command hook of the Stop event, in file order.
std::vector<CommandHook> stop_hooks(const nlohmann::json& declaration);
// The Stop hooks of an installed plugin's hooks/hooks.json.
std::vector<CommandHook> stop_hooks_of(const std::filesystem::path& plugin_dir);

// ${CLAUDE_PLUGIN_ROOT} replaced as text, the way the host does it.
std::string substituted(std::string text, const std::string& root);

// A payload of the host's shape: one line of compact JSON, members in the
// host's order; with a reply of at least reply_bytes.
std::string host_payload(size_t reply_bytes = 200, std::string_view session = kSession);

// How a host starts a Stop entry.
enum class Route {
  // Host 2.1.139 and later: an entry with `args` is spawned directly, no
  // shell, each element's placeholder replaced by the root; one without runs
  // under /bin/sh -c, which expands the exported CLAUDE_PLUGIN_ROOT itself.
  kExecForm,
  // Older hosts: `args` dropped without a word, `command` alone under
  // /bin/sh -c with the placeholder replaced as text, unquoted.
  kDropsArgs,
};
const char* name_of(Route route);

// One Stop entry run as the host of that route runs it, CLAUDE_PLUGIN_ROOT
// exported (environment: the whole "NAME=value" block but the root). The
// error is the host's "could not start" (a spawn that failed).
std::expected<suite::ProcessResult, std::string> run_hook(const CommandHook& hook, Route route,
                                                          const std::filesystem::path& root,
                                                          std::vector<std::string> environment,
                                                          std::string payload);

// A shell-form Stop command run as the host runs it: /bin/sh -c with the root
// substituted as text and CLAUDE_PLUGIN_ROOT exported, in the given
// environment (whole "NAME=value" block, the root added).
suite::ProcessResult run_shell_hook(const std::string& command, const std::filesystem::path& root,
                                    std::vector<std::string> environment, std::string payload);

// Standard error's lines.
size_t line_count(std::string_view text);

}  // namespace host
