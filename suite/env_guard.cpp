/*
 * Reads three environment variables, changes them for the guard's lifetime and writes the saved
 * values back at the end. Constructor and destructor share one restore path, so a half-applied
 * change is undone in the same way as a complete one. Errors travel as std::expected, and only the
 * constructor or the destructor turns one into a failed case.
 */
#include "suite/env_guard.h"

#include <exception>
#include <expected>

#include "harness/harness.h"
#include "suite/driver/text.h"
#include "suite/environment.h"

namespace suite {
namespace {

constexpr const char* kProductHome = "KVR_HOME";
constexpr const char* kPluginRoot = "CLAUDE_PLUGIN_ROOT";
constexpr const char* kVersionOverride = "KVR_OVERRIDE_PKG_VERSION";

std::expected<void, std::string> put_back(const char* name,
                                          const std::optional<std::string>& saved) {
  return saved ? set_environment_variable(name, *saved) : remove_environment_variable(name);
}

// Restores all three, in order, even past a failure; yields the first error.
std::expected<void, std::string> restore(const std::optional<std::string>& product_home,
                                         const std::optional<std::string>& plugin_root,
                                         const std::optional<std::string>& version_override) {
  std::expected<void, std::string> first = put_back(kProductHome, product_home);
  auto second = put_back(kPluginRoot, plugin_root);
  if (first && !second) first = second;
  auto third = put_back(kVersionOverride, version_override);
  if (first && !third) first = third;
  return first;
}

}  // namespace

// The initialisers read all three variables before the body changes one, so a guard built inside
// another saves, and later restores, the outer guard's values.
EnvGuard::EnvGuard(const std::filesystem::path& product_home,
                   const std::filesystem::path& plugin_root,
                   std::optional<std::string_view> version)
    : saved_product_home_(environment_variable(kProductHome)),
      saved_plugin_root_(environment_variable(kPluginRoot)),
      saved_version_override_(environment_variable(kVersionOverride)),
      exceptions_at_construction_(std::uncaught_exceptions()) {
  auto applied = set_environment_variable(kProductHome, path_text(product_home));
  if (applied) applied = set_environment_variable(kPluginRoot, path_text(plugin_root));
  if (applied) {
    applied = version ? set_environment_variable(kVersionOverride, *version)
                      : remove_environment_variable(kVersionOverride);
  }
  if (!applied) {
    // The destructor of a guard that was never constructed does not run.
    (void)restore(saved_product_home_, saved_plugin_root_, saved_version_override_);
    // Reports the error that stopped the change; an error from the restore just above is dropped.
    harness::fail(applied.error());
  }
}

EnvGuard::~EnvGuard() noexcept(false) {
  auto restored = restore(saved_product_home_, saved_plugin_root_, saved_version_override_);
  // A higher count than at construction means unwinding is under way, where an exception leaving
  // this destructor would call std::terminate. Comparing with the stored count rather than with
  // zero still lets a guard report that was itself created during an unwinding.
  if (!restored && std::uncaught_exceptions() == exceptions_at_construction_) {
    harness::fail(restored.error());
  }
}

}  // namespace suite
