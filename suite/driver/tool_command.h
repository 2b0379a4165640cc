// One run of the tool under check: where the executable is, the command
// (arguments, environment changes, standard input) and what came back. The
// suite never links the tool; it only ever runs it as a child.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/driver/c_streams.h"
#include "suite/driver/subprocess.h"

namespace suite {

struct ToolOutput {
  ExitStatus status;
  std::string stdout;  // every byte of the child's standard output, in order
  std::string stderr;  // every byte of the child's standard error, in order
};

// A child run, built step by step and run once. The child's environment is
// the suite's environment when the run starts with the changes on top; the
// command never clears the inherited environment.
class ToolCommand {
 public:
  explicit ToolCommand(std::filesystem::path program) : program_(std::move(program)) {}

  ToolCommand& arg(std::string argument);
  // A later change of the same name replaces the earlier one.
  ToolCommand& env(std::string_view name, std::string value);
  ToolCommand& env(std::string_view name, const std::filesystem::path& value);
  ToolCommand& env_remove(std::string_view name);
  ToolCommand& stdin_bytes(std::string bytes);

  // Runs to completion without a time limit. A non-zero exit is a result;
  // the error says why the child could not be started or waited for.
  std::expected<ToolOutput, std::string> run() const;

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  // Names are matched the way the platform's environment matches them.
  void change(std::string_view name, std::optional<std::string> value);
  std::vector<std::string> environment() const;

  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::vector<std::pair<std::string, std::optional<std::string>>> changes_;  // none: remove
  std::optional<std::string> input_;
};

// The places where the tool may be, in the order they are tried: beside the
// running executable (an installed suite finds the installed tool), then where
// the build put it.
std::vector<std::filesystem::path> tool_candidates();

// The first candidate that is a regular file (links followed), or a reason
// that names every path tried.
std::expected<std::filesystem::path, std::string> locate_tool(
    std::span<const std::filesystem::path> candidates);

// A command for the located tool, without arguments, changes or input.
std::expected<ToolCommand, std::string> tool_command();

// The Stop-hook command: `hook-idle` with the sandbox home as every home the
// tool may read, the package version pinned, and none of the session
// variables that a surrounding session may have set.
ToolCommand hook_idle_command(ToolCommand base, const std::filesystem::path& home,
                              std::string_view version);
std::expected<ToolCommand, std::string> hook_idle_command(const std::filesystem::path& home,
                                                          std::string_view version);

}  // namespace suite
