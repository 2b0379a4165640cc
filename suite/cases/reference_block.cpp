// The whole version changelog block held against the invariants every block
// must satisfy, and, for information only, against the project's reference
// copy of the canonical block.
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "suite/cases/cases.h"
#include "suite/cases/common.h"
#include "suite/driver/spool.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/perch.h"
#include "suite/fixtures/sentinel.h"

namespace suite::cases {
namespace {

constexpr std::array<std::string_view, 12> REQUIRED_SUBSTRINGS = {
    "<kvr-version-changelog>",
    "</kvr-version-changelog>",
    "<old>1.10.9</old>",
    "<new>1.10.10</new>",
    "<step_count>1</step_count>",
    "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
    R"("Yes, full changelog")",
    R"("Yes, highlights only")",
    R"("Skip")",
    "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md",
    "### BTS",
    "behind-the-scenes",
};

constexpr std::array<std::string_view, 5> PLACEHOLDERS = {
    "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}",
};

// Resolved against the working directory: the suite runs from the repository root.
constexpr std::string_view kReferencePath = "tests/fixtures/version_changelog_block_reference.txt";

constexpr std::string_view kRegenerate =
    "build/bin/vesk_tests --gtest_also_run_disabled_tests "
    "--gtest_filter=version_changelog.DISABLED_print_canonical_block_reason_for_reference";

std::string quoted(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  result += '"';
  return result;
}

}  // namespace

SUITE_CASE(block_reason_matches_reference_invariants) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, "reference-perch"));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK_MSG(output.status.success(), "vesk exited non-zero: {} stderr={}", output.status,
            decode_lossy(output.stderr));
  CHECK_MSG(is_blank(stdout_text), "Stop hook must produce no stdout (hotfix-260517-6om); got: {}",
            stdout_text);
  const std::string reason = expect(latest_version_change_body(home, "reference-perch"),
                                    "version-change body must be in spool");
  for (std::string_view required : REQUIRED_SUBSTRINGS) {
    CHECK_MSG(reason.contains(required), "reason missing required substring: {}\nfull reason:\n{}",
              quoted(required), reason);
  }
  for (std::string_view placeholder : PLACEHOLDERS) {
    CHECK_MSG(!reason.contains(placeholder),
              "reason contains unsubstituted placeholder {} — fmt::format template "
              "regression\nfull reason:\n{}",
              quoted(placeholder), reason);
  }

  // A stale or missing reference copy is news for whoever changed the block,
  // not a fault of the tool: it only earns a note in the case's output.
  const auto reference = read_file(std::filesystem::path(kReferencePath));
  if (!reference || !is_valid_utf8(*reference)) {
    harness::err(fmt::format("NOTE: reference file at {} missing. Regenerate via `{}`.\n",
                             kReferencePath, kRegenerate));
  } else if (trim_white_space(*reference) != trim_white_space(reason)) {
    harness::err(
        fmt::format("NOTE: reference file at {} differs from live output. Regenerate via `{}`.\n",
                    kReferencePath, kRegenerate));
  }
}

}  // namespace suite::cases
