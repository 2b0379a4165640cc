#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The variables vesk reads, captured once at start-up so that everything
// below the entry point works on plain values (and tests need no setenv).
struct Environment {
  std::optional<std::string> kvr_home;              // KVR_HOME
  std::optional<std::string> home;                  // HOME
  std::optional<std::string> userprofile;           // USERPROFILE
  std::optional<std::string> plugin_root;           // CLAUDE_PLUGIN_ROOT
  std::optional<std::string> override_pkg_version;  // KVR_OVERRIDE_PKG_VERSION
  std::optional<std::string> echo_commune;          // VESK_ECHO_COMMUNE
  // The whole block, handed on to the children vesk starts.
  const char* const* envp = nullptr;
};

Environment capture_environment(const char* const* envp);

// KVR_HOME when set and not empty; else $HOME/.kvr; else $USERPROFILE/.kvr;
// else nothing.
std::optional<std::string> product_home(const Environment& env);

// KVR_OVERRIDE_PKG_VERSION when it is a valid semver version, else the
// version this build records.
std::string package_version(const Environment& env);

// The version of this build: the CMake project version.
std::string_view build_version();

}  // namespace vesk
