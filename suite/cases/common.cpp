#include "suite/cases/common.h"

namespace suite::cases {

CaseFrame::CaseFrame(std::optional<std::string_view> version)
    : lock_(ENV_LOCK.take()),
      sandbox_(must(SandboxHome::create())),
      guard_(sandbox_.path(), sandbox_.path(), version) {}

ToolOutput run_hook_idle(
    const std::filesystem::path& home, std::string_view payload,
    std::initializer_list<std::pair<std::string_view, std::string_view>> extra_environment,
    std::source_location where) {
  ToolCommand command = harness::require(hook_idle_command(home, PACKAGE_VERSION),
                                         "vesk binary must be built", where);
  for (const auto& [name, value] : extra_environment) command.env(name, std::string(value));
  command.stdin_bytes(std::string(payload));
  return harness::require(command.run(), "vesk hook-idle subprocess", where);
}

}  // namespace suite::cases
