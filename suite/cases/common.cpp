#include "suite/cases/common.h"

#include <fmt/format.h>

namespace suite::cases {

// Members are initialised in declaration order: the lock is held before the sandbox is made, and
// the guard comes last because it needs the sandbox's path.
CaseFrame::CaseFrame(std::optional<std::string_view> version)
    : lock_(ENV_LOCK.take()),
      sandbox_(must(SandboxHome::create())),
      guard_(sandbox_.path(), sandbox_.path(), version) {}

ToolCommand tool_under_check(std::source_location where) {
  ToolCommand command = harness::require(tool_command(), "vesk binary must be built", where);
  // In the case's own output, so that a failure report names the binary; an
  // informational line, so on standard error when the output is not captured.
  harness::err(fmt::format("vesk under check: {}\n", path_text(command.program())));
  return command;
}

ToolOutput run_hook_idle(
    const std::filesystem::path& home, std::string_view payload,
    std::initializer_list<std::pair<std::string_view, std::string_view>> extra_environment,
    std::source_location where) {
  ToolCommand command = hook_idle_command(tool_under_check(where), home, PACKAGE_VERSION);
  for (const auto& [name, value] : extra_environment) command.env(name, std::string(value));
  command.stdin_bytes(std::string(payload));
  return harness::require(command.run(), "vesk hook-idle subprocess", where);
}

}  // namespace suite::cases
