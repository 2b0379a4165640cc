// The sixteen case functions and where each is declared. SUITE_CASE defines a
// case together with its source location, so the case table never carries a
// line number by hand.
#pragma once

#include "harness/harness.h"

// The name starts in column 12, right after "SUITE_CASE(".
#define SUITE_CASE(name)                                                                     \
  constinit const ::harness::CaseLocation name##_location{                                   \
      __FILE__, __LINE__, 12, __LINE__, static_cast<std::uint32_t>(12 + sizeof(#name) - 1)}; \
  void name()

#define SUITE_DECLARE_CASE(name)                        \
  extern const ::harness::CaseLocation name##_location; \
  void name()

namespace suite::cases {

SUITE_DECLARE_CASE(block_reason_matches_reference_invariants);
SUITE_DECLARE_CASE(echo_commune_does_not_spawn_when_version_block_fires);
SUITE_DECLARE_CASE(first_install_silent_writes_sentinel);
SUITE_DECLARE_CASE(malformed_sentinel_treated_as_first_install);
SUITE_DECLARE_CASE(multi_step_mismatch_emits_block_with_step_count);
SUITE_DECLARE_CASE(no_perch_skips_emission);
SUITE_DECLARE_CASE(sentinel_equal_no_emit);
SUITE_DECLARE_CASE(single_step_mismatch_emits_block);
SUITE_DECLARE_CASE(step_count_floors_to_one_when_changelog_missing_new_entry);
SUITE_DECLARE_CASE(stop_hook_active_skips_emission);
SUITE_DECLARE_CASE(stop_hook_produces_no_stdout_on_mismatch);
SUITE_DECLARE_CASE(version_remind_missing_arg_exits_nonzero);
SUITE_DECLARE_CASE(version_remind_non_semver_exits_1);
SUITE_DECLARE_CASE(version_remind_rollback_round_trip);
SUITE_DECLARE_CASE(vesk_echo_commune_guard_skips_emission);
SUITE_DECLARE_CASE(vesk_message_lands_on_self_perch_spool);

}  // namespace suite::cases
