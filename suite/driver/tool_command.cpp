/*
 * Finds the tool's executable and builds up a run of it. A ToolCommand records arguments, input
 * and environment changes; nothing starts until run(), which lays the changes over the process
 * environment as it is at that moment and hands the whole block to run_process. tool_command wraps
 * the first candidate that is a regular file, and hook_idle_command adds a fixed argument and set
 * of variables to such a command.
 */
#include "suite/driver/tool_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "suite/driver/text.h"

#ifndef VESK_TOOL_BUILD_PATH
#error "VESK_TOOL_BUILD_PATH must name the path where the build puts the tool"
#endif

namespace suite {
namespace {

// Windows keeps per-drive directories in entries such as "=C:=C:\\dir", whose
// name starts with the "=".
std::string_view entry_name(std::string_view entry) {
  // The search starts at index 1 so that a leading "=" stays in the name: "=C:=C:\dir" gives
  // "=C:", and "PATH=/bin" gives "PATH". Without a later "=" the whole entry is the name.
  return entry.substr(0, entry.find('=', 1));
}

}  // namespace

ToolCommand& ToolCommand::arg(std::string argument) {
  arguments_.push_back(std::move(argument));
  return *this;
}

ToolCommand& ToolCommand::env(std::string_view name, std::string value) {
  change(name, std::move(value));
  return *this;
}

ToolCommand& ToolCommand::env(std::string_view name, const std::filesystem::path& value) {
  change(name, path_text(value));
  return *this;
}

ToolCommand& ToolCommand::env_remove(std::string_view name) {
  change(name, std::nullopt);
  return *this;
}

ToolCommand& ToolCommand::stdin_bytes(std::string bytes) {
  input_ = std::move(bytes);
  return *this;
}

// An earlier change to the same variable is dropped first, so the last call wins and changes_
// holds one entry per variable. A nullopt value records a removal.
void ToolCommand::change(std::string_view name, std::optional<std::string> value) {
  std::erase_if(changes_,
                [&](const auto& existing) { return same_variable_name(existing.first, name); });
  changes_.emplace_back(std::string(name), std::move(value));
}

std::vector<std::string> ToolCommand::environment() const {
  std::vector<std::string> block;
  for (auto& entry : current_environment()) {
    const std::string_view name = entry_name(entry);
    const bool changed = std::ranges::any_of(
        changes_, [&](const auto& change) { return same_variable_name(change.first, name); });
    // The entry is moved only after the comparison, because name is a view into it.
    if (!changed) block.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes_) {
    // A removal adds nothing here; the loop above has already left out the inherited entry.
    if (value) block.push_back(fmt::format("{}={}", name, *value));
  }
  return block;
}

std::expected<ToolOutput, std::string> ToolCommand::run() const {
  auto result = run_process(ProcessRequest{
      .program = program_, .arguments = arguments_, .environment = environment(), .input = input_});
  if (!result) return std::unexpected(std::move(result.error()));
  // A non-zero exit also arrives here as a result; the caller has to look at the status.
  return ToolOutput{result->status, std::move(result->output), std::move(result->error_output)};
}

std::vector<std::filesystem::path> tool_candidates() {
  std::vector<std::filesystem::path> candidates;
  if (auto self = current_executable())
    candidates.push_back(self->parent_path() / fmt::format("vesk{}", EXECUTABLE_SUFFIX));
  const std::filesystem::path built(VESK_TOOL_BUILD_PATH);
  // The sibling of the running executable comes first, so it wins when both exist. The comparison
  // is of the paths as written, not of the files behind them.
  if (std::ranges::find(candidates, built) == candidates.end()) candidates.push_back(built);
  return candidates;
}

std::expected<std::filesystem::path, std::string> locate_tool(
    std::span<const std::filesystem::path> candidates) {
  std::string reasons;
  for (const auto& candidate : candidates) {
    std::error_code error;
    const auto status = std::filesystem::status(candidate, error);
    // Passing the error code keeps status() from throwing; a path whose status cannot be read ends
    // up reported as "no file at".
    if (std::filesystem::is_regular_file(status)) return candidate;
    if (!reasons.empty()) reasons += "; ";
    if (std::filesystem::exists(status)) {
      reasons += fmt::format("{} is not a regular file", path_text(candidate));
    } else {
      reasons += fmt::format("no file at {}", path_text(candidate));
    }
  }
  // Each rejected candidate adds a reason, so this is empty only when there were no candidates.
  if (reasons.empty()) return std::unexpected(std::string("no place to look for the tool"));
  return std::unexpected(std::move(reasons));
}

std::expected<ToolCommand, std::string> tool_command() {
  const auto candidates = tool_candidates();
  auto program = locate_tool(candidates);
  if (!program) return std::unexpected(std::move(program.error()));
  return ToolCommand(std::move(*program));
}

ToolCommand hook_idle_command(ToolCommand base, const std::filesystem::path& home,
                              std::string_view version) {
  // The std::string conversions below select the string overload of env: a bare "1" would be
  // ambiguous, since it converts to a path as well. These settings replace any that base already
  // holds for the same variables.
  base.arg("hook-idle")
      .env("KVR_HOME", home)
      .env("CLAUDE_PLUGIN_ROOT", home)
      .env("HOME", home)
      .env("USERPROFILE", home)
      .env("KVR_OVERRIDE_PKG_VERSION", std::string(version))
      .env("KVR_TRAMPOLINE_GUARD", std::string("1"))
      .env_remove("VESK_ECHO_COMMUNE")
      .env_remove("VESK_SESSION_ID")
      .env_remove("VESK_HANDOFF_CHILD")
      .env_remove("VESK_SKIP_RESUME");
  return base;
}

std::expected<ToolCommand, std::string> hook_idle_command(const std::filesystem::path& home,
                                                          std::string_view version) {
  auto base = tool_command();
  if (!base) return std::unexpected(std::move(base.error()));
  return hook_idle_command(std::move(*base), home, version);
}

}  // namespace suite
