/*
 * Turns the raw environment block into plain values and derives the home directory and the package
 * version from them. capture_environment walks the block once and copies the values it wants;
 * product_home and package_version then look at that copy, not at the live environment.
 */
#include "vesk/context.h"

#include <cstring>

#include "vesk/platform.h"
#include "vesk/semver.h"

namespace vesk {

Environment capture_environment(const char* const* envp) {
  Environment env;
  // Only the pointer is kept, so the block must outlive the Environment and its copies.
  env.envp = envp;
  if (envp == nullptr) return env;
  struct Wanted {
    std::string_view name;
    std::optional<std::string> Environment::*field;
  };
  static constexpr Wanted kWanted[] = {
      {"KVR_HOME", &Environment::kvr_home},
      {"HOME", &Environment::home},
      {"USERPROFILE", &Environment::userprofile},
      {"CLAUDE_PLUGIN_ROOT", &Environment::plugin_root},
      {"KVR_OVERRIDE_PKG_VERSION", &Environment::override_pkg_version},
      {"VESK_ECHO_COMMUNE", &Environment::echo_commune},
  };
  for (const char* const* entry = envp; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // The first '=' ends the name, so "HOME=/a=b" gives HOME the value "/a=b".
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    for (const Wanted& w : kWanted) {
      // The first definition wins, as with getenv; names match the way the
      // system matches them (without regard to case on Windows).
      if (!(env.*w.field) && environment_names_equal(name, w.name)) {
        env.*w.field = std::string(text.substr(eq + 1));
      }
    }
  }
  return env;
}

std::optional<std::string> product_home(const Environment& env) {
  // A variable set to nothing is captured as an empty string, not as absent, hence both tests.
  if (env.kvr_home && !env.kvr_home->empty()) return *env.kvr_home;
  if (env.home && !env.home->empty()) return join_path(*env.home, ".kvr");
  if (env.userprofile && !env.userprofile->empty()) return join_path(*env.userprofile, ".kvr");
  return std::nullopt;
}

std::string package_version(const Environment& env) {
  if (env.override_pkg_version && is_semver(*env.override_pkg_version)) {
    return *env.override_pkg_version;
  }
  return std::string(build_version());
}

}  // namespace vesk
