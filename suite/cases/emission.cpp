// The emission path of `vesk hook-idle`: an older stored version and a perch
// for the payload's session make the tool queue one version changelog block
// into that perch's spool, keep standard output empty and record the new
// version.
#include <string>
#include <string_view>
#include <system_error>

#include "suite/cases/cases.h"
#include "suite/cases/common.h"
#include "suite/driver/spool.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/perch.h"
#include "suite/fixtures/sentinel.h"

namespace suite::cases {
namespace {

// Shared by the cases below without clashes, since each works in the home of its own CaseFrame.
constexpr std::string_view kPerch = "test-vesk";

// A changelog without an entry for the new version.
constexpr std::string_view kOneEntryChangelog =
    "# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n";

}  // namespace

// The plain upgrade by one version, 1.10.9 to 1.10.10, checked from end to end: exit status, empty
// standard output, the queued block and the rewritten sentinel.
SUITE_CASE(single_step_mismatch_emits_block) {
  CaseFrame frame(PACKAGE_VERSION);
  // A reference into the frame's sandbox, so the frame must live as long as home is used.
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  // The stored version has to differ from PACKAGE_VERSION before the tool runs; this difference is
  // what makes it emit a block.
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
  CHECK_MSG(is_blank(stdout_text),
            "Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); "
            "got: {}",
            stdout_text);
  // expect ends the case when no message is found, so the checks below always have a body to
  // search.
  const std::string body =
      expect(latest_version_change_body(home, kPerch), "version-change message must be in spool");
  CHECK_MSG(body.contains("<kvr-version-changelog>"), "got: {}", body);
  CHECK_MSG(body.contains("<old>1.10.9</old>"), "got: {}", body);
  CHECK_MSG(body.contains("<new>1.10.10</new>"), "got: {}", body);
  CHECK_MSG(body.contains("<step_count>1</step_count>"), "got: {}", body);
  const std::string sentinel = expect(read_sentinel(home), "sentinel must still exist");
  // A substring test, so white space around the stored version does not matter. The old value
  // 1.10.9 does not contain 1.10.10, so an untouched sentinel fails here.
  CHECK_MSG(sentinel.contains("1.10.10"), "sentinel must be rewritten to NEW version; got: {}",
            sentinel);
}

// Going from 1.10.5 to 1.10.10 passes through 1.10.6, 1.10.7, 1.10.8, 1.10.9 and 1.10.10, hence
// the expected count of five.
SUITE_CASE(multi_step_mismatch_emits_block_with_step_count) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.5"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
  CHECK_MSG(is_blank(stdout_text), "Stop hook must produce no stdout (hotfix-260517-6om); got: {}",
            stdout_text);
  const std::string body =
      expect(latest_version_change_body(home, kPerch), "version-change message must be in spool");
  // The tags are part of the match, so a count such as 15 or 50 cannot pass for 5.
  CHECK_MSG(body.contains("<step_count>5</step_count>"), "expected step_count=5; got: {}", body);
}

// The changelog ends at 1.10.9, the version already stored, so it lists no entry above it and a
// plain count of newer entries would give 0. The block must still report one step, because the
// version did change.
SUITE_CASE(step_count_floors_to_one_when_changelog_missing_new_entry) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  // Written by hand in place of write_changelog, since this case depends on the entry for 1.10.10
  // being absent.
  must(write_file(home / "CHANGELOG.md", kOneEntryChangelog));
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);

  CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
  const std::string body =
      expect(latest_version_change_body(home, kPerch), "version-change message must be in spool");
  CHECK_MSG(body.contains("<step_count>1</step_count>"),
            "step_count must floor to 1 (defect 1); got: {}", body);
  // Not implied by the check above, which would also pass if the body held both elements.
  CHECK_MSG(!body.contains("<step_count>0</step_count>"),
            "step_count must NEVER render 0 for a real transition; got: {}", body);
  // The body lookup returns a single message and would not show a second one, so the rows are
  // counted separately.
  CHECK_EQ_MSG(count_version_change_rows(home, kPerch), 1,
               "exactly one version-change row expected");
}

// Silence alone is not enough, as a tool that did nothing would be silent too; the rewritten
// sentinel shows that the mismatch was really handled.
SUITE_CASE(stop_hook_produces_no_stdout_on_mismatch) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK(output.status.success());
  CHECK_MSG(is_blank(stdout_text),
            "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); "
            "got: {}",
            stdout_text);
  const std::string sentinel = harness::unwrap(read_sentinel(home));
  CHECK(sentinel.contains("1.10.10"));
}

// Follows the message to its destination: the spool of the perch made here, first as a file on
// disk and then as a readable block.
SUITE_CASE(vesk_message_lands_on_self_perch_spool) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_perch(home, kPerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, SESSION_PAYLOAD);

  CHECK(output.status.success());
  const auto spool = spool_path(home, kPerch);
  // With an error code exists does not throw; a failed lookup gives false and so fails the check
  // below.
  std::error_code error;
  // Comes before the body is read, so that a missing spool is reported with its path and not just
  // as a missing message.
  CHECK_MSG(std::filesystem::exists(spool, error),
            "spool DB must exist at {} (transport regression — hotfix-260517-6om)",
            path_text(spool));
  const std::string body =
      expect(latest_version_change_body(home, kPerch), "version-change message must be in spool");
  CHECK_MSG(body.contains("<kvr-version-changelog>"), "got: {}", body);
  CHECK_MSG(body.contains("<old>1.10.9</old>"), "got: {}", body);
  CHECK_MSG(body.contains("<new>1.10.10</new>"), "got: {}", body);
  // The body is lowered first and the pattern is all lower case, so the envelope is caught in
  // whatever letter case it is written.
  CHECK_MSG(!ascii_lower(body).contains(R"(<event type="init_signoff")"),
            "version-change body must not match INIT_SIGNOFF envelope shape: {}", body);
}

}  // namespace suite::cases
