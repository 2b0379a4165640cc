#include "vesk/status.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "vesk/context.h"
#include "vesk/diagnosis_log.h"
#include "vesk/perch.h"
#include "vesk/platform.h"
#include "vesk/problems.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/text.h"
#include "vesk/turn.h"
#include "vesk/utf8_path.h"
#include "vesk/version_changelog.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr size_t kShownPerches = 40;
constexpr size_t kShownProblems = 5;
constexpr size_t kShownTextBytes = 120;

// Every text from outside (paths, names, modes, file contents, log lines)
// is shown through vesk::quoted(): a file must not be able to forge a line or send
// the terminal an escape sequence. Versions are shown as they are only once
// checked as semver, which allows no such byte.

// At most `limit` bytes of a regular file; nothing for anything else, so that
// a FIFO cannot block a person's command.
std::optional<std::string> read_regular(const fs::path& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string shown(std::string_view text) {
  if (text.size() <= kShownTextBytes) return vesk::quoted(text);
  return vesk::quoted(text.substr(0, kShownTextBytes)) + "...";
}

std::string home_origin(const Environment& env) {
  if (env.kvr_home && !env.kvr_home->empty()) return "KVR_HOME";
  if (env.home && !env.home->empty()) return "$HOME/.kvr";
  return "%USERPROFILE%\\.kvr";
}

std::string package_line(const Environment& env) {
  const std::string version = package_version(env);
  if (env.override_pkg_version && is_semver(*env.override_pkg_version)) {
    return fmt::format("package version: {} (from KVR_OVERRIDE_PKG_VERSION; this build is {})\n",
                       version, build_version());
  }
  if (env.override_pkg_version) {
    return fmt::format(
        "package version: {} (recorded by this build; KVR_OVERRIDE_PKG_VERSION={} is not a semver "
        "version and is ignored)\n",
        version, shown(*env.override_pkg_version));
  }
  return fmt::format("package version: {} (recorded by this build)\n", version);
}

std::string sentinel_line(const std::string& home, const SentinelState& state) {
  const std::string path = join_path(home, kSentinelFileName);
  switch (state.kind) {
    case SentinelState::Kind::kValid:
      return fmt::format("sentinel: {} records {}\n", vesk::quoted(path), state.version);
    case SentinelState::Kind::kMissing:
      return fmt::format("sentinel: {} is missing (a first install)\n", vesk::quoted(path));
    case SentinelState::Kind::kMalformed: {
      if (state.failure != ReadFailure::kNotFound) {
        return fmt::format("sentinel: {} is damaged ({}; vesk never writes one)\n",
                           vesk::quoted(path), unreadable_reason(state.failure));
      }
      const auto text = read_regular(path_of_utf8(path), kShownTextBytes + 1);
      return fmt::format("sentinel: {} holds no valid version: {}\n", vesk::quoted(path),
                         text ? shown(*text) : std::string("(unreadable)"));
    }
    case SentinelState::Kind::kUnreadable:
      return fmt::format("sentinel: {} is there but cannot be read ({})\n", vesk::quoted(path),
                         unreadable_reason(state.failure));
  }
  return {};
}

struct PerchView {
  std::string id;
  std::string what;
};

std::vector<PerchView> list_perches(const std::string& home, size_t& total) {
  std::vector<PerchView> perches;
  total = 0;
  std::error_code ec;
  const fs::path root = path_of_utf8(home) / std::string(kPerchesDirName);
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    ++total;
    PerchView view{utf8_of_path(it->path().filename()), {}};
    const auto info = read_regular(it->path() / "info.json", 64 * 1024);
    const auto descriptor = info ? parse_perch_descriptor(*info) : std::nullopt;
    if (!info) {
      view.what = "no readable info.json";
    } else if (!descriptor) {
      view.what = "info.json names no session";
    } else {
      view.what = fmt::format("session {}, mode {}", shown(descriptor->session_id),
                              descriptor->mode.empty() ? "(none)" : shown(descriptor->mode));
    }
    std::error_code ready_ec;
    if (!fs::is_regular_file(it->path() / "ready", ready_ec)) view.what += ", not ready";
    perches.push_back(std::move(view));
  }
  std::sort(perches.begin(), perches.end(),
            [](const PerchView& a, const PerchView& b) { return a.id < b.id; });
  return perches;
}

