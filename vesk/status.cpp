#include "vesk/status.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "vesk/changelog.h"
#include "vesk/context.h"
#include "vesk/diagnosis_log.h"
#include "vesk/hook_idle.h"
#include "vesk/perch.h"
#include "vesk/platform.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/text.h"
#include "vesk/utf8_path.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr size_t kShownPerches = 40;
constexpr size_t kShownProblems = 5;
constexpr size_t kShownTextBytes = 120;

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
  if (text.size() <= kShownTextBytes) return quoted(text);
  return quoted(text.substr(0, kShownTextBytes)) + "...";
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
      return fmt::format("sentinel: {} records {}\n", path, state.version);
    case SentinelState::Kind::kMissing:
      return fmt::format("sentinel: {} is missing (a first install)\n", path);
    case SentinelState::Kind::kMalformed: {
      const auto text = read_regular(path_of_utf8(path), kShownTextBytes + 1);
      return fmt::format("sentinel: {} holds no valid version: {}\n", path,
                         text ? shown(*text) : std::string("(unreadable)"));
    }
    case SentinelState::Kind::kUnreadable:
      return fmt::format("sentinel: {} cannot be read (not a file, too large or no permission)\n",
                         path);
    case SentinelState::Kind::kUnavailable:
      return fmt::format("sentinel: {} cannot be read just now (try again)\n", path);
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
                              descriptor->mode.empty() ? "(none)" : descriptor->mode);
    }
    std::error_code ready_ec;
    if (!fs::is_regular_file(it->path() / "ready", ready_ec)) view.what += ", not ready";
    perches.push_back(std::move(view));
  }
  std::sort(perches.begin(), perches.end(),
            [](const PerchView& a, const PerchView& b) { return a.id < b.id; });
  return perches;
}

std::string steps_text(const std::string& plugin_root, const std::string& old_version,
                       const std::string& new_version) {
  if (plugin_root.empty()) return "1 step: CLAUDE_PLUGIN_ROOT is not set, so no changelog";
  const std::string changelog = join_path(plugin_root, "CHANGELOG.md");
  const ChangelogSummary summary = summarize_changelog_file(changelog, old_version, new_version);
  const uint64_t steps = summary.step_count();
  return fmt::format("{} step{} by {}", steps, steps == 1 ? "" : "s", changelog);
}

std::string decision_text(VersionDecision decision, const SentinelState& sentinel,
                          const std::string& package, const std::optional<std::string>& session,
                          const std::optional<Perch>& self, const std::vector<PerchView>& perches) {
  switch (decision) {
    case VersionDecision::kCannotTell:
      return "announces nothing this turn: the sentinel cannot be read just now";
    case VersionDecision::kRecord:
      return fmt::format("records {} in the sentinel (a first install) and announces nothing",
                         package);
    case VersionDecision::kEqual:
      return fmt::format("nothing to do: the sentinel already records {}", package);
    case VersionDecision::kNewerStored:
      return fmt::format(
          "leaves the sentinel alone: it records {}, newer than the package (a downgrade)",
          sentinel.version);
    case VersionDecision::kAnnounce:
      break;
  }
  if (session) {
    if (self) {
      return fmt::format("queues the announcement into {} for session {}, then records {}",
                         join_path(self->dir, "spool.db"), shown(*session), package);
    }
    return fmt::format(
        "announces nothing for session {}: no perch under veskery/ has a ready marker and an "
        "info.json naming it; the announcement waits for a turn of a session that has one",
        shown(*session));
  }
  if (perches.empty()) {
    return "announces on the first turn of a session with a perch; none is registered yet";
  }
  return "announces on the next turn of a session with a perch (give --session ID to check one)";
}

}  // namespace

std::string render_status(const Environment& env, const std::optional<std::string>& session) {
  std::string out = package_line(env);
  const std::string package = package_version(env);
  const auto home_opt = product_home(env);
  if (!home_opt) {
    out += "product home: none (set KVR_HOME or HOME)\n";
    out += "hook-idle now: does nothing and says so on standard error: there is no product home\n";
    return out;
  }
  const std::string& home = *home_opt;
  std::error_code ec;
  out += fmt::format("product home: {} (from {}{})\n", home, home_origin(env),
                     fs::is_directory(path_of_utf8(home), ec) ? "" : "; does not exist yet");
  const std::string plugin_root = env.plugin_root.value_or(std::string());
  out += plugin_root.empty() ? "plugin root: CLAUDE_PLUGIN_ROOT is not set\n"
                             : fmt::format("plugin root: {} (CLAUDE_PLUGIN_ROOT)\n", plugin_root);

  const SentinelState sentinel = read_sentinel(home);
  out += sentinel_line(home, sentinel);

  size_t total = 0;
  const std::vector<PerchView> perches = list_perches(home, total);
  const std::optional<Perch> self =
      session && !session->empty() ? find_self_perch(home, *session) : std::nullopt;
  out += fmt::format("perches in {}: {}\n", join_path(home, kPerchesDirName),
                     total == 0 ? "none" : std::to_string(total));
  for (size_t i = 0; i < perches.size() && i < kShownPerches; ++i) {
    const bool mine = self && self->id == perches[i].id;
    out += fmt::format("  {} {}: {}{}\n", mine ? "*" : "-", perches[i].id, perches[i].what,
                       mine ? "  <- the perch of this session" : "");
  }
  if (perches.size() > kShownPerches) {
    out += fmt::format("  ... and {} more\n", perches.size() - kShownPerches);
  }

  const auto package_semver = parse_semver(package);
  const VersionDecision decision =
      package_semver ? decide_version(sentinel, *package_semver) : VersionDecision::kCannotTell;
  if (decision == VersionDecision::kAnnounce) {
    out += fmt::format("pending announcement: {} -> {} ({})\n", sentinel.version, package,
                       steps_text(plugin_root, sentinel.version, package));
  } else {
    out += "pending announcement: none\n";
  }
  std::string now = decision_text(decision, sentinel, package, session, self, perches);
  if (env.echo_commune && *env.echo_commune == "1") {
    now = "does nothing: VESK_ECHO_COMMUNE is 1 in this environment (otherwise it " + now + ")";
  }
  out += fmt::format("hook-idle now: {}\n", now);

  const auto problems = recent_log_lines(home, kShownProblems);
  if (problems.empty()) {
    out += fmt::format("recent problems ({}): none\n", join_path(home, kLogFileName));
  } else {
    out += fmt::format("recent problems ({}), oldest first:\n", join_path(home, kLogFileName));
    for (const auto& line : problems) out += fmt::format("  {}\n", one_line(line));
  }
  return out;
}

}  // namespace vesk
