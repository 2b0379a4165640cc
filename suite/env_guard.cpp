#include "suite/env_guard.h"

#include <stdlib.h>

#include <cerrno>
#include <exception>
#include <expected>
#include <system_error>

#include <fmt/format.h>

#include "harness/harness.h"
#include "suite/driver/text.h"

namespace suite {
namespace {

constexpr const char* kProductHome = "KVR_HOME";
constexpr const char* kPluginRoot = "CLAUDE_PLUGIN_ROOT";
constexpr const char* kVersionOverride = "KVR_OVERRIDE_PKG_VERSION";

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

std::optional<std::string> saved_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::expected<void, std::string> set_variable(const char* name, const std::string& value) {
  // Cases change the environment only while they hold ENV_LOCK.
  if (::setenv(name, value.c_str(), 1) != 0) {  // NOLINT(concurrency-mt-unsafe): see above
    return std::unexpected(fmt::format("cannot set {} to {}: {}", name, value, os_error(errno)));
  }
  return {};
}

std::expected<void, std::string> remove_variable(const char* name) {
  if (::unsetenv(name) != 0) {  // NOLINT(concurrency-mt-unsafe): under ENV_LOCK
    return std::unexpected(fmt::format("cannot remove {}: {}", name, os_error(errno)));
  }
  return {};
}

std::expected<void, std::string> put_back(const char* name,
                                          const std::optional<std::string>& saved) {
  return saved ? set_variable(name, *saved) : remove_variable(name);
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

EnvGuard::EnvGuard(const std::filesystem::path& product_home,
                   const std::filesystem::path& plugin_root,
                   std::optional<std::string_view> version)
    : saved_product_home_(saved_value(kProductHome)),
      saved_plugin_root_(saved_value(kPluginRoot)),
      saved_version_override_(saved_value(kVersionOverride)),
      exceptions_at_construction_(std::uncaught_exceptions()) {
  auto applied = set_variable(kProductHome, product_home.string());
  if (applied) applied = set_variable(kPluginRoot, plugin_root.string());
  if (applied) {
    applied = version ? set_variable(kVersionOverride, std::string(*version))
                      : remove_variable(kVersionOverride);
  }
  if (!applied) {
    // The destructor of a guard that was never constructed does not run.
    (void)restore(saved_product_home_, saved_plugin_root_, saved_version_override_);
    harness::fail(applied.error());
  }
}

EnvGuard::~EnvGuard() noexcept(false) {
  auto restored = restore(saved_product_home_, saved_plugin_root_, saved_version_override_);
  if (!restored && std::uncaught_exceptions() == exceptions_at_construction_) {
    harness::fail(restored.error());
  }
}

}  // namespace suite