// Where the block's facts come from, as hook-idle finds the changelog.
std::string changelog_words(const std::string& plugin_root) {
  if (plugin_root.empty()) return "CLAUDE_PLUGIN_ROOT is not set, so no changelog";
  const std::string changelog = join_path(plugin_root, "CHANGELOG.md");
  if (nothing_at(changelog)) return fmt::format("{} is missing", vesk::quoted(changelog));
  std::error_code ec;
  if (!fs::is_regular_file(path_of_utf8(changelog), ec)) {
    return fmt::format("{} is not a regular file", vesk::quoted(changelog));
  }
  if (!std::ifstream(path_of_utf8(changelog), std::ios::binary)) {
    return fmt::format("{} cannot be read", vesk::quoted(changelog));
  }
  return fmt::format("by {}", vesk::quoted(changelog));
}

// The block's numbers as the queued block gives them.
std::string block_words(const BlockFacts& facts) {
  const auto when = [](const std::optional<std::string>& date) {
    return date ? *date : std::string("date unknown");
  };
  return fmt::format("{} step{}, {} of {}, {} of {}", facts.step_count,
                     facts.step_count == 1 ? "" : "s", facts.old_version, when(facts.old_date),
                     facts.new_version, when(facts.new_date));
}

std::string now_text(const TurnPlan& plan, const TurnFacts& facts, const std::string& home,
                     const std::string& package, const std::optional<std::string>& session,
                     const BlockFacts& block, const std::vector<PerchView>& perches) {
  const std::string created =
      plan.creates_home ? fmt::format("creates the product home {}, then ", vesk::quoted(home))
                        : "";
  switch (plan.action) {
    case TurnAction::kReport:
      return fmt::format("writes nothing and reports {}", vesk::quoted(plan.problem));
    case TurnAction::kRecord:
      return fmt::format("{}records {} in the sentinel (a first install) and announces nothing",
                         created, package);
    case TurnAction::kUpToDate:
      return fmt::format("nothing to do: the sentinel already records {}", package);
    case TurnAction::kDowngrade:
      return fmt::format(
          "leaves the sentinel alone: it records {}, newer than the package (a downgrade)",
          facts.sentinel.version);
    case TurnAction::kAnnounce:
      return fmt::format("{}queues the announcement ({}) into {} for session {}, then records {}",
                         created, block_words(block),
                         vesk::quoted(join_path(facts.self->dir, "spool.db")),
                         shown(session.value_or("")), package);
    case TurnAction::kNoSelfPerch:
      return fmt::format(
          "announces nothing for session {}: no perch under veskery/ has a ready marker and an "
          "info.json naming it; the announcement waits for a turn of a session that has one",
          shown(session.value_or("")));
    case TurnAction::kNoSessionYet:
      break;
  }
  if (perches.empty()) {
    return "announces on the first turn of a session with a perch; none is registered yet";
  }
  return "announces on the next turn of a session with a perch (give --session ID to check one)";
}

// The launcher that the host starts itself (hooks/hooks.json names it, no
// shell between): on Linux and macOS it needs its exec bit and an LF after its
// shebang, which a copy or a checkout can lose; then every turn ends in the
// host's own error and nothing is announced until it is put right. Also the
// root's characters that hosts before 2.1.139 break on: they run the command
// through a shell, the root put in unquoted.
std::string launcher_line(const std::string& plugin_root) {
  if (plugin_root.empty()) return {};
  const std::string launcher = join_path(join_path(plugin_root, "libexec"), "vesk");
  std::string out;
  const auto text = read_small_file(launcher);
  if (!text) {
    out = fmt::format(
        "launcher: {} cannot be read: the host cannot start the Stop hook; reinstall the kvr "
        "plugin\n",
        vesk::quoted(launcher));
  } else if (text->find('\r') != std::string::npos) {
    out = fmt::format(
        "launcher: {} has CRLF line ends: where the system starts it by its first line (Linux, "
        "macOS, Git Bash) there is no \"/bin/sh\\r\" and the Stop hook cannot start; reinstall "
        "the kvr plugin, or run sed -i 's/\\r$//' on it\n",
        vesk::quoted(launcher));
  } else if (!has_exec_permission(launcher)) {
    out = fmt::format(
        "launcher: {} has lost its exec bit: the host cannot start the Stop hook; run chmod +x "
        "on it, or reinstall the kvr plugin\n",
        vesk::quoted(launcher));
  } else {
    out = fmt::format("launcher: {} (the host can start it)\n", vesk::quoted(launcher));
  }
  if (plugin_root.find_first_of(" \t'\"$`\\;&|<>()*?[") != std::string::npos) {
    out +=
        "plugin root: holds a blank or a shell character: hosts before 2.1.139 run the Stop hook "
        "through a shell with the root unquoted, which then fails (a lone ' makes it exit 2 and "
        "block the turn); update the host to 2.1.139 or later\n";
  }
  return out;
}

}  // namespace

