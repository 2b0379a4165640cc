/*
 * Lets a hook hand a small job to a background copy of the program. The spawning half starts the
 * child with the guard variable set to 1, which makes run_hook_idle return at once in any hook the
 * child sets off. The working half touches a marker file in the perch's sibling directory. Both
 * check the perch id first and return failures as text.
 */
#include "vesk/echo_commune.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/detached.h"
#include "vesk/perch.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

constexpr std::string_view kGuardName = "VESK_ECHO_COMMUNE";

}  // namespace

bool is_valid_perch_id(std::string_view id) {
  // The id becomes part of a path, so a separator could lead out of the perches directory, and a
  // NUL would end the name early in C-string calls.
  return !id.empty() && id != "." && id != ".." && std::ranges::none_of(id, is_path_separator) &&
         id.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> spawn_echo_commune(const std::string& exe, std::string_view argv0,
                                                    std::string_view perch_id,
                                                    const char* const* envp) {
  if (!is_valid_perch_id(perch_id)) {
    return std::unexpected(fmt::format("invalid perch id for the echo commune"));
  }
  // The child's own environment block: inherited, with the guard forced on.
  std::vector<std::string> child_env;
  if (envp != nullptr) {
    for (const char* const* e = envp; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      // An inherited VESK_ECHO_COMMUNE=0 is dropped here; kept beside the entry appended below, it
      // could be the one the child finds. An entry without '=' is compared whole.
      if (environment_names_equal(entry.substr(0, entry.find('=')), kGuardName)) continue;
      child_env.emplace_back(entry);
    }
  }
  child_env.push_back(fmt::format("{}=1", kGuardName));

  // A given exe is the sole candidate, with no fallback to this program's own path.
  const std::vector<std::string> candidates =
      exe.empty() ? own_executable_candidates(argv0) : std::vector<std::string>{exe};
  if (candidates.empty()) return std::unexpected(std::string("cannot locate own executable"));
  // After "--" a perch named "--help" or "-rf" is the perch, not an option.
  const std::vector<std::string> argv = {"vesk", "echo-commune", "--", std::string(perch_id)};
  std::string last_error;
  for (const std::string& path : candidates) {
    // Not waited for: the commune outlives the hook.
    auto started = start_detached(path, argv, child_env);
    if (started) return {};
    // Only the last candidate's error is reported.
    last_error = std::move(started.error());
  }
  return std::unexpected(fmt::format("cannot start the echo commune: {}", last_error));
}

std::expected<void, std::string> run_echo_commune(const std::string& home,
                                                  std::string_view perch_id) {
  if (!is_valid_perch_id(perch_id)) {
    return std::unexpected(std::string("invalid perch id"));
  }
  const std::string sibling = join_path(join_path(home, kPerchesDirName),
                                        std::string(perch_id) + std::string(kPsycheSuffix));
  // Success without a marker: the sibling directory is not created here.
  if (!is_directory(sibling)) return {};
  return touch_file(join_path(sibling, kMoreDoneFileName));
}

}  // namespace vesk
