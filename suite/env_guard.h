// EnvGuard: points KVR_HOME, CLAUDE_PLUGIN_ROOT and KVR_OVERRIDE_PKG_VERSION
// of the suite's own process at a case's values and puts them back when
// dropped: a variable that was unset is unset again (not empty), one that held
// text holds the same text. A previous value that is not valid UTF-8 is saved
// as absent, so it is removed on release.
//
// Only construct it while holding ENV_LOCK. A failure to set or remove a
// variable fails the case (harness::fail) with the variable, the value and the
// OS error; a failure while releasing fails it only when it is not already
// unwinding.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

class EnvGuard {
 public:
  // Saves the three variables, then sets the first two to the paths and the
  // third to the version, or removes it when there is none.
  EnvGuard(const std::filesystem::path& product_home, const std::filesystem::path& plugin_root,
           std::optional<std::string_view> version);
  ~EnvGuard() noexcept(false);

  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::optional<std::string> saved_product_home_;
  std::optional<std::string> saved_plugin_root_;
  std::optional<std::string> saved_version_override_;
  int exceptions_at_construction_;
};

}  // namespace suite