std::string render_status(const Environment& env, const std::optional<std::string>& session) {
  std::string out = package_line(env);
  const std::string package = package_version(env);
  const auto home_opt = product_home(env);
  if (!home_opt) {
    out += "product home: none (set KVR_HOME or HOME)\n";
    out += fmt::format("hook-idle now: writes nothing and reports {}\n",
                       vesk::quoted(problems::kNoHome));
    return out;
  }
  const std::string& home = *home_opt;
  out += fmt::format("product home: {} (from {}{})\n", vesk::quoted(home), home_origin(env),
                     is_directory(home) ? ""
                     : nothing_at(home) ? "; does not exist yet"
                                        : "; not a directory");
  const std::string plugin_root = env.plugin_root.value_or(std::string());
  out += plugin_root.empty()
             ? "plugin root: CLAUDE_PLUGIN_ROOT is not set\n"
             : fmt::format("plugin root: {} (CLAUDE_PLUGIN_ROOT)\n", vesk::quoted(plugin_root));
  out += launcher_line(plugin_root);

  // Exactly what hook-idle reads and decides on; the package version is
  // always semver (an invalid override falls back to the build's).
  const Semver package_semver = parse_semver(package).value_or(Semver{});
  const SelfPerchLookup lookup =
      session ? SelfPerchLookup([&] { return find_self_perch(home, *session); })
              : SelfPerchLookup();
  const TurnFacts facts = read_turn_facts(home, package_semver, lookup);
  const TurnPlan plan = plan_turn(home, facts, package_semver);
  out += facts.home == HomeKind::kBlocked
             ? fmt::format("sentinel: {} cannot be there: the product home is not a directory\n",
                           vesk::quoted(join_path(home, kSentinelFileName)))
             : sentinel_line(home, facts.sentinel);

  size_t total = 0;
  const std::vector<PerchView> perches = list_perches(home, total);
  const std::optional<Perch> self =
      session && !session->empty() ? find_self_perch(home, *session) : std::nullopt;
  out += fmt::format("perches in {}: {}\n", vesk::quoted(join_path(home, kPerchesDirName)),
                     total == 0 ? "none" : std::to_string(total));
  for (size_t i = 0; i < perches.size() && i < kShownPerches; ++i) {
    const bool mine = self && self->id == perches[i].id;
    out += fmt::format("  {} {}: {}{}\n", mine ? "*" : "-", vesk::quoted(perches[i].id),
                       perches[i].what, mine ? "  <- the perch of this session" : "");
  }
  if (perches.size() > kShownPerches) {
    out += fmt::format("  ... and {} more\n", perches.size() - kShownPerches);
  }

  const VersionDecision decision = decide_version(facts.sentinel, package_semver);
  const bool upgrade = decision == VersionDecision::kAnnounce;
  const BlockFacts block =
      upgrade ? announcement_facts(plugin_root, facts.sentinel.version, package) : BlockFacts{};
  if (upgrade) {
    out += fmt::format("pending announcement: {} -> {} ({}; {})\n", facts.sentinel.version, package,
                       block_words(block), changelog_words(plugin_root));
  } else if (decision == VersionDecision::kCannotTell) {
    out += fmt::format(
        "pending announcement: unknown: the sentinel cannot be read ({}), and only its version "
        "tells whether an upgrade is still to be announced\n",
        unreadable_reason(facts.sentinel.failure));
  } else {
    out += "pending announcement: none\n";
  }
  std::string now = now_text(plan, facts, home, package, session, block, perches);
  if (env.echo_commune && *env.echo_commune == "1") {
    now = "does nothing: VESK_ECHO_COMMUNE is 1 in this environment (otherwise it " + now + ")";
  }
  out += fmt::format("hook-idle now: {}\n", now);

  const auto problems = recent_log_lines(home, kShownProblems);
  if (problems.empty()) {
    out += fmt::format("recent problems ({}): none\n", vesk::quoted(join_path(home, kLogFileName)));
  } else {
    out += fmt::format("recent problems ({}), oldest first:\n",
                       vesk::quoted(join_path(home, kLogFileName)));
    for (const auto& line : problems) out += fmt::format("  {}\n", vesk::quoted(line));
  }
  return out;
}

}  // namespace vesk
