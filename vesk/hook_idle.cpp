#include "vesk/hook_idle.h"

#include <optional>

#include <fmt/format.h>

#include "vesk/context.h"
#include "vesk/echo_commune.h"
#include "vesk/payload.h"
#include "vesk/perch.h"
#include "vesk/platform.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/spool.h"
#include "vesk/turn.h"
#include "vesk/version_changelog.h"

namespace vesk {
namespace {

using Decision = VersionDecision;

// The self perch, looked up at most once per run.
class SelfPerch {
 public:
  SelfPerch(const std::string& home, const std::optional<std::string>& session)
      : home_(home), session_(session) {}
  const std::optional<Perch>& get() {
    if (!resolved_) {
      resolved_ = true;
      if (session_) perch_ = find_self_perch(home_, *session_);
    }
    return perch_;
  }

 private:
  const std::string& home_;
  const std::optional<std::string>& session_;
  bool resolved_ = false;
  std::optional<Perch> perch_;
};

std::string render_block(const HookContext& ctx, const std::string& old_version) {
  return render_version_changelog_block(
      announcement_facts(ctx.plugin_root, old_version, ctx.package_version));
}

HookResult outcome_of(Decision d) {
  return {d == Decision::kEqual ? HookOutcome::kUpToDate : HookOutcome::kDowngrade, {}, false};
}

HookResult cannot_tell(const HookContext& ctx, const SentinelState& sentinel) {
  return {HookOutcome::kFailed, unreadable_sentinel_problem(ctx.home, sentinel), false};
}

// Compare the sentinel with the package version and record or
// announce. Every write happens under the sidecar lock against a fresh read of
// the sentinel, so concurrent runs announce an upgrade exactly once.
HookResult settle_version(const HookContext& ctx, SelfPerch& self) {
  const auto package = parse_semver(ctx.package_version);
  if (!package) {
    return {HookOutcome::kFailed,
            fmt::format("package version {} is not a semver version; nothing written; set "
                        "KVR_OVERRIDE_PKG_VERSION to the plugin's version",
                        ctx.package_version)};
  }
  // A first look without the lock, the same one `vesk status` takes, keeps
  // the common "nothing changed" turn free of any write, lock file or
  // directory creation.
  const TurnFacts first = read_turn_facts(ctx.home, *package, [&self] { return self.get(); });
  const TurnPlan plan = plan_turn(ctx.home, first, *package);
  switch (plan.action) {
    case TurnAction::kReport:
      return {HookOutcome::kFailed, plan.problem, false};
    case TurnAction::kUpToDate:
      return {HookOutcome::kUpToDate, {}, false};
    case TurnAction::kDowngrade:
      return {HookOutcome::kDowngrade, {}, false};
    case TurnAction::kNoSelfPerch:
    case TurnAction::kNoSessionYet:
      // The sentinel stays: a later turn that has a perch announces the upgrade.
      return {HookOutcome::kNoSelfPerch, {}, false};
    case TurnAction::kRecord:
    case TurnAction::kAnnounce:
      break;
  }
  std::string block_old;
  std::string block;
  if (plan.action == TurnAction::kAnnounce) {
    block_old = first.sentinel.version;
    block = render_block(ctx, block_old);
  }

  if (auto made = make_directories(ctx.home); !made) {
    return {HookOutcome::kFailed,
            fmt::format("{}; nothing written; set KVR_HOME to a writable directory", made.error()),
            false};
  }
  // The first look found the lock file usable, so what stops the lock now is
  // most likely another run holding it.
  auto lock = lock_file_exclusive(join_path(ctx.home, kSentinelLockFileName), ctx.lock_timeout_ms);
  if (!lock) {
    return {HookOutcome::kFailed,
            fmt::format("{}; nothing written, will look again next turn", lock.error()), false};
  }

  // Another run may have written the sentinel since the first look.
  SentinelState current = read_sentinel(ctx.home);
  const Decision decision = decide_version(current, *package);
  switch (decision) {
    case Decision::kCannotTell:
      return cannot_tell(ctx, current);
    case Decision::kEqual:
    case Decision::kNewerStored:
      return outcome_of(decision);
    case Decision::kRecord: {
      if (auto written = write_sentinel(ctx.home, ctx.package_version); !written) {
        return {HookOutcome::kFailed,
                fmt::format("{}; nothing recorded, will try again next turn; free disk space or "
                            "make {} writable",
                            written.error(), ctx.home),
                false};
      }
      return {HookOutcome::kFirstInstall, {}, false};
    }
    case Decision::kAnnounce:
      break;
  }
  const std::optional<Perch>& perch = self.get();
  if (!perch) return {HookOutcome::kNoSelfPerch, {}, false};
  if (block.empty() || block_old != current.version) block = render_block(ctx, current.version);

  // The row's mark names the sentinel it moves on from, so that the next run
  // recognises a row queued just before a kill that stopped the rewrite. A
  // sentinel without a token (an older release's, or one written by hand) is
  // given one first, its version kept; if even that write fails, nothing is
  // queued, since the sentinel could not be moved on afterwards either.
  if (current.token.empty()) {
    auto token = write_sentinel(ctx.home, current.version);
    if (!token) {
      return {HookOutcome::kFailed,
              fmt::format("version change {} -> {} not queued, will try again next turn: the "
                          "sentinel must first take a token: {}; free disk space or make {} "
                          "writable",
                          current.version, ctx.package_version, token.error(), ctx.home),
              false};
    }
    current.token = std::move(*token);
  }

  const auto queued = enqueue_version_change(
      perch->dir, {block, current.version, ctx.package_version, current.token},
      ctx.spool_busy_timeout_ms);
  if (!queued) {
    // Nothing committed, so the sentinel keeps the old version and a later
    // run queues the announcement.
    return {HookOutcome::kFailed,
            fmt::format("version change {} -> {} not queued, will retry: {}; if this repeats, "
                        "check that {} is an SQLite database this user may write",
                        current.version, ctx.package_version, queued.error(),
                        join_path(perch->dir, kSpoolFileName)),
            false};
  }
  const HookOutcome done =
      *queued == EnqueueOutcome::kQueued ? HookOutcome::kEmitted : HookOutcome::kEmissionCompleted;
  if (auto written = write_sentinel(ctx.home, ctx.package_version); !written) {
    // The row is committed together with its mark; the next run sees the mark
    // for this sentinel and only finishes the sentinel write.
    return {done,
            fmt::format("version change queued, sentinel not updated: {}; the next turn finishes "
                        "the record, or run `vesk version-remind {}`",
                        written.error(), ctx.package_version),
            false};
  }
  return {done, {}, false};
}

// Only reached when nothing was announced on this run.
void spawn_echo_commune_if_live(const HookContext& ctx, SelfPerch& self, HookResult& result) {
  const std::optional<Perch>& perch = self.get();
  if (!perch || perch->mode != "live") return;
  if (auto spawned = spawn_echo_commune(ctx.self_exe, ctx.argv0, perch->id, ctx.envp); !spawned) {
    if (result.problem.empty()) {
      result.problem = fmt::format(
          "{}; will try again next turn; if this repeats, reinstall the plugin", spawned.error());
    }
    return;
  }
  result.echo_commune_started = true;
}

}  // namespace

HookContext hook_context(const Environment& env, std::string_view argv0) {
  HookContext ctx;
  ctx.home = product_home(env).value_or(std::string());
  ctx.plugin_root = env.plugin_root.value_or(std::string());
  ctx.package_version = package_version(env);
  ctx.echo_commune_guard = env.echo_commune && *env.echo_commune == "1";
  ctx.argv0 = std::string(argv0);
  ctx.envp = env.envp;
  return ctx;
}

HookResult run_hook_idle(const HookContext& ctx, const HookPayload& payload) {
  // The guard and the stop-hook loop come before anything reads or writes.
  if (ctx.echo_commune_guard) return {HookOutcome::kGuarded, {}, false};
  if (payload.stop_hook_active) return {HookOutcome::kStopHookActive, {}, false};
  HookResult result = [&]() -> HookResult {
    if (ctx.home.empty()) {
      return {HookOutcome::kNoHome, std::string(kNoHomeProblem), false};
    }
    SelfPerch self(ctx.home, payload.session_id);
    HookResult settled = settle_version(ctx, self);
    // The block must be the last thing this turn produces.
    if (settled.outcome != HookOutcome::kEmitted &&
        settled.outcome != HookOutcome::kEmissionCompleted) {
      spawn_echo_commune_if_live(ctx, self, settled);
    }
    return settled;
  }();
  // A broken payload is worth a line: a host that sends them never has an
  // upgrade announced.
  if (result.problem.empty()) result.problem = describe_payload_problem(payload);
  return result;
}

HookResult run_hook_idle(const HookContext& ctx, std::string_view payload_text) {
  return run_hook_idle(ctx, parse_payload(payload_text));
}

}  // namespace vesk
