// Live-perch ordering: with a version change pending, `vesk hook-idle` emits
// the block and returns at once, so no echo commune starts for the live
// perch and no `.more-done` marker appears anywhere.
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

constexpr std::string_view kLivePerch = "test-live";

// Does not throw: a path that cannot be examined counts as holding nothing.
bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

// Proves an absence, so the order of the checks matters: first that the block was emitted, then
// that no marker was left behind, and last that the new version was recorded.
SUITE_CASE(echo_commune_does_not_spawn_when_version_block_fires) {
  CaseFrame frame(PACKAGE_VERSION);
  const auto& home = frame.home();
  must(make_live_perch(home, kLivePerch));
  must(write_changelog(home));
  must(write_sentinel(home, "1.10.9"));

  ToolOutput output = run_hook_idle(home, LIVE_SESSION_PAYLOAD);
  const std::string stdout_text = decode_lossy(output.stdout);

  CHECK_MSG(output.status.success(), "exit non-zero: {}", output.status);
  CHECK_MSG(is_blank(stdout_text), "Stop hook must produce no stdout (hotfix-260517-6om); got: {}",
            stdout_text);
  // Without a queued block the missing markers would prove nothing, because the tool might have
  // stopped for some other reason.
  const std::string body = expect(
      latest_version_change_body(home, kLivePerch),
      "expected version-change message in spool (mismatch present + perch resolved + sentinel "
      "mismatched)");
  CHECK_MSG(body.contains("<kvr-version-changelog>"), "got: {}", body);

  // For test-live this gives test-live-psyche, so the marker looked for is
  // veskery/test-live-psyche/.more-done under the sandbox home.
  const std::string sibling = std::string(kLivePerch) + "-psyche";
  const auto sibling_marker = home / "veskery" / sibling / ".more-done";
  CHECK_MSG(!something_at(sibling_marker),
            ".more-done was created at {} — version-block emission should have early-returned "
            "BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)",
            path_text(sibling_marker));

  // The check above knows one directory name; this sweep catches a marker under another. It looks
  // only at the direct children of veskery, and uses the overloads that set an error code, so a
  // listing error ends the loop without an exception.
  std::error_code error;
  std::filesystem::directory_iterator entries(home / "veskery", error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    // Plain files cannot hold a marker and are passed over, as is an entry whose kind cannot be
    // read.
    if (!entries->is_directory(kind_error)) continue;
    const auto marker = entries->path() / ".more-done";
    CHECK_MSG(!something_at(marker), ".more-done found at {} — early-return on Emitted is broken",
              path_text(marker));
  }

  // Returning early must not skip the version record: with the old value left in place, the next
  // run would see the same mismatch again.
  const std::string sentinel = expect(read_sentinel(home), "sentinel must exist");
  CHECK_MSG(sentinel.contains("1.10.10"),
            "sentinel must be rewritten to NEW version on the mismatch path; got: {}", sentinel);
}

}  // namespace suite::cases
