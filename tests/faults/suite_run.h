// Runs a copy of vesk-conformance beside a stand-in for vesk, each row in a
// directory of its own, and reads back the suite's report and the stand-in's log.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/driver/subprocess.h"
#include "tests/faults/record.h"

namespace faults {

// The sixteen cases in table order.
inline constexpr std::array<std::string_view, 16> kCaseNames = {
    "block_reason_matches_reference_invariants",
    "echo_commune_does_not_spawn_when_version_block_fires",
    "first_install_silent_writes_sentinel",
    "malformed_sentinel_treated_as_first_install",
    "multi_step_mismatch_emits_block_with_step_count",
    "no_perch_skips_emission",
    "sentinel_equal_no_emit",
    "single_step_mismatch_emits_block",
    "step_count_floors_to_one_when_changelog_missing_new_entry",
    "stop_hook_active_skips_emission",
    "stop_hook_produces_no_stdout_on_mismatch",
    "version_remind_missing_arg_exits_nonzero",
    "version_remind_non_semver_exits_1",
    "version_remind_rollback_round_trip",
    "vesk_echo_commune_guard_skips_emission",
    "vesk_message_lands_on_self_perch_spool",
};

// What one suite run showed.
struct SuiteRun {
  suite::ProcessResult outcome;                // status, report, stderr, pid
  std::map<std::string, std::string> results;  // case name -> "ok" or "FAILED"
  std::vector<std::string> duplicate_results;  // names reported more than once
  std::vector<Record> runs;                    // the stand-in's records, in run order
};

// A fresh directory holding a copy of the suite, the stand-in as `vesk` with
// its fault file, and the TMPDIR given to the suite. Removed on destruction
// unless kept for a post-mortem.
class RowDir {
 public:
  static std::expected<RowDir, std::string> create(std::string_view fault);
  RowDir(RowDir&& other) noexcept;
  RowDir& operator=(RowDir&&) = delete;
  RowDir(const RowDir&) = delete;
  RowDir& operator=(const RowDir&) = delete;
  ~RowDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path tmpdir() const { return path_ / "tmp"; }
  // The environment the suite is started with: the four VESK_ variables and
  // KVR_OVERRIDE_PKG_VERSION set, KVR_HOME and CLAUDE_PLUGIN_ROOT pointing
  // elsewhere, so that what reaches the children shows what the suite did.
  const std::vector<std::string>& suite_env() const { return env_; }
  // Runs the suite with the given options from the repository root, or from
  // `working_directory` when one is given; the stand-in's log is emptied first.
  std::expected<SuiteRun, std::string> run(
      const std::vector<std::string>& options,
      const std::filesystem::path& working_directory = {}) const;
  void keep() { keep_ = true; }

 private:
  explicit RowDir(std::filesystem::path path);
  std::filesystem::path path_;
  std::vector<std::string> env_;
  bool keep_ = false;
};

// "test NAME ... RESULT" lines of a report.
void parse_results(std::string_view report, SuiteRun& run);

// The failure message of a case in the report: the text between the case's
// "thread 'NAME' panicked at FILE:LINE:COLUMN:" line and the end of its
// "---- NAME stdout ----" block. Nothing when the block is missing.
std::optional<std::string> failure_message(std::string_view report, std::string_view name);

// What a failing case wrote before its failure: the text between its
// "---- NAME stdout ----" line and its "thread 'NAME' panicked at" line.
std::optional<std::string> output_before_failure(std::string_view report, std::string_view name);

// UTF-8 decoding with each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Quoted and escaped as an equality failure shows a text.
std::string debug_text(std::string_view text);

// The message of a failed equality with a message of its own.
std::string equality(std::string_view message, std::string_view left, std::string_view right);

}  // namespace faults
