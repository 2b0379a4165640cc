#pragma once

#include <string>
#include <string_view>

#include "vesk/payload.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/turn.h"

namespace vesk {

struct Environment;

// What one `vesk hook-idle` run needs, as plain values.
struct HookContext {
  std::string home;         // product home; empty when none could be found
  std::string plugin_root;  // holds CHANGELOG.md; empty when unknown
  std::string package_version;
  bool echo_commune_guard = false;  // VESK_ECHO_COMMUNE is "1"
  std::string self_exe;             // empty: this process's own executable
  std::string argv0;
  const char* const* envp = nullptr;  // inherited by the echo commune
  int lock_timeout_ms = 3000;
  int spool_busy_timeout_ms = 2000;
  // For tests: the run ends right after the spool's commit, as a kill before
  // the sentinel's replacement would end it.
  bool stop_after_queuing = false;
};

HookContext hook_context(const Environment& env, std::string_view argv0);

enum class HookOutcome {
  kGuarded,         // VESK_ECHO_COMMUNE=1
  kStopHookActive,  // the host is already inside a stop-hook continuation
  kNoHome,
  kFirstInstall,  // no valid sentinel: recorded the package version
  kUpToDate,
  kDowngrade,          // the sentinel is newer than the package: left alone
  kNoSelfPerch,        // an upgrade is pending but this session has no perch
  kEmitted,            // the block was queued and the sentinel moved on
  kEmissionCompleted,  // an earlier, interrupted run had queued it; sentinel moved on
  kFailed,             // see the problem text; the sentinel did not move past a lost row
};

struct HookResult {
  HookOutcome outcome = HookOutcome::kFailed;
  std::string problem;  // for one line on standard error; empty when none
  bool echo_commune_started = false;
};

// The Stop hook. Never throws for ordinary failures: a problem is reported in
// the result and the caller still exits 0. A payload that did not end as a
// closed object counts as one without a session, and is the problem reported
// when there is no other.
HookResult run_hook_idle(const HookContext& context, const HookPayload& payload);
// The same for payload text already in memory.
HookResult run_hook_idle(const HookContext& context, std::string_view payload_text);

}  // namespace vesk
