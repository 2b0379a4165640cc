// `vesk version-remind`, run directly: a missing version is refused by the
// argument parser, a non-semver version with exit 1 and no sentinel, and a
// valid older version is recorded all the same.
#include <optional>
#include <string>
#include <string_view>

#include "suite/cases/cases.h"
#include "suite/cases/common.h"
#include "suite/fixtures/sentinel.h"

namespace suite::cases {
namespace {

// Unlike the Stop-hook command this one removes nothing: CLAUDE_PLUGIN_ROOT,
// KVR_OVERRIDE_PKG_VERSION and any VESK_ variables come from the suite's own
// environment as the case's guard left it.
ToolOutput run_version_remind(const std::filesystem::path& home,
                              std::optional<std::string_view> version,
                              std::source_location where = std::source_location::current()) {
  ToolCommand command = tool_under_check(where);
  command.arg("version-remind");
  if (version) command.arg(std::string(*version));
  command.env("KVR_HOME", home)
      .env("HOME", home)
      .env("USERPROFILE", home)
      .env("KVR_TRAMPOLINE_GUARD", std::string("1"));
  return harness::require(command.run(), "vesk version-remind subprocess", where);
}

}  // namespace

SUITE_CASE(version_remind_missing_arg_exits_nonzero) {
  CaseFrame frame(std::nullopt);
  const auto& home = frame.home();

  ToolOutput output = run_version_remind(home, std::nullopt);
  const std::string stderr_text = decode_lossy(output.stderr);

  CHECK_MSG(!output.status.success(),
            "missing positional must exit non-zero (CLI11-emitted); got: {}", output.status);
  CHECK_MSG(!stderr_text.empty(), "CLI11 must emit usage / error to stderr");
}

SUITE_CASE(version_remind_non_semver_exits_1) {
  CaseFrame frame(std::nullopt);
  const auto& home = frame.home();

  ToolOutput output = run_version_remind(home, "not-a-version");
  const std::string stderr_text = decode_lossy(output.stderr);

  CHECK_EQ_MSG(output.status.code().value_or(-1), 1, "non-semver arg must exit 1; stderr={}",
               stderr_text);
  CHECK_MSG(ascii_lower(stderr_text).contains("semver"), "stderr must mention `semver`; got: {}",
            stderr_text);
  CHECK_MSG(!read_sentinel(home).has_value(), "sentinel must not be written on validation failure");
}

SUITE_CASE(version_remind_rollback_round_trip) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(write_sentinel(home, "1.10.10"));

  ToolOutput output = run_version_remind(home, "1.10.9");

  CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
  const std::string sentinel = expect(read_sentinel(home), "sentinel must exist");
  CHECK_MSG(sentinel.contains(R"("version":"1.10.9")"), "sentinel rolled back to 1.10.9; got: {}",
            sentinel);
}

}  // namespace suite::cases
