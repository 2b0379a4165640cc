/*
 * Gathers the suite's case functions into one static table that the harness reads through a span.
 * A macro builds each record from the bare function name, so the printed name, location and
 * function pointer cannot drift apart.
 */
#include "suite/case_table.h"

#include "suite/cases/cases.h"

namespace suite {

// For sentinel_equal_no_emit this gives the string "sentinel_equal_no_emit", the object
// cases::sentinel_equal_no_emit_location and the address of cases::sentinel_equal_no_emit. A name
// not declared in cases.h does not compile.
#define SUITE_CASE_RECORD(name)                                                        \
  harness::Case {                                                                      \
#name, false, harness::CaseKind::integration, cases::name##_location, &cases::name \
  }

std::span<const harness::Case> case_table() {
  // Built on first use, inside main: the locations are constant-initialised
  // in the case files, so there is no order of initialisation to worry about.
  static const harness::Case table[] = {
      SUITE_CASE_RECORD(block_reason_matches_reference_invariants),
      SUITE_CASE_RECORD(echo_commune_does_not_spawn_when_version_block_fires),
      SUITE_CASE_RECORD(first_install_silent_writes_sentinel),
      SUITE_CASE_RECORD(malformed_sentinel_treated_as_first_install),
      SUITE_CASE_RECORD(multi_step_mismatch_emits_block_with_step_count),
      SUITE_CASE_RECORD(no_perch_skips_emission),
      SUITE_CASE_RECORD(sentinel_equal_no_emit),
      SUITE_CASE_RECORD(single_step_mismatch_emits_block),
      SUITE_CASE_RECORD(step_count_floors_to_one_when_changelog_missing_new_entry),
      SUITE_CASE_RECORD(stop_hook_active_skips_emission),
      SUITE_CASE_RECORD(stop_hook_produces_no_stdout_on_mismatch),
      SUITE_CASE_RECORD(version_remind_missing_arg_exits_nonzero),
      SUITE_CASE_RECORD(version_remind_non_semver_exits_1),
      SUITE_CASE_RECORD(version_remind_rollback_round_trip),
      SUITE_CASE_RECORD(vesk_echo_commune_guard_skips_emission),
      SUITE_CASE_RECORD(vesk_message_lands_on_self_perch_spool),
  };
  // The array has static storage, so the span, and pointers taken from it, stay valid after the
  // return.
  return table;
}

#undef SUITE_CASE_RECORD

}  // namespace suite
