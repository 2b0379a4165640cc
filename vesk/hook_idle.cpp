#include "vesk/hook_idle.h"

#include <expected>
#include <optional>

#include <fmt/format.h>

#include "vesk/context.h"
#include "vesk/echo_commune.h"
#include "vesk/payload.h"
#include "vesk/perch.h"
#include "vesk/platform.h"
#include "vesk/problems.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/spool.h"
#include "vesk/turn.h"
#include "vesk/version_changelog.h"

namespace vesk {
namespace {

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

// A plan that writes nothing, as the hook's result.
HookResult result_of(const TurnPlan& plan) {
  switch (plan.action) {
    case TurnAction::kReport:
      return {HookOutcome::kFailed, plan.problem, false};
    case TurnAction::kUpToDate:
      return {HookOutcome::kUpToDate, {}, false};
    case TurnAction::kDowngrade:
      return {HookOutcome::kDowngrade, {}, false};
    case TurnAction::kNoSelfPerch:
    case TurnAction::kNoSessionYet:
    case TurnAction::kRecord:
    case TurnAction::kAnnounce:
      break;
  }
  // The sentinel stays: a later turn that has a perch announces the upgrade.
  return {HookOutcome::kNoSelfPerch, {}, false};
}

bool writes(const TurnPlan& plan) {
  return plan.action == TurnAction::kRecord || plan.action == TurnAction::kAnnounce;
}

// The home made and its sidecar lock taken, or why not.
std::expected<FileLock, HookResult> lock_home(const HookContext& ctx) {
  if (auto made = make_directories(ctx.home); !made) {
    return std::unexpected(HookResult{HookOutcome::kFailed, problems::home_not_made(made.error())});
  }
  // The first look found the lock file usable, so what stops the lock now is
  // most likely another run holding it.
  auto lock = lock_file_exclusive(join_path(ctx.home, kSentinelLockFileName), ctx.lock_timeout_ms);
  if (!lock) {
    return std::unexpected(
        HookResult{HookOutcome::kFailed, problems::lock_not_taken(lock.error())});
  }
  return std::move(*lock);
}

// The facts of the first look with the sentinel read again under the lock:
// another run may have written it since. An upgrade that the first look did
// not see now needs the self perch.
TurnFacts under_lock(TurnFacts facts, const HookContext& ctx, const Semver& package,
                     SelfPerch& self) {
  facts.sentinel = read_sentinel(ctx.home);
  if (decide_version(facts.sentinel, package) == VersionDecision::kAnnounce && !facts.self) {
    facts.session_named = true;
    facts.self = self.get();
  }
  return facts;
}

HookResult record(const HookContext& ctx) {
  if (auto written = write_sentinel(ctx.home, ctx.package_version); !written) {
    return {HookOutcome::kFailed, problems::version_not_recorded(written.error(), ctx.home)};
  }
  return {HookOutcome::kFirstInstall, {}, false};
}

// The row's mark names the sentinel it moves on from, so that the next run
// recognises a row queued just before a kill that stopped the rewrite. A
// sentinel without a token (an older release's, or one written by hand) is
// given one first, its version kept; if even that write fails, nothing is
// queued, since the sentinel could not be moved on afterwards either.
std::expected<void, HookResult> give_token(const HookContext& ctx, SentinelState& sentinel) {
  if (!sentinel.token.empty()) return {};
  auto token = write_sentinel(ctx.home, sentinel.version);
  if (!token) {
    return std::unexpected(HookResult{
        HookOutcome::kFailed,
        problems::token_not_given(sentinel.version, ctx.package_version, token.error(), ctx.home)});
  }
  sentinel.token = std::move(*token);
  return {};
}

// Queues the block into the self perch, then moves the sentinel on.
HookResult announce(const HookContext& ctx, SentinelState sentinel, const Perch& perch,
                    const std::string& block) {
  if (auto given = give_token(ctx, sentinel); !given) return given.error();
  const auto queued = enqueue_version_change(
      perch.dir, {block, sentinel.version, ctx.package_version, sentinel.token},
      ctx.spool_busy_timeout_ms);
  if (!queued) {
    // Nothing committed, so the sentinel keeps the old version and a later
    // run queues the announcement.
    return {HookOutcome::kFailed,
            problems::change_not_queued(sentinel.version, ctx.package_version, queued.error(),
                                        join_path(perch.dir, kSpoolFileName))};
  }
  const HookOutcome done =
      *queued == EnqueueOutcome::kQueued ? HookOutcome::kEmitted : HookOutcome::kEmissionCompleted;
  if (ctx.stop_after_queuing) return {done, {}, false};
  if (auto written = write_sentinel(ctx.home, ctx.package_version); !written) {
    // The row is committed together with its mark; the next run sees the mark
    // for this sentinel and only finishes the sentinel write.
    return {done, problems::sentinel_not_moved_on(written.error(), ctx.package_version)};
  }
  return {done, {}, false};
}

// Compare the sentinel with the package version and record or announce.
// Every write happens under the sidecar lock against a fresh read of the
// sentinel, so concurrent runs announce an upgrade exactly once; the plan of
// the turn (turn.h) decides both before and under the lock.
HookResult settle_version(const HookContext& ctx, SelfPerch& self) {
  const auto package = parse_semver(ctx.package_version);
  if (!package) return {HookOutcome::kFailed, problems::bad_package_version(ctx.package_version)};
  // A first look without the lock, the same one `vesk status` takes, keeps
  // the common "nothing changed" turn free of any write, lock file or
  // directory creation.
  TurnFacts facts = read_turn_facts(ctx.home, *package, [&self] { return self.get(); });
  TurnPlan plan = plan_turn(ctx.home, facts, *package);
  if (!writes(plan)) return result_of(plan);
  // Rendered before the lock is taken, so that the lock is held briefly.
  const std::string first_old = facts.sentinel.version;
  std::string block = plan.action == TurnAction::kAnnounce ? render_block(ctx, first_old) : "";

  const auto lock = lock_home(ctx);
  if (!lock) return lock.error();
  facts = under_lock(std::move(facts), ctx, *package, self);
  plan = plan_turn(ctx.home, facts, *package);
  switch (plan.action) {
    case TurnAction::kRecord:
      return record(ctx);
    case TurnAction::kAnnounce:
      if (block.empty() || first_old != facts.sentinel.version) {
        block = render_block(ctx, facts.sentinel.version);
      }
      return announce(ctx, facts.sentinel, *facts.self, block);
    case TurnAction::kReport:
    case TurnAction::kUpToDate:
    case TurnAction::kDowngrade:
    case TurnAction::kNoSelfPerch:
    case TurnAction::kNoSessionYet:
      break;
  }
  return result_of(plan);
}

// Only reached when nothing was announced on this run.
void spawn_echo_commune_if_live(const HookContext& ctx, SelfPerch& self, HookResult& result) {
  const std::optional<Perch>& perch = self.get();
  if (!perch || perch->mode != "live") return;
  if (auto spawned = spawn_echo_commune(ctx.self_exe, ctx.argv0, perch->id, ctx.envp); !spawned) {
    if (result.problem.empty()) {
      result.problem = problems::echo_commune_not_started(spawned.error());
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
      return {HookOutcome::kNoHome, std::string(problems::kNoHome), false};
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
