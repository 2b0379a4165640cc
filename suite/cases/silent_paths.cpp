// The paths on which `vesk hook-idle` must stay silent: nothing on standard
// output and no version-change row, with the sentinel left alone or written
// as a first install.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "suite/cases/cases.h"
#include "suite/cases/common.h"
#include "suite/driver/spool.h"
#include "suite/fixtures/perch.h"
#include "suite/fixtures/sentinel.h"

namespace suite::cases {
namespace {

constexpr std::string_view kPerch = "test-vesk";

// One malformed-sentinel sub-scenario: its sentinel text and its own messages.
struct MalformedSentinel {
  std::string_view sentinel_text;
  std::string_view garbage;
  std::string_view quiet_message;
  std::string_view row_message;
  bool rewritten_must_drop_garbage;
};

// A whole road of its own: lock, sandbox home and guard are taken here and
// released before the next sub-scenario starts.
void run_malformed_sentinel(const MalformedSentinel& scenario) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel_raw(home, scenario.sentinel_text));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text), "{}{}", scenario.quiet_message, stdout_text);
  CHECK_MSG(!stdout_text.contains(scenario.garbage),
            "garbage string must NOT leak to stdout; got: {}", stdout_text);
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 0, "{}", scenario.row_message);
  const std::string sentinel = expect(read_sentinel(home), "sentinel must be rewritten");
  CHECK_MSG(sentinel.contains("1.10.10"),
            "sentinel must be silently rewritten to current version; got: {}", sentinel);
  if (scenario.rewritten_must_drop_garbage) {
    CHECK_MSG(!sentinel.contains(scenario.garbage),
              "rewritten sentinel must not retain garbage; got: {}", sentinel);
  }
}

}  // namespace

SUITE_CASE(sentinel_equal_no_emit) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.10"));
  const std::string before = harness::unwrap(read_sentinel(home));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text), "match must produce no stdout (hotfix-260517-6om); got: {}",
            stdout_text);
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 0,
               "match must not enqueue a version-change row");
  const std::string after = harness::unwrap(read_sentinel(home));
  CHECK_EQ_MSG(before, after, "sentinel must be unchanged");
}

SUITE_CASE(first_install_silent_writes_sentinel) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);
  const std::string stderr_text = decode_lossy(output.stderr);

  CHECK_MSG(output.status.success(), "exit non-zero: {} stderr={} stdout={}", output.status,
            stderr_text, stdout_text);
  CHECK_MSG(
      is_blank(stdout_text),
      "first-install must produce empty stdout (hotfix-260517-6om); got stdout: {} stderr: {}",
      stdout_text, stderr_text);
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 0,
               "first-install must not enqueue version-change rows");
  const auto read = read_sentinel(home);
  CHECK_MSG(read.has_value(), "sentinel must be created; perch dir exists? stderr={} stdout={}",
            stderr_text, stdout_text);
  const std::string& sentinel = *read;
  CHECK_MSG(sentinel.contains("1.10.10"), "sentinel must contain current version; got: {}",
            sentinel);
}

SUITE_CASE(malformed_sentinel_treated_as_first_install) {
  run_malformed_sentinel({
      .sentinel_text = R"json({"version":"$(echo pwned)"})json",
      .garbage = "$(echo pwned)",
      .quiet_message = "malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: ",
      .row_message = "malformed sentinel must not enqueue a version-change row",
      .rewritten_must_drop_garbage = true,
  });
  run_malformed_sentinel({
      .sentinel_text = "not-json-at-all-just-garbage",
      .garbage = "not-json-at-all-just-garbage",
      .quiet_message = "malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: ",
      .row_message = "malformed JSON sentinel must not enqueue a version-change row",
      .rewritten_must_drop_garbage = false,
  });
}

SUITE_CASE(no_perch_skips_emission) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));
  const std::string before = harness::unwrap(read_sentinel(home));

  ToolOutput output = run_hook_idle(home, EMPTY_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text), "no-perch must produce no stdout; got: {}", stdout_text);

  // Whatever perch directory the tool may have made, its spool holds no
  // version-change row; what cannot be listed or read is passed over.
  std::error_code error;
  std::filesystem::directory_iterator entries(home / "veskery", error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    if (!entries->is_directory(kind_error)) continue;
    const std::filesystem::path& directory = entries->path();
    const std::string id = decode_lossy(path_text(directory.filename()));
    CHECK_EQ_MSG(count_version_change_rows(home, id), 0,
                 "no-perch case must not create any version-change spool row (found one at {})",
                 path_text(directory));
  }

  const std::string after = harness::unwrap(read_sentinel(home));
  CHECK_EQ_MSG(before, after, "sentinel must be unchanged when perch absent");
}

SUITE_CASE(stop_hook_active_skips_emission) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));
  const std::string before = harness::unwrap(read_sentinel(home));

  ToolOutput output = run_hook_idle(home, ACTIVE_HOOK_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text), "stop_hook_active must produce no stdout; got: {}", stdout_text);
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 0,
               "stop_hook_active must short-circuit before spool enqueue (Pitfall 4)");
  const std::string after = harness::unwrap(read_sentinel(home));
  CHECK_EQ_MSG(before, after, "sentinel must be unchanged");
}

SUITE_CASE(vesk_echo_commune_guard_skips_emission) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));
  const std::string before = harness::unwrap(read_sentinel(home));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD, {{"VESK_ECHO_COMMUNE", "1"}});
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text), "guard must produce no stdout; got: {}", stdout_text);
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 0, "guard must skip spool enqueue");
  const std::string after = harness::unwrap(read_sentinel(home));
  CHECK_EQ_MSG(before, after,
               "guard runs BEFORE mismatch check + sentinel write — sentinel must be unchanged");
}

}  // namespace suite::cases
